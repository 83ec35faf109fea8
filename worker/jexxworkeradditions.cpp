// The worker's additions to the library that are free functions.
#include "worker/jexxworkeradditions.h"

#include <unistd.h>

int64_t GetCurrentProcessId() { return getpid(); }
