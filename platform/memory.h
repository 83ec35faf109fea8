// The process's heap.
#pragma once

#include <cstddef>

namespace platform {

// True in a build with AddressSanitizer: its own allocator serves every block and holds freed
// memory back, so the C library's heap is never set up and memory figures say little.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerHeap = true;
#else
inline constexpr bool kSanitizerHeap = false;
#endif
#else
inline constexpr bool kSanitizerHeap = false;
#endif

// Blocks of this size or more get a mapping of their own, given back to the system when freed,
// and a thread heap whose free top grows beyond it gives that back. Above what a tunnel frame's
// coding takes for a moment (a 480 KiB dictionary at the widest, 128 KiB of input), so that
// coding frame after frame reuses the same free memory instead of mapping fresh pages for each.
inline constexpr size_t kLargeBlockBytes = 512 * 1024;

// Fixes the heap's two limits at kLargeBlockBytes. The C library's default raises both after a
// large block is freed, up to 32 MiB and twice that, so that every thread heap may then keep
// as much free: after a burst of large buffers a process with many threads holds many times what
// it uses. Main thread, before any thread starts (InitProcess does it).
void ReturnLargeBlocks();

// Gives the heap's free memory back to the system (malloc_trim), also what lies between blocks
// in use, so that memory freed after a rare large request does not stay in the resident set.
// The free top of a thread's own heap stays, up to kLargeBlockBytes. Costs a walk over the heap:
// for after large frees, not for every one. Does nothing under AddressSanitizer, whose allocator
// keeps its own. Any thread.
void ReleaseFreeMemory();

}  // namespace platform
