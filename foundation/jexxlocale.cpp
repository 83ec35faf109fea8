#include "foundation/jexxlocale.h"

#include "foundation/jexxstrings.h"

namespace {

constexpr const char *kArrow = "->";

}  // namespace

std::string GetLanguageText(const char *literal) {
  if (literal == nullptr) return std::string();
  return GetLanguageString(literal);
}

std::string GetLanguageString(const std::string &literal) {
  const size_t arrow = literal.find(kArrow);
  return arrow == std::string::npos ? literal : literal.substr(arrow + 2);
}

std::string CJexXFormatArg::Render(char form) const {
  switch (m_Kind) {
    case Kind::kText:
      return m_Text;
    case Kind::kSigned:
      if (form == 'u' && m_Signed < 0) return std::to_string(static_cast<uint32_t>(m_Signed));
      return std::to_string(m_Signed);
    case Kind::kUnsigned:
      return std::to_string(m_Unsigned);
    case Kind::kFloat: {
      std::string text;
      FormatDouble(m_Float, text);
      return text;
    }
  }
  return std::string();
}

std::string FormatLanguageTextArgs(const char *format, std::span<const CJexXFormatArg> args) {
  const std::string translated = GetLanguageText(format);
  std::string out;
  out.reserve(translated.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < translated.size(); ++i) {
    if (translated[i] != '%') {
      out += translated[i];
      continue;
    }
    // The forms in the order they are tried; the first that matches at this "%" wins.
    static constexpr struct {
      const char *text;
      char form;
    } kForms[] = {{"%s", 's'}, {"%d", 'd'}, {"%u", 'u'}, {"%ld", 'l'}, {"%f", 'f'}, {"%lf", 'f'}, {"%%", '%'}};
    const std::string_view rest = std::string_view(translated).substr(i);
    bool matched = false;
    for (const auto &form : kForms) {
      if (!rest.starts_with(form.text)) continue;
      const size_t length = std::char_traits<char>::length(form.text);
      if (form.form == '%')
        out += '%';
      else if (next < args.size())
        out += args[next++].Render(form.form);
      else
        out.append(rest.substr(0, length));
      i += length - 1;
      matched = true;
      break;
    }
    if (!matched) out += '%';
  }
  return out;
}
