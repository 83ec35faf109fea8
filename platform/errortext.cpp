#include "platform/errortext.h"

#include <locale.h>
#include <string.h>

namespace platform {

namespace {

// The environment's message locale, made once; the C locale when it cannot be made. Its
// character type comes along: a translation is converted to the locale's character set, and
// the C locale's (ASCII) would turn every other letter into "?".
locale_t MessageLocale() {
  static const locale_t locale = [] {
    const locale_t none = static_cast<locale_t>(nullptr);
    const int categories = LC_MESSAGES_MASK | LC_CTYPE_MASK;
    const locale_t made = newlocale(categories, "", none);
    return made != none ? made : newlocale(categories, "C", none);
  }();
  return locale;
}

}  // namespace

std::string SystemErrorMessage(int code) {
  // strerrordesc_np tells the values the system knows; strerror_l would invent
  // "Unknown error <n>" for the others.
  if (strerrordesc_np(code) == nullptr) return std::string();
  const locale_t locale = MessageLocale();
  return locale != static_cast<locale_t>(nullptr) ? strerror_l(code, locale) : strerrordesc_np(code);
}

std::string ErrnoText(const std::string &context, int err) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not be the buffer.
  const char *text = strerror_r(err, buffer, sizeof buffer);
  return context + ": " + text;
}

void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

}  // namespace platform
