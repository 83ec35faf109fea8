// Hexadecimal notation for golden bytes in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhex {

// Bytes of a text of hexadecimal digit pairs; blanks between pairs are allowed.
inline std::vector<uint8_t> Bytes(const std::string &hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// Lower-case hexadecimal text of bytes, no blanks.
inline std::string Hex(const uint8_t *bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

inline std::string Hex(const std::vector<uint8_t> &bytes) { return Hex(bytes.data(), bytes.size()); }

// The same for bytes held in a std::string.
inline std::string Text(const std::string &hex) {
  const std::vector<uint8_t> bytes = Bytes(hex);
  return std::string(bytes.begin(), bytes.end());
}
inline std::string Hex(const std::string &bytes) {
  return Hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace testhex
