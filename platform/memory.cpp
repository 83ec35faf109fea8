#include "platform/memory.h"

#include <malloc.h>

namespace {

// Under AddressSanitizer the sanitizer's own allocator serves every block: the C library's heap
// is never set up, so there is nothing to give back, and two first calls of malloc_trim at once
// race in that set-up and crash.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerHeap = true;
#else
constexpr bool kSanitizerHeap = false;
#endif
#else
constexpr bool kSanitizerHeap = false;
#endif

}  // namespace

namespace platform {

void ReleaseFreeMemory() {
  if (kSanitizerHeap) return;
  (void)malloc_trim(0);  // whether anything was given back changes nothing
}

void ReturnLargeBlocks() {
  // Setting them turns the raising off; neither can fail for this value.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlockBytes));
}

}  // namespace platform
