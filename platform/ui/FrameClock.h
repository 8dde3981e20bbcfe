#pragma once

#include "platform/ui/WindowFollower.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace lumentide::platform
{
class FrameTimer;

// One beat for the interface's periodic work (message thread). Every framework timer that fires at
// a moment of its own costs the framework's timer thread a round trip to the message thread and the
// message thread one more wake; the window's peer already does that round trip at each vertical
// blank. So the clock runs its subscribers at the followed window's vertical blanks while they come,
// and otherwise (no window, a window with no peer, blanks that stopped) on one framework timer set
// for the next subscriber due. While blanks come, that timer only watches, twice a second, for them
// to stop. With nothing subscribed the clock's timer is stopped.
class FrameClock final : private juce::ComponentPeer::VBlankListener, private juce::Timer
{
public:
    // Milliseconds on a steady clock.
    using TimeSource = std::function<double()>;

    FrameClock();
    explicit FrameClock(TimeSource now);
    ~FrameClock() override;
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // Rides on the vertical blank of this window's peer, whichever peer it has at the time; nullptr
    // lets go. The clock forgets a window that is deleted.
    void followWindow(juce::Component* window);

    // One vertical blank: runs every subscriber that is due. The followed window's peer calls it.
    void vblank();

    // True while vertical blanks keep coming.
    bool ridingVBlank() const;
    // The clock's own framework timer (the watch or the fallback beat).
    bool ownTimerRunning() const { return isTimerRunning(); }
    int ownTimerInterval() const { return getTimerInterval(); }

    static constexpr int vblankWatchMs = 500;
    // Blanks that have not come for this long have stopped (the window lost its peer, or a system
    // stops them for a hidden window).
    static constexpr double vblankStaleMs = 100.0;

private:
    friend class FrameTimer;
    void add(FrameTimer& timer);
    void remove(FrameTimer& timer);
    double currentMs() const { return now(); }

    void runDue(double nowMs);
    void schedule(double nowMs);
    void attachToPeer();

    void onVBlank() override { vblank(); }
    void timerCallback() override;

    TimeSource now;
    std::vector<FrameTimer*> subscribers;
    int runningDepth = 0; // a callback may run a nested message loop
    bool removedWhileRunning = false;
    double lastVBlankMs = 0.0;
    bool sawVBlank = false;
    double scheduledFireMs = 0.0;
    WindowFollower window{[this] { attachToPeer(); }};
    juce::ComponentPeer* peer = nullptr;
};
} // namespace lumentide::platform
