#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void ReleaseFreeMemory() {
  // Under AddressSanitizer there is nothing to give back, and two first calls of malloc_trim at
  // once race in the unused heap's set-up and crash.
  if (kSanitizerHeap) return;
  (void)malloc_trim(0);  // whether anything was given back changes nothing
}

void ReturnLargeBlocks() {
  // Setting them turns the raising off; neither can fail for this value.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlockBytes));
}

}  // namespace platform
