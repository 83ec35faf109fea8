// Character sets other than UTF-8 (the system ANSI code page, code pages 936 and 950),
// through iconv. Text on our side is always UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The iconv name of the system ANSI code page: BRANNOCK_ANSI_CODEPAGE when set and not
// empty, else "CP1252". Read on first use and kept. A name iconv does not know makes every
// conversion through it fail. Any thread.
const std::string &GetAnsiCharsetName();

// Encodes UTF-8 text into the named ASCII-compatible character set. A character the set
// cannot hold becomes "?" (no transliteration), as does each ill-formed UTF-8 byte.
// False (out empty) when iconv does not know the name or runs out of memory. Any thread.
[[nodiscard]] bool EncodeFromUtf8(const std::string &charset, std::string_view text, std::string &out);

// Decodes bytes of the named character set into UTF-8. A byte sequence the set does not
// define becomes U+FFFD, one per undecodable byte; a sequence cut off at the end gives one
// U+FFFD. False (out empty) when iconv does not know the name. Any thread.
[[nodiscard]] bool DecodeToUtf8(const std::string &charset, std::string_view bytes, std::string &out);

// Lower case of one code point, independent of the process locale (Unicode simple case
// mapping); code points without a lower case come back unchanged. Any thread.
char32_t LowerCaseCodePoint(char32_t cp);

}  // namespace platform
