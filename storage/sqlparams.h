// The ":name" parameters of a statement text rewritten into an engine's own placeholders, for
// the backends whose engines take positional parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sqldriver {

// Names of parameters and columns compare without ASCII case.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

enum class PlaceholderStyle {
  kQuestionMark,  // "?" at every place a name stands (MariaDB, ODBC)
  kDollarNumber,  // "$1", "$2" ... one number per name, wherever it stands (PostgreSQL)
};

// The text with placeholders and the name behind each placeholder number (without the ':').
struct PlaceholderText {
  std::string text;
  std::vector<std::string> names;
};

// Finds the parameters: a ':' followed by a letter or '_', then letters, digits and '_',
// outside quoted texts ('...', "..." and `...`, a doubled quote staying inside), comments
// (-- to the line's end, /* */) and casts ("::"). backslashEscapes: a backslash inside a
// quoted text escapes the next character (MariaDB's default). False, with the access
// layer's text, when the text holds no statement or more than one (a ';' followed by more
// than blanks and ';').
[[nodiscard]] bool RewriteParams(std::string_view sql, PlaceholderStyle style, bool backslashEscapes,
                                 PlaceholderText *out, std::string *error);

}  // namespace sqldriver
