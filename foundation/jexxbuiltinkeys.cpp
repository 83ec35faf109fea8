#include "foundation/jexxbuiltinkeys.h"

#include <cstdlib>
#include <string>

#include "foundation/jexxemergencylog.h"

std::optional<uint8_t> ParseCipherFill(const char *text) {
  if (text == nullptr) return std::nullopt;
  const std::string s(text);
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const size_t start = hex ? 2 : 0;
  if (s.size() == start || s.size() - start > 3) return std::nullopt;
  unsigned value = 0;
  for (size_t i = start; i < s.size(); ++i) {
    const char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + digit;
  }
  if (value > 255) return std::nullopt;
  return static_cast<uint8_t>(value);
}

uint8_t GetCipherFill() {
  static const uint8_t fill = [] {
    const char *text = std::getenv(kCipherFillVariable);
    if (text == nullptr) return kDefaultCipherFill;
    if (const auto value = ParseCipherFill(text)) return *value;
    WriteEmergencyLog(std::string(kCipherFillVariable) + " is not a byte value; the built-in fill applies.");
    return kDefaultCipherFill;
  }();
  return fill;
}
