// A value of the current row that a backend copied out of its engine's buffers, typed as
// the engine reported its column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/sqlbackend.h"

namespace sqldriver {

struct CopiedValue {
  std::string name;  // the column's
  ValueKind kind = ValueKind::kText;
  bool isNull = true;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text or blob bytes, and the text of a number once asked for

  ValueKind GetKind() const { return isNull ? ValueKind::kNull : kind; }
  // The value as Statement's getters give it: numbers converted, a text read as a number.
  int64_t GetInt64() const;
  double GetFloat() const;
  std::string_view GetBytes();
};

}  // namespace sqldriver
