// The worker's additions to the library that are free functions (its additions to library classes
// are declared in those classes and defined in jexxworkeradditions.cpp).
#pragma once

#include <cstdint>

// The id of the running process. Any thread.
int64_t GetCurrentProcessId();
