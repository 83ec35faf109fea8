/*
 * Converts text between UTF-8 and other character sets through iconv, and lower-cases single code
 * points. Each conversion opens its own Converter. Its Run loop pushes input through a fixed
 * buffer and passes each sequence iconv refuses to a callback, which appends a substitute and
 * returns how many bytes to skip. Encoding writes '?' for each refused sequence and skips the
 * length its lead byte announces. Decoding writes U+FFFD and skips one byte. The ANSI charset name
 * is read from the environment once and kept.
 */
#include "platform/codepage.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <iconv.h>
#include <locale.h>

namespace platform {

namespace {

constexpr char kDefaultAnsiCharset[] = "CP1252";
constexpr char kUnknownByte = '?';
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Owns one conversion descriptor; a descriptor is not shared between threads.
class Converter {
 public:
  Converter(const std::string &to, const std::string &from) : m_Cd(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (IsOpen()) iconv_close(m_Cd);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool IsOpen() const { return m_Cd != reinterpret_cast<iconv_t>(-1); }

  // Converts all of in, calling onBad(in, left) for each sequence iconv refuses; onBad
  // appends its stand-in to out and returns how many input bytes to skip (0 ends).
  template <typename OnBad>
  void Run(std::string_view in, std::string &out, OnBad onBad) {
    char *src = const_cast<char *>(in.data());
    std::size_t left = in.size();
    char buffer[1024];
    while (true) {
      char *dst = buffer;
      std::size_t room = sizeof buffer;
      // Once the input is used up, the call with null input flushes any shift state into the
      // buffer; the loop returns only when such a flush writes nothing.
      std::size_t rc = left != 0 ? iconv(m_Cd, &src, &left, &dst, &room) : iconv(m_Cd, nullptr, nullptr, &dst, &room);
      int error = errno;
      out.append(buffer, dst - buffer);
      if (rc != static_cast<std::size_t>(-1)) {
        if (left == 0 && dst == buffer) return;  // input done and shift state flushed
        continue;
      }
      // E2BIG only means the buffer filled; its bytes are already appended, so the next pass
      // resumes where iconv stopped.
      if (error == E2BIG) continue;
      std::size_t skip = onBad(src, left, error == EINVAL);
      // A callback returns 0 for a sequence cut off at the end (EINVAL), which ends the
      // conversion; a skip past the remaining input ends it too.
      if (skip == 0 || skip > left) return;
      src += skip;
      left -= skip;
    }
  }

 private:
  iconv_t m_Cd;
};

// Length of the UTF-8 sequence a lead byte announces, at most what is left.
std::size_t Utf8SequenceLength(const char *p, std::size_t left) {
  unsigned char lead = static_cast<unsigned char>(*p);
  // For example, lead 0xE2 announces 3 bytes; with E2 82 41 the byte 41 is no continuation byte,
  // so 2 is returned and 41 is converted on its own. Leads below 0xC0 give 1.
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  for (std::size_t i = 1; i < n; ++i)
    if (i >= left || (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return i;
  return n;
}

}  // namespace

const std::string &GetAnsiCharsetName() {
  static const std::string name = [] {
    const char *value = std::getenv("BRANNOCK_ANSI_CODEPAGE");
    return std::string(value != nullptr && *value != '\0' ? value : kDefaultAnsiCharset);
  }();
  return name;
}

bool EncodeFromUtf8(const std::string &charset, std::string_view text, std::string &out) {
  out.clear();
  Converter converter(charset, "UTF-8");
  if (!converter.IsOpen()) return false;
  converter.Run(text, out, [&](const char *at, std::size_t left, bool cut) -> std::size_t {
    out.push_back(kUnknownByte);
    return cut ? 0 : Utf8SequenceLength(at, left);
  });
  return true;
}

bool DecodeToUtf8(const std::string &charset, std::string_view bytes, std::string &out) {
  out.clear();
  Converter converter("UTF-8", charset);
  if (!converter.IsOpen()) return false;
  converter.Run(bytes, out, [&](const char *, std::size_t, bool cut) -> std::size_t {
    out.append(kReplacementUtf8);
    return cut ? 0 : 1;
  });
  return true;
}

char32_t LowerCaseCodePoint(char32_t cp) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the C.UTF-8 locale only ASCII is lowered: U+0041 'A' plus 32 gives U+0061 'a', and
  // every other code point is returned unchanged.
  if (unicode == static_cast<locale_t>(nullptr)) return (cp >= U'A' && cp <= U'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode));
}

}  // namespace platform
