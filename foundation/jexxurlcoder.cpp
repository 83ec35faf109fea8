/*
 * Form-encodes text for URLs. UrlEncode converts the text to ANSI through UnicodeToAnsi and passes
 * the bytes to UrlEncodeAnsi, which keeps unreserved ASCII, turns each space into "+" and
 * percent-escapes every other byte.
 */
#include "foundation/jexxurlcoder.h"

#include <new>

#include "foundation/jexxstrings.h"

std::string UrlEncodeAnsi(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  try {
    // Reserves for the worst case, where every byte becomes three characters; a failed reservation
    // returns empty instead of throwing.
    out.reserve(bytes.size() * 3);
  } catch (const std::bad_alloc &) {
    return std::string();
  }
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                b == '_' || b == '~';
    if (kept) {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble, then low nibble: byte 0xE9 gives index 14 ('E') and index 9 ('9'), so "%E9".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string UrlEncode(const std::string &text) {
  std::string ansi;
  return UnicodeToAnsi(text, ansi) ? UrlEncodeAnsi(ansi) : std::string();
}
