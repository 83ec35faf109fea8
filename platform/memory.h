// The process's heap.
#pragma once

namespace platform {

// Gives the heap's free memory back to the system (malloc_trim), so that a large block freed
// after a rare large request does not stay in the resident set. Costs a walk over the heap:
// for after large frees, not for every one. Any thread.
void ReleaseFreeMemory();

}  // namespace platform
