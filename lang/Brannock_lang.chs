;;; Simplified Chinese texts of the messages of BrannockService and BrannockDaemon.
;;;
;;; One message per line: "English text"="translation". The key is the whole English
;;; literal of the source, class name and "->" included, matched with its case; the value
;;; may hold the placeholders of the English text (%s, %d, %u, %ld, %f, %lf, %%) in any
;;; order. Inside the double quotes \" is a double quote, \\ a backslash, \r and \n line
;;; breaks. Lines beginning with ;;; are comments. A message without a line here shows its
;;; English text.
"CJexXProcess->The server is stopped."="服务器已停止。"
"CJexXProcess->The process must run with parameter."="进程必须带参数运行。"
