/*
 * Converts, measures, validates and orders text as UTF-8 and UTF-16 code units. Every UTF-8 read
 * goes through DecodeUtf8, which yields U+FFFD for each maximal ill-formed subpart and moves past
 * it. Every UTF-8 write goes through AppendUtf8CodePoint, which turns surrogates and out-of-range
 * values into U+FFFD. UTF-16 output is built one code point at a time by AppendUtf16.
 * Utf16UnitsToUtf8 pairs UTF-16 input, in memory or as little-endian bytes, back into code points.
 * The comparisons decode both texts in step and order them by a key that reproduces UTF-16
 * code-unit order.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSupplementary = 0x10000;

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Sort key that turns code-point order into UTF-16 code-unit order: the units of a
// supplementary character (high surrogates D800..DBFF) sort below U+E000..U+FFFF.
uint32_t Utf16OrderKey(char32_t cp) {
  // Adding 0x200000 lifts U+E000..U+FFFF above every supplementary code point (at most 0x10FFFF)
  // and leaves all other values in place. U+E000 gets key 0x20E000 and sorts after U+1F600, whose
  // key is 0x1F600, just as their first units E000 and D83D do.
  return (cp >= 0xE000 && cp <= 0xFFFF) ? static_cast<uint32_t>(cp) + 0x200000u : static_cast<uint32_t>(cp);
}

template <typename Unit>
void AppendUtf16(std::basic_string<Unit> &out, char32_t cp) {
  // Example: U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low ten bits
  // 0x200 give DE00. Values below 0x10000 are written as one unit unchanged; decoded UTF-8 never
  // yields a surrogate here.
  if (cp >= kFirstSupplementary) {
    cp -= kFirstSupplementary;
    out.push_back(static_cast<Unit>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<Unit>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<Unit>(cp));
  }
}

// Walks UTF-16 code units; unpaired surrogates become U+FFFD.
template <typename GetUnit>
std::string Utf16UnitsToUtf8(std::size_t count, GetUnit unit) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t u = unit(i);
    // A high surrogate joins only a low surrogate right after it: D83D, DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600. A high surrogate at the end or before another unit, and a lone low
    // surrogate, fall through to AppendUtf8CodePoint, which writes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8CodePoint(out, kFirstSupplementary + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8CodePoint(out, u);
  }
  return out;
}

// Decodes one code point; wellFormed tells a real U+FFFD from a replacement.
char32_t DecodeUtf8(std::string_view text, std::size_t &pos, bool &wellFormed) {
  wellFormed = false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  ++pos;
  if (lead < 0x80) {
    wellFormed = true;
    return lead;
  }

  int extra;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Bytes 80..C1 and F5..FF cannot start a sequence, so each becomes one U+FFFD and consumes one
    // byte; "\xC0\xAF" yields two replacements.
    return kUtf16Replacement;
  }
  // Only the first continuation byte has the narrowed range; later ones accept 80..BF. On a bad or
  // missing byte, pos stays where it is, so the replacement covers just the accepted prefix. For
  // "\xE2\x82(", the bytes E2 82 become one U+FFFD and '(' is read next.
  for (int k = 0; k < extra; ++k) {
    if (pos >= text.size()) return kUtf16Replacement;
    unsigned char b = byte(pos);
    if (b < low || b > high) return kUtf16Replacement;  // this byte starts the next read
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
    low = 0x80;
    high = 0xBF;
  }
  wellFormed = true;
  return cp;
}

}  // namespace

char32_t NextUtf8CodePoint(std::string_view text, std::size_t &pos) {
  bool wellFormed;
  return DecodeUtf8(text, pos, wellFormed);
}

void AppendUtf8CodePoint(std::string &out, char32_t cp) {
  if (IsSurrogate(cp) || cp > kMaxCodePoint) cp = kUtf16Replacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < kFirstSupplementary) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  // Empty input never enters the loop and counts as valid.
  bool wellFormed = true;
  while (pos < bytes.size() && wellFormed) DecodeUtf8(bytes, pos, wellFormed);
  return wellFormed;
}

std::string SanitizeUtf8(std::string_view bytes) {
  // Well-formed input comes back byte for byte. Otherwise, re-encoding reproduces every
  // well-formed sequence exactly, because the decoder rejects overlong forms, and writes the three
  // bytes of U+FFFD for each ill-formed subpart.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) AppendUtf8CodePoint(out, NextUtf8CodePoint(bytes, pos));
  return out;
}

std::size_t GetUtf16Length(std::string_view text) {
  std::size_t units = 0, pos = 0;
  while (pos < text.size()) units += NextUtf8CodePoint(text, pos) >= kFirstSupplementary ? 2 : 1;
  return units;
}

namespace {

char FoldAsciiCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char KeepCase(char c) { return c; }

// UTF-16 code-unit order over texts whose bytes pass through fold first. fold may only
// map ASCII to ASCII, so code points begin at the same bytes before and after it.
int CompareFolded(std::string_view a, std::string_view b, char (*fold)(char)) {
  // An ASCII byte always decodes alone, so decoding may start after the last ASCII byte
  // of the common prefix without changing where code points begin.
  std::size_t common = 0;
  const std::size_t shorter = a.size() < b.size() ? a.size() : b.size();
  while (common < shorter && fold(a[common]) == fold(b[common])) ++common;
  // For "x"+U+E000 against "x"+U+1F600, common is 1 and start stays 1; the keys 0x20E000 and
  // 0x1F600 then give 1.
  std::size_t start = common;
  while (start > 0 && static_cast<unsigned char>(a[start - 1]) >= 0x80) --start;

  std::size_t pa = start, pb = start;
  while (pa < a.size() && pb < b.size()) {
    const std::size_t ca = pa, cb = pb;
    char32_t xa = NextUtf8CodePoint(a, pa), xb = NextUtf8CodePoint(b, pb);
    // A code point below 0x80 came from one ASCII byte, so folding that byte folds the code point;
    // a U+FFFD decoded from ill-formed bytes is never folded.
    if (xa < 0x80) xa = static_cast<unsigned char>(fold(a[ca]));
    if (xb < 0x80) xb = static_cast<unsigned char>(fold(b[cb]));
    uint32_t ka = Utf16OrderKey(xa), kb = Utf16OrderKey(xb);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  if (pa < a.size()) return 1;
  if (pb < b.size()) return -1;
  // Decoded alike: only ill-formed bytes can differ.
  for (std::size_t i = start; i < a.size() && i < b.size(); ++i) {
    // Example: "\xE2\x82" and "\xFF" each decode to one U+FFFD, and bytes E2 < FF give -1.
    // "\xE2\x82" against "\xE2" finds no differing byte and falls to the length test, giving 1.
    unsigned char x = static_cast<unsigned char>(fold(a[i])), y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int CompareUtf16(std::string_view a, std::string_view b) { return CompareFolded(a, b, KeepCase); }

int CompareUtf16IgnoreAsciiCase(std::string_view a, std::string_view b) {
  return CompareFolded(a, b, FoldAsciiCase);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // A 4-byte sequence gives 2 units and anything else 1, so there are never more units than input
  // bytes.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) AppendUtf16(out, NextUtf8CodePoint(text, pos));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  return Utf16UnitsToUtf8(units.size(), [&](std::size_t i) { return static_cast<char32_t>(units[i]); });
}

std::string Utf8ToUtf16LE(std::string_view text) {
  std::string out;
  // Twice the input length always suffices. Sequences of 1 to 3 bytes and each ill-formed subpart
  // write 2 bytes, and 4-byte sequences write 4.
  out.reserve(text.size() * 2);
  std::size_t pos = 0;
  std::u16string units;
  while (pos < text.size()) {
    units.clear();
    AppendUtf16(units, NextUtf8CodePoint(text, pos));
    for (char16_t u : units) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
  }
  return out;
}

std::string Utf16LEToUtf8(std::string_view bytes) {
  std::string out = Utf16UnitsToUtf8(bytes.size() / 2, [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  });
  // The unit count above drops an odd trailing byte, which is then shown as one U+FFFD at the end.
  if (bytes.size() % 2 != 0) AppendUtf8CodePoint(out, kUtf16Replacement);
  return out;
}

}  // namespace platform
