// The UTF-16 helpers of platform/utf16.h for the libraries above the platform, and the
// less-than orders that their ordered maps and sorts use.
#pragma once

#include <string_view>

#include "platform/utf16.h"

using platform::kUtf16Replacement;

using platform::AppendUtf8CodePoint;
using platform::CompareUtf16;
using platform::CompareUtf16IgnoreAsciiCase;
using platform::GetUtf16Length;
using platform::IsValidUtf8;
using platform::NextUtf8CodePoint;
using platform::SanitizeUtf8;
using platform::Utf16LEToUtf8;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using platform::Utf8ToUtf16LE;

// Less-than in UTF-16 code-unit order, for ordered maps and sorts. Transparent, so maps
// keyed by std::string can be searched with a std::string_view.
struct CJexXUtf16Less {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareUtf16(a, b) < 0; }
};

// Less-than of CompareUtf16IgnoreAsciiCase.
struct CJexXUtf16IgnoreCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareUtf16IgnoreAsciiCase(a, b) < 0; }
};
