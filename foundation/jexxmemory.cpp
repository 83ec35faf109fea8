/*
 * Thin wrappers over malloc, realloc and free; a size of 0 is raised to 1, so null signals only
 * failure.
 */
#include "foundation/jexxmemory.h"

#include <cstdlib>

void *AllocateBuffer(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void *ReallocateBuffer(void *block, std::size_t size) noexcept { return std::realloc(block, size == 0 ? 1 : size); }

void FreeBuffer(void *block) noexcept { std::free(block); }
