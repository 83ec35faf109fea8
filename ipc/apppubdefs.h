// Definitions that both programs share.
#pragma once

#include <string>

// The version both programs report in their log header.
inline constexpr const char *kProductVersion = "3.07";
// The product's own string file, loaded under the translated language.
inline constexpr const char *kProductLanguageFilePrefix = "Brannock_lang.";

// The start-up steps both programs take first: name the product, open the program's log with
// its size limit, start the language service (its result is not checked: without lang.cfg every
// message keeps its English text), log a cipher fill setting that is no byte value
// (CheckCipherFillSetting) and load the product's strings.
// Returns false when the product's strings cannot be loaded; the reason is then in the log.
// Main thread only.
bool OpenProgramLogAndLanguage(const char *productName);
