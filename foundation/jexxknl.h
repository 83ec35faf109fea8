// The library's front door to its codecs: texts enciphered into printable 8-bit texts and
// back, streams compressed and enciphered under a key, and MD5 digests as hexadecimal text.
// No state is kept between calls and none is shared: any thread may call. Nothing throws.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/jexxbase64.h"
#include "foundation/jexxmd5.h"

class CJexXIntLock;
class CJexXStream;

// How EncryptText and DecryptText turn the key text into key bytes.
inline constexpr int kKeyModeAnsi = 0;     // the system ANSI code page
inline constexpr int kKeyModeUtf8 = 1;     // UTF-8
inline constexpr int kKeyModeUtf16 = 2;    // UTF-16LE, 2 bytes per code unit (any other value too)

// The digest of count bytes as 32 lower-case hexadecimal digits and a zero byte in out
// (kMd5HexBufferBytes bytes).
void Md5Hex(const void *bytes, size_t count, char *out);

// Md5Hex of the text's UTF-8 bytes into out; false, out empty, when the text cannot be had.
[[nodiscard]] bool Md5HexOfText(const std::string &text, std::string &out);

// Md5Hex of the whole file into out (kMd5HexBufferBytes bytes); false, out the empty text,
// when the file cannot be read.
[[nodiscard]] bool Md5HexOfFile(const std::string &path, char *out);
// The same as a text; empty when the file cannot be read.
std::string Md5HexOfFile(const std::string &path);

// Compress (mode 0 or 1) or Decompress of the LZW container under the key stream's bytes (a
// null or empty key leaves the key at its fill). True exactly when the coder gave result 0;
// the destination then holds the container or the data. cancel may be null.
[[nodiscard]] bool LzwCompressStream(CJexXStream *source, CJexXStream *destination, CJexXStream *key, int mode,
                       CJexXIntLock *cancel);
[[nodiscard]] bool LzwDecompressStream(CJexXStream *source, CJexXStream *destination, CJexXStream *key,
                         CJexXIntLock *cancel);

// The text's UTF-8 bytes in an enciphered (mode 1) container under the key text's bytes, as
// Base64 (CR LF after every full line of 76 characters with lineBreaks) in out. False, out
// empty, on any failure.
[[nodiscard]] bool EncryptText(bool lineBreaks, const std::string &text, int keyMode, std::string &out,
                 const std::string &keyText);

// The reverse of EncryptText: characters outside the Base64 alphabet are skipped; the text
// ends at its first zero byte and ill-formed UTF-8 becomes U+FFFD. False, out empty, when the
// container cannot be expanded. No key check: a wrong key gives false or a wrong text.
[[nodiscard]] bool DecryptText(const std::string &cipherText, int keyMode, const std::string &keyText,
                 std::string &out);

// The digest of a password or parameter text: with n its length in UTF-16 code units, MD5 of
// the decimal n mod 3, the text and the decimal n mod 5, as 32 lower-case hexadecimal digits;
// empty when the digest fails.
std::string MakePasswordDigest(const std::string &text);
