// The library's allocation functions. Every buffer that a library class hands out or takes
// over raw comes from here, so that it is freed with FreeBuffer. They never throw; any thread.
#pragma once

#include <cstddef>

// A block of at least one byte (size 0 asks for one), or null when memory runs out.
[[nodiscard]] void *AllocateBuffer(std::size_t size) noexcept;

// The block moved to the new size (contents kept up to the smaller size), or null when
// memory runs out; the old block is then untouched and still owned by the caller.
// A null block allocates.
[[nodiscard]] void *ReallocateBuffer(void *block, std::size_t size) noexcept;

// Frees a block from the two functions above; nothing for null.
void FreeBuffer(void *block) noexcept;
