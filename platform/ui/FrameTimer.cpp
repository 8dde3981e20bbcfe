/*
 * Keeps a subscriber's period and next due time, and joins or leaves its clock as it starts and
 * stops.
 */
#include "platform/ui/FrameTimer.h"

#include <algorithm>

namespace lumentide::platform
{
FrameTimer::FrameTimer() : sharedClock(std::in_place), clock(sharedClock->getObject()) {}

FrameTimer::FrameTimer(FrameClock& c) : clock(c) {}

FrameTimer::~FrameTimer() { stopTimer(); }

void FrameTimer::startTimer(int intervalMs)
{
    periodMs = std::max(1, intervalMs);
    nextDueMs = clock.currentMs() + periodMs;
    clock.add(*this);
}

void FrameTimer::stopTimer()
{
    // A zero period means stopped, so a repeated stop never reaches the clock.
    if (periodMs == 0)
        return;
    periodMs = 0;
    clock.remove(*this);
}
} // namespace lumentide::platform
