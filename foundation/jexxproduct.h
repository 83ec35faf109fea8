// The product texts: the product name and version that the log header prints, and the
// program's title that its messages on standard error begin with. A low unit, so that the log,
// the file library and the forms can read them without reaching up to the application skeleton.
#pragma once

#include <string>

#include "foundation/jexxstrings.h"

// The product name and version; empty until the program's Main sets them, before it opens
// its log. Any thread.
extern CJexXSyncWideString AppProductName;
extern CJexXSyncWideString AppVersion;

// Sets the program's title; false when memory runs out (no title is then set). Any thread.
[[nodiscard]] bool SetAppTitle(const std::string &title);
// The program's title; the executable's file name while none is set. Any thread.
std::string GetAppTitle();
