/*
 * Converts a copied column value into what each of Statement's getters returns; GetKind is checked
 * first, so a null gives 0 or an empty view whatever kind the column has.
 */
#include "storage/sqlcolumn.h"

#include <cstdio>
#include <cstdlib>

namespace sqldriver {

int64_t CopiedValue::GetInt64() const {
  switch (GetKind()) {
    case ValueKind::kInteger:
      return integer;
    case ValueKind::kFloat:
      // Truncates toward zero: 2.9 gives 2, -2.9 gives -2.
      return static_cast<int64_t>(real);
    case ValueKind::kNull:
      return 0;
    default:
      // Text or blob: strtoll reads the leading decimal digits, so "12abc" gives 12 and a text
      // without digits gives 0.
      return std::strtoll(bytes.c_str(), nullptr, 10);
  }
}

double CopiedValue::GetFloat() const {
  switch (GetKind()) {
    case ValueKind::kInteger:
      return static_cast<double>(integer);
    case ValueKind::kFloat:
      return real;
    case ValueKind::kNull:
      return 0;
    default:
      return std::strtod(bytes.c_str(), nullptr);
  }
}

std::string_view CopiedValue::GetBytes() {
  switch (GetKind()) {
    case ValueKind::kNull:
      return std::string_view();
    case ValueKind::kInteger:
      // The text is kept in bytes, so the returned view stays valid after the call.
      bytes = std::to_string(integer);
      return bytes;
    case ValueKind::kFloat: {
      char text[32];
      // %.17g has enough digits for the double to read back the same: 0.1 gives
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", real);
      bytes = text;
      return bytes;
    }
    default:
      return bytes;
  }
}

}  // namespace sqldriver
