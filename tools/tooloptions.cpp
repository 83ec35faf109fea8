/*
 * Number checking and refusal of a wrong command line for the tools, each problem worded with the
 * option's name as the tool shows it.
 */
#include "tools/tooloptions.h"

#include <charconv>
#include <cstdio>
#include <system_error>

bool ParseNumberInRange(const std::string &name, const std::string &text, int64_t minimum, int64_t maximum,
                        int64_t *value, std::string *problem) {
  const char *end = text.data() + text.size();
  int64_t number = 0;
  // from_chars reports an overflowing number as result_out_of_range and still moves stop past all
  // the digits.
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // from_chars takes a leading "-" and digits only, so "+1", " 1" and "0x1" are no numbers.
  if (text.empty() || stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
    *problem = name + " needs a number, not \"" + text + "\"";
    return false;
  }
  // An overflow is a range problem rather than a format problem. For example,
  // "99999999999999999999" for a port from 1 to 65535 passes the first check and is refused here.
  if (error == std::errc::result_out_of_range || number < minimum || number > maximum) {
    *problem = name + " is a number from " + std::to_string(minimum) + " to " + std::to_string(maximum) + ", not " + text;
    return false;
  }
  *value = number;
  return true;
}

int RefuseCommandLine(const char *program, const std::string &problem, const char *usage) {
  // Each usage text ends with its own newline, so none is added after it.
  std::fprintf(stderr, "%s: %s\n%s", program, problem.c_str(), usage);
  return kToolExitUsage;
}
