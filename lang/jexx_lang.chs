;;; Simplified Chinese texts of the library's messages.
;;;
;;; One message per line: "English text"="translation". The key is the whole English
;;; literal of the source, class name and "->" included, matched with its case; the value
;;; may hold the placeholders of the English text (%s, %d, %u, %ld, %f, %lf, %%) in any
;;; order. Inside the double quotes \" is a double quote, \\ a backslash, \r and \n line
;;; breaks. Lines beginning with ;;; are comments. A message without a line here shows its
;;; English text.
"Memory not enough."="内存不足。"
"CJexXThread->Start thread failed."="启动线程失败。"
"CJexXThread->Execute thread %d catched exception \"%s\"."="线程 %d 执行时捕获到异常“%s”。"
"CJexXLocale->Load language file %s failed."="加载语言文件 %s 失败。"
"CJexXThread->Start thread failed: %s"="启动线程失败：%s"
"CJexXThread->Start thread failed: %d threads are alive."="启动线程失败：已有 %d 个线程在运行。"
"CJexXThread->The thread is started already."="线程已经启动。"
"CJexXLZW->%s \"%s\" is not a byte value; the built-in fill applies."="%s 的值“%s”不是字节值，使用内置的填充字节。"
"CJexXFileLib->File \"%s\" not exist."="文件“%s”不存在。"
