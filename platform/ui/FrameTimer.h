#pragma once

#include "platform/ui/FrameClock.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace lumentide::platform
{
// A periodic callback on the message thread, driven by a frame clock, with the framework timer's
// calls and meaning: starting resets the phase, a running timer keeps its average rate exactly (each
// next tick is due one period after the last one was due), and a timer that fell behind by whole
// periods skips them rather than firing them in a burst. Message thread only.
class FrameTimer
{
public:
    // On the process's shared clock.
    FrameTimer();
    explicit FrameTimer(FrameClock& clock);
    virtual ~FrameTimer();
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;

    virtual void timerCallback() = 0;

    // The first tick is due one interval from now (at least 1 ms); restarting moves the phase.
    void startTimer(int intervalMs);
    void stopTimer();
    bool isTimerRunning() const { return periodMs > 0; }
    // 0 while stopped.
    int getTimerInterval() const { return periodMs; }

private:
    friend class FrameClock;
    std::optional<juce::SharedResourcePointer<FrameClock>> sharedClock;
    FrameClock& clock;
    int periodMs = 0;
    double nextDueMs = 0.0;
};
} // namespace lumentide::platform
