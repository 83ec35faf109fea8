// Message translation and the message formatter.
//
// Every message of the system is one English literal "ClassName->English text". Before it is
// logged, shown or handed back it passes through GetLanguageText, whose key is the whole
// literal; without a translation the text after the first "->" is used.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// The translation of a literal: the text after the first "->", or the whole literal when it
// has none ("" for a null pointer). Any thread.
std::string GetLanguageText(const char *literal);
// The same for a literal held in a string.
std::string GetLanguageString(const std::string &literal);

// One value for a placeholder of FormatLanguageText: a text or a number, copied on
// construction so the caller's value may go away afterwards.
class CJexXFormatArg {
 public:
  CJexXFormatArg(const std::string &text) : m_Kind(Kind::kText), m_Text(text) {}
  CJexXFormatArg(const char *text) : m_Kind(Kind::kText), m_Text(text != nullptr ? text : "") {}
  CJexXFormatArg(int32_t value) : m_Kind(Kind::kSigned), m_Signed(value) {}
  CJexXFormatArg(int64_t value) : m_Kind(Kind::kSigned), m_Signed(value) {}
  CJexXFormatArg(uint32_t value) : m_Kind(Kind::kUnsigned), m_Unsigned(value) {}
  CJexXFormatArg(uint64_t value) : m_Kind(Kind::kUnsigned), m_Unsigned(value) {}
  CJexXFormatArg(double value) : m_Kind(Kind::kFloat), m_Float(value) {}

  // The value as the placeholder `form` ('s', 'd', 'u', 'l' for "%ld", 'f' for "%f" and
  // "%lf") inserts it: integers in decimal, floats in the general form of FormatDouble
  // (jexxstrings.h, "." always). A value of another type than the form expects is inserted
  // as its own text; only "%u" turns a negative integer into its unsigned 32-bit reading.
  std::string Render(char form) const;

 private:
  enum class Kind { kText, kSigned, kUnsigned, kFloat };
  Kind m_Kind;
  std::string m_Text;
  int64_t m_Signed = 0;
  uint64_t m_Unsigned = 0;
  double m_Float = 0;
};

// Translates `format` (GetLanguageText), then fills its placeholders left to right:
// "%s", "%d", "%u", "%ld", "%f", "%lf" each take the next argument, "%%" gives "%". Any
// other "%" stays in the text. A placeholder for which no argument is left stays as it is;
// arguments beyond the placeholders are ignored. Any thread.
std::string FormatLanguageTextArgs(const char *format, std::span<const CJexXFormatArg> args);

template <typename... Args>
std::string FormatLanguageText(const char *format, const Args &...args) {
  const std::initializer_list<CJexXFormatArg> list{CJexXFormatArg(args)...};
  return FormatLanguageTextArgs(format, std::span<const CJexXFormatArg>(list.begin(), list.size()));
}
