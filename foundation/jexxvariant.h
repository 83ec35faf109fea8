// CJexXVariant: the value type of the key-value container, always held as text.
#pragma once

#include <cstdint>
#include <string>

class CJexXVariant {
 public:
  CJexXVariant() = default;
  // The decimal text of the value.
  explicit CJexXVariant(int32_t value);
  // A copy of the text; null gives the empty text.
  CJexXVariant(const char *text);
  CJexXVariant(const std::string &text);
  virtual ~CJexXVariant() = default;
  CJexXVariant(const CJexXVariant &) = default;
  CJexXVariant &operator=(const CJexXVariant &) = default;

  const std::string &GetText() const { return m_Text; }
  // The text read as an integer (ParseInt), 0 when it is none.
  int32_t GetInt() const;

  // Lower-cased, "true" or "t" is true and "false" or "f" false; any other text is true
  // when its integer value (ParseInt, 0 when it is none) is not 0.
  static bool ParseBool(const std::string &text);
  // "true" or "false".
  static std::string FormatBool(bool value);

 private:
  std::string m_Text;
};
