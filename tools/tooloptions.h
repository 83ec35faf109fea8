// What the tools share in reading their command lines: numbers checked against their range
// where they come in, and the refusal of a wrong command line.
#pragma once

#include <cstdint>
#include <string>

// The exit code of a tool whose command line is wrong.
inline constexpr int kToolExitUsage = 2;

// Reads text as a whole number (decimal digits, a leading "-" allowed) from minimum to maximum.
// False with the problem, worded with the option's name as the tool shows it: `NAME needs a
// number, not "TEXT"` or `NAME is a number from MINIMUM to MAXIMUM, not TEXT`.
[[nodiscard]] bool ParseNumberInRange(const std::string &name, const std::string &text, int64_t minimum,
                                      int64_t maximum, int64_t *value, std::string *problem);

// Writes "PROGRAM: PROBLEM" and then the usage lines to standard error; returns kToolExitUsage.
int RefuseCommandLine(const char *program, const std::string &problem, const char *usage);
