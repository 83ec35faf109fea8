// Error texts for failed system calls.
#pragma once

#include <string>

namespace platform {

// "<context>: <system message for err>", for example
// "flock(/run/brannock/x.lock): Resource temporarily unavailable". Any thread.
std::string ErrnoText(const std::string &context, int err);

}  // namespace platform
