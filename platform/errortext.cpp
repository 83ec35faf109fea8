#include "platform/errortext.h"

#include <string.h>

namespace platform {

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
