/*
 * Passes requests from one thread to another through a ring indexed by two running counts, each
 * advanced by one side only; their difference is the number waiting.
 */
#include "playback/output/RenderRequestChannel.h"

namespace lumentide::app
{
bool RenderRequestChannel::push(const Request& request)
{
    const uint64_t write = written.load(std::memory_order_relaxed);
    if (write - taken.load(std::memory_order_acquire) >= capacity)
        return false;
    // The slot is filled before the count is released, so the consumer cannot see a half-written
    // request. Count 70 uses slot 6.
    slots[write % capacity] = request;
    written.store(write + 1, std::memory_order_release);
    return true;
}

bool RenderRequestChannel::pop(Request& request)
{
    const uint64_t read = taken.load(std::memory_order_relaxed);
    if (read == written.load(std::memory_order_acquire))
        return false;
    request = slots[read % capacity];
    // Released after the copy, as the producer may then reuse the slot.
    taken.store(read + 1, std::memory_order_release);
    return true;
}

bool RenderRequestChannel::empty() const
{
    return taken.load(std::memory_order_acquire) == written.load(std::memory_order_acquire);
}
} // namespace lumentide::app
