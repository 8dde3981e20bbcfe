#pragma once

#include <cstdint>

namespace lumentide::test
{
// Counts the heap allocations and frees (global operator new and delete) the calling thread makes
// while the counter lives. Other threads are not counted.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    uint64_t allocations() const;
    uint64_t frees() const;
};
} // namespace lumentide::test
