/*
 * Counts a thread's heap use by replacing the plain global new and delete with malloc and free
 * wrappers. The flag and totals are thread-local, so they need no locking, and a block freed on
 * another thread is not counted here.
 */
#include "tests/playback/output/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local uint64_t allocationCount = 0;
thread_local uint64_t freeCount = 0;

void* allocate(std::size_t size)
{
    if (counting)
        ++allocationCount;
    // malloc(0) may return null, which would be mistaken for exhausted memory.
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    if (p != nullptr && counting)
        ++freeCount;
    std::free(p);
}
} // namespace

// The test program's own global allocation functions; the aligned forms keep the library's.
void* operator new(std::size_t size) { return allocate(size); }

void* operator new[](std::size_t size) { return allocate(size); }

void operator delete(void* p) noexcept { release(p); }

void operator delete[](void* p) noexcept { release(p); }

void operator delete(void* p, std::size_t) noexcept { release(p); }

void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace lumentide::test
{
// Counters on one thread share the totals: a nested one resets the outer count and ends counting
// when destroyed.
AllocationCounter::AllocationCounter()
{
    allocationCount = 0;
    freeCount = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }

uint64_t AllocationCounter::allocations() const { return allocationCount; }

uint64_t AllocationCounter::frees() const { return freeCount; }
} // namespace lumentide::test
