/*
 * Keeps every value as text: an integer is stored as its decimal text and read back with ParseInt,
 * and a boolean is parsed from "true", "t", "false" or "f" in any case, or from a number.
 */
#include "foundation/jexxvariant.h"

#include "foundation/jexxstrings.h"

CJexXVariant::CJexXVariant(int32_t value) : m_Text(IntToText(value)) {}

CJexXVariant::CJexXVariant(const char *text) : m_Text(text != nullptr ? text : "") {}

CJexXVariant::CJexXVariant(const std::string &text) : m_Text(text) {}

int32_t CJexXVariant::GetInt() const { return ParseInt(m_Text, 0); }

bool CJexXVariant::ParseBool(const std::string &text) {
  std::string lower = text;
  LowerCaseWStr(lower.data());
  if (lower == "true" || lower == "t") return true;
  if (lower == "false" || lower == "f") return false;
  // Any other text is true only when it reads as a non-zero integer, so "2" is true and "yes",
  // which reads as 0, is false.
  return ParseInt(lower, 0) != 0;
}

std::string CJexXVariant::FormatBool(bool value) { return value ? "true" : "false"; }
