/*
 * Rewrites ":name" parameters into positional placeholders and copies all other text unchanged, in
 * a single left-to-right scan. Quoted texts, comments and "::" are copied whole, so no name inside
 * them is taken for a parameter. Two flags record whether a statement has begun and whether a ';'
 * ended it, so that empty text and a second statement are refused. For "?" the names list follows
 * placeholder order, repeats included; for "$n" it holds each distinct name once, in order of
 * first use.
 */
#include "storage/sqlparams.h"

#include "storage/sqlbackend.h"

namespace sqldriver {

namespace {

// ASCII only; a byte of 0x80 or above ends a name.
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool RewriteParams(std::string_view sql, PlaceholderStyle style, bool backslashEscapes, PlaceholderText *out,
                   std::string *error) {
  // Clearing out first means a reused PlaceholderText holds only this text's result.
  out->text.clear();
  out->names.clear();
  out->text.reserve(sql.size());
  bool statement = false;  // a statement has begun
  bool ended = false;      // a ';' ended it
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (ended && !IsBlank(c) && c != ';') {
      if (error != nullptr) *error = kManyStatementsText;
      return false;
    }
    if (c == '\'' || c == '"' || c == '`') {
      size_t end = i + 1;
      while (end < sql.size()) {
        // An escaping backslash consumes the next character. A quote with no closing partner runs
        // to the end of the text and is copied as it is.
        if (backslashEscapes && sql[end] == '\\' && end + 1 < sql.size()) {
          end += 2;
        } else if (sql[end] == c) {
          // A doubled quote stays inside the text, as in 'it''s'.
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
          } else {
            ++end;
            break;
          }
        } else {
          ++end;
        }
      }
      out->text.append(sql.substr(i, end - i));
      statement = true;
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      const size_t stop = end == std::string_view::npos ? sql.size() : end;
      out->text.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
      out->text.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out->text.append("::");
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
      size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      const std::string_view name = sql.substr(i + 1, end - i - 1);
      if (style == PlaceholderStyle::kQuestionMark) {
        out->names.emplace_back(name);
        out->text += '?';
      } else {
        size_t number = 0;
        while (number < out->names.size() && !EqualsIgnoreAsciiCase(out->names[number], name)) ++number;
        if (number == out->names.size()) out->names.emplace_back(name);
        out->text += '$' + std::to_string(number + 1);
      }
      statement = true;
      i = end;
    } else {
      if (c == ';') {
        // A ';' before any statement text ends nothing, so " ; SELECT 1" is accepted.
        if (statement) ended = true;
      } else if (!IsBlank(c)) {
        statement = true;
      }
      // The ';' that ends the one statement is left out: some engines refuse it.
      if (c != ';') out->text += c;
      ++i;
    }
  }
  // Comments and blanks alone never set statement.
  if (!statement) {
    if (error != nullptr) *error = kNoStatementText;
    return false;
  }
  return true;
}

}  // namespace sqldriver
