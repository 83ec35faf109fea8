/*
 * Runs the whole text through one expat parse as its final chunk and turns a refusal into expat's
 * message and line.
 */
#include "tests/support/strictxml.h"

#include <expat.h>

#include <climits>
#include <memory>

namespace strictxml {

bool IsWellFormed(const std::string &text, std::string *error) {
  const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  // XML_Parse takes an int length, so longer texts are refused before the cast below.
  if (!parser || text.size() > INT_MAX) {
    *error = "no parser for the text";
    return false;
  }
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK) return true;
  *error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
           std::to_string(XML_GetCurrentLineNumber(parser.get()));
  return false;
}

}  // namespace strictxml
