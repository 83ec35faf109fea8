// Error texts for failed system calls.
#pragma once

#include <string>

namespace platform {

// "<context>: <system message for err>", for example
// "flock(/run/brannock/x.lock): Resource temporarily unavailable". The message is the C
// locale's (English), whatever the environment. Any thread.
std::string ErrnoText(const std::string &context, int err);

// The system's message for the errno value in the language the environment names for messages
// (LC_ALL, LC_MESSAGES, LANG; English where it names none or the system has no translations
// for it); "" when the system has no message for the value. Any thread.
std::string SystemErrorMessage(int code);

// Stores text as the error of a failed call: the convention of every operation that can fail
// is an error text out-parameter `std::string *error`, last, which may be null.
void SetError(std::string *error, const std::string &text);

}  // namespace platform
