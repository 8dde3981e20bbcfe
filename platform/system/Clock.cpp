/*
 * Reads three clocks, each of which first looks for a replacement function in its own atomic
 * pointer and falls back to the real source when that is null. The setters only swap the pointer,
 * so a replacement takes effect from the next read, on whichever thread that happens.
 */
#include "platform/system/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include <juce_core/juce_core.h>

namespace lumentide::platform
{
namespace
{
std::atomic<NanosecondClock> monotonicOverride{nullptr};
std::atomic<MillisecondClock> wallOverride{nullptr};
std::atomic<FractionalMillisecondClock> counterOverride{nullptr};
} // namespace

uint64_t monotonicNanoseconds()
{
    // The pointer is loaded once into a local, so a concurrent reset to null cannot come between
    // the test and the call.
    if (auto clock = monotonicOverride.load(std::memory_order_acquire))
        return clock();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, to keep the product in 64 bits: 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

int64_t wallClockMillis()
{
    if (auto clock = wallOverride.load(std::memory_order_acquire))
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double millisecondCounterHiRes()
{
    if (auto clock = counterOverride.load(std::memory_order_acquire))
        return clock();
    return juce::Time::getMillisecondCounterHiRes();
}

void setMillisecondCounterForTesting(FractionalMillisecondClock clock)
{
    counterOverride.store(clock, std::memory_order_release);
}

void setMonotonicClockForTesting(NanosecondClock clock) { monotonicOverride.store(clock, std::memory_order_release); }

void setWallClockForTesting(MillisecondClock clock) { wallOverride.store(clock, std::memory_order_release); }
} // namespace lumentide::platform
