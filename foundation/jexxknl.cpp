/*
 * Holds the library's codecs: MD5 digests as hexadecimal text, LZW compression and enciphering of
 * streams, and a text cipher that chains them. EncryptText turns the text into UTF-8 and the key
 * text into bytes by key mode, then compresses in kLzwModeDes under those bytes and encodes the
 * result as Base64. DecryptText undoes each step in reverse. MakePasswordDigest wraps a text in
 * numbers taken from its length before hashing, and each call builds its own streams and coder.
 */
#include "foundation/jexxknl.h"

#include <memory>
#include <new>

#include "foundation/jexxlzw.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxutf16.h"

namespace {

// Key bytes of the key text by key mode; false when the conversion fails.
bool KeyBytes(int keyMode, const std::string &keyText, CJexXStream &key) {
  std::string bytes;
  if (keyMode == kKeyModeAnsi) {
    if (!UnicodeToAnsi(keyText, bytes)) return false;
  } else if (keyMode == kKeyModeUtf8) {
    if (!UnicodeToUtf8(keyText, bytes)) return false;
  } else {
    // Any mode other than the two above gives UTF-16LE bytes.
    bytes = Utf8ToUtf16LE(keyText);
  }
  return key.WriteBytes(bytes);
}

bool RunLzw(CJexXStream *source, CJexXStream *destination, CJexXStream *key, int mode,
            CJexXIntLock *cancel, bool compress) {
  // A nothrow allocation, so running out of memory gives false instead of an exception.
  std::unique_ptr<CJexXLZW> lzw(new (std::nothrow) CJexXLZW);
  if (!lzw) return false;
  // A null key leaves the coder's password as it was.
  if (key != nullptr) lzw->SetPassword(key->GetBuffer(), key->GetSize());
  // Only Compress takes the mode; the decompress branch ignores it.
  const int result = compress ? lzw->Compress(source, destination, mode, cancel)
                              : lzw->Decompress(source, destination, cancel);
  return result == kLzwOk;
}

}  // namespace

void Md5Hex(const void *bytes, size_t count, char *out) {
  Md5Context context;
  Md5Init(context);
  Md5Update(context, bytes, count);
  Md5Final(context);
  Md5GetHex(context, out);
}

bool Md5HexOfText(const std::string &text, std::string &out) {
  out.clear();
  try {
    std::string utf8;
    // A text that cannot be converted to UTF-8 gives false with out already empty.
    if (!UnicodeToUtf8(text, utf8)) return false;
    char hex[kMd5HexBufferBytes];
    Md5Hex(utf8.data(), utf8.size(), hex);
    out = hex;
    return true;
  } catch (const std::bad_alloc &) {
    out.clear();
    return false;
  }
}

bool Md5HexOfFile(const std::string &path, char *out) {
  // Set before the read, so a failed read leaves out as the empty text.
  out[0] = '\0';
  CJexXStream file;
  if (!file.LoadFromFile(path)) return false;
  Md5Hex(file.GetBuffer(), file.GetSize(), out);
  return true;
}

std::string Md5HexOfFile(const std::string &path) {
  char hex[kMd5HexBufferBytes];
  return Md5HexOfFile(path, hex) ? std::string(hex) : std::string();
}

bool LzwCompressStream(CJexXStream *source, CJexXStream *destination, CJexXStream *key, int mode,
                       CJexXIntLock *cancel) {
  return RunLzw(source, destination, key, mode, cancel, true);
}

bool LzwDecompressStream(CJexXStream *source, CJexXStream *destination, CJexXStream *key,
                         CJexXIntLock *cancel) {
  return RunLzw(source, destination, key, kLzwModePlain, cancel, false);
}

bool EncryptText(bool lineBreaks, const std::string &text, int keyMode, std::string &out,
                 const std::string &keyText) {
  out.clear();
  try {
    CJexXStream data, key, container;
    if (!data.WriteUtf8(text) || !KeyBytes(keyMode, keyText, key) ||
        !LzwCompressStream(&data, &container, &key, kLzwModeDes, nullptr))
      return false;
    // Sized first for the longest encoding, then cut to the count that Base64Encode reports.
    out.resize(Base64EncodedLength(lineBreaks, container.GetSize()));
    out.resize(Base64Encode(lineBreaks, container.GetBuffer(), container.GetSize(), out.data()));
    return true;
  } catch (const std::bad_alloc &) {
    out.clear();
    return false;
  }
}

bool DecryptText(const std::string &cipherText, int keyMode, const std::string &keyText,
                 std::string &out) {
  out.clear();
  try {
    // Room for the longest decoding, then trimmed to the bytes that Base64Decode wrote.
    std::string bytes(Base64DecodedLength(cipherText.size()), '\0');
    bytes.resize(Base64Decode(cipherText.data(), cipherText.size(),
                              reinterpret_cast<uint8_t *>(bytes.data())));
    CJexXStream container, key, data;
    if (!container.WriteBytes(bytes) ||
        !KeyBytes(keyMode, keyText, key) ||
        !LzwDecompressStream(&container, &data, &key, nullptr) || !data.GetText(out)) {
      out.clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc &) {
    out.clear();
    return false;
  }
}

std::string MakePasswordDigest(const std::string &text) {
  try {
    const size_t n = GetUtf16Length(text);
    std::string digest;
    // For "abcd", n is 4, so the digest is of "1abcd4" (4 mod 3 = 1, 4 mod 5 = 4).
    if (!Md5HexOfText(std::to_string(n % 3) + text + std::to_string(n % 5), digest)) return {};
    return digest;
  } catch (const std::bad_alloc &) {
    return {};
  }
}
