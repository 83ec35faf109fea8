// Error texts for failed system calls.
#pragma once

#include <string>

namespace platform {

// "<context>: <system message for err>", for example
// "flock(/run/brannock/x.lock): Resource temporarily unavailable". Any thread.
std::string ErrnoText(const std::string &context, int err);

// Stores text as the error of a failed call: the convention of every operation that can fail
// is an error text out-parameter `std::string *error`, last, which may be null.
void SetError(std::string *error, const std::string &text);

}  // namespace platform
