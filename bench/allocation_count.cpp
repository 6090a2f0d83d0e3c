// The process's operator new and delete, replaced to count allocations. Kept
// in a file of its own: seen inline next to a new-expression, the free()
// inside delete draws a false mismatch warning.
#include "bench/allocation_count.hpp"

#include <cstdlib>
#include <new>

namespace {

uint64_t allocation_count = 0;

} // namespace

uint64_t allocations_so_far() { return allocation_count; }

void* operator new(std::size_t size)
{
    ++allocation_count;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
