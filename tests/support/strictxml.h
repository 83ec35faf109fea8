// A conforming XML 1.0 parser's verdict on a text, for the tests that show that a document is
// well-formed beyond what tinyxml2 checks: expat refuses what a front end's parser refuses
// (characters that XML does not allow, as they are or as references, ill-formed UTF-8, ...).
#pragma once

#include <string>

namespace strictxml {

// True when the text is a well-formed XML document; false with expat's message and the line
// in *error. Any thread.
bool IsWellFormed(const std::string &text, std::string *error);

}  // namespace strictxml
