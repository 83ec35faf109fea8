// The process's heap.
#pragma once

namespace platform {

// Gives the heap's free memory back to the system (malloc_trim), also what lies between blocks
// in use, so that memory freed after a rare large request does not stay in the resident set.
// The C library keeps the free top of a thread's own heap, up to twice the largest block freed,
// for its next large block. Costs a walk over the heap: for after large frees, not for every
// one. Any thread.
void ReleaseFreeMemory();

}  // namespace platform
