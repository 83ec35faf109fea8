// UTF-16 helpers over UTF-8 text. Text is UTF-8 in std::string everywhere; where the system
// counts, orders or encodes in UTF-16 code units, it does so through these functions (the
// foundation's jexxutf16.h gives them to the libraries above it, with its ordered-map keys).
//
// Decoding rule used by every function here: ill-formed UTF-8 is read as U+FFFD, one U+FFFD
// for each maximal ill-formed subpart (the Unicode recommended practice), so that a
// truncated sequence costs one replacement character and never swallows the next character.
// All functions are pure, keep no state, never throw (except std::bad_alloc from the
// std::string results), and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The replacement character that stands for ill-formed input.
inline constexpr char32_t kUtf16Replacement = 0xFFFD;

// Decodes the code point that starts at text[pos] and moves pos past it. An ill-formed
// sequence gives kUtf16Replacement and moves pos past its maximal subpart (at least one byte).
// REQUIRES: pos < text.size().
char32_t NextUtf8CodePoint(std::string_view text, std::size_t &pos);

// Appends the UTF-8 form of a code point. Surrogates and values above U+10FFFF append U+FFFD.
void AppendUtf8CodePoint(std::string &out, char32_t cp);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view bytes);

// Bytes from outside (files, pipes, sockets, databases) made into text: well-formed input
// comes back unchanged, each ill-formed subpart becomes U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// Length of the text in UTF-16 code units (a character outside the Basic Multilingual
// Plane counts 2, an ill-formed subpart counts 1 as its U+FFFD).
std::size_t GetUtf16Length(std::string_view text);

// Orders two texts by their UTF-16 code units, unsigned, like a comparison of the two
// UTF-16 strings (a proper prefix sorts first): -1, 0 or 1. Differs from byte order only
// where U+E000..U+FFFF meets a character above U+FFFF (whose surrogates sort lower).
// Texts that decode alike but differ in their ill-formed bytes are ordered by their bytes,
// so 0 means the bytes are equal and the order is total.
int CompareUtf16(std::string_view a, std::string_view b);

// As CompareUtf16, but where two code units differ, units in 'A'..'Z' count as 'a'..'z'.
// No other folding; 0 means the texts are equal but for the case of ASCII letters.
int CompareUtf16IgnoreAsciiCase(std::string_view a, std::string_view b);

// UTF-8 text to UTF-16LE bytes without byte-order mark or terminator (2 bytes per unit).
std::string Utf8ToUtf16LE(std::string_view text);

// UTF-16LE bytes (no byte-order mark expected; one at the start is kept as U+FEFF) to UTF-8.
// An unpaired surrogate and an odd last byte each become U+FFFD.
std::string Utf16LEToUtf8(std::string_view bytes);

// The same conversions between UTF-8 and UTF-16 code units in memory.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view units);

}  // namespace platform
