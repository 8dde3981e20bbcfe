#pragma once

#include <cstdint>

namespace lumentide::platform
{
// The one time base of presentation times, start gates and clock observers (CLOCK_MONOTONIC).
uint64_t monotonicNanoseconds();

// Wall-clock milliseconds since 1970 (the history's time stamps).
int64_t wallClockMillis();

// The framework's high-resolution millisecond counter (monotonic, fractional milliseconds).
double millisecondCounterHiRes();

// Tests replace the clocks with their own; nullptr restores the real ones.
using NanosecondClock = uint64_t (*)();
using MillisecondClock = int64_t (*)();
void setMonotonicClockForTesting(NanosecondClock clock);
void setWallClockForTesting(MillisecondClock clock);
using FractionalMillisecondClock = double (*)();
void setMillisecondCounterForTesting(FractionalMillisecondClock clock);
} // namespace lumentide::platform
