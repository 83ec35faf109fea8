// The worker's additions to the library that are free functions.
#pragma once

#include <cstdint>

// The id of the running process. Any thread.
int64_t GetCurrentProcessId();
