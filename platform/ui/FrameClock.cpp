#include "platform/ui/FrameClock.h"

#include "platform/ui/FrameTimer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumentide::platform
{
namespace
{
// The framework timer counts whole milliseconds and may fire a fraction of one early.
constexpr double dueSlackMs = 1.0;

// The tick after one that was due at dueMs and ran at nowMs: one period on, past any periods the
// clock has already missed, so a late clock skips ticks instead of bursting them.
double nextDueAfter(double dueMs, double periodMs, double nowMs)
{
    double next = dueMs + periodMs;
    if (next <= nowMs)
        next += periodMs * (std::floor((nowMs - next) / periodMs) + 1.0);
    return next;
}
} // namespace

FrameClock::FrameClock() : FrameClock([] { return juce::Time::getMillisecondCounterHiRes(); }) {}

FrameClock::FrameClock(TimeSource source) : now(std::move(source)) {}

FrameClock::~FrameClock()
{
    // Every timer on a clock stops before the clock goes.
    jassert(std::all_of(subscribers.begin(), subscribers.end(), [](FrameTimer* t) { return t == nullptr; }));
    stopTimer();
    followWindow(nullptr);
}

void FrameClock::followWindow(juce::Component* newWindow) { window.follow(newWindow); }

void FrameClock::attachToPeer()
{
    // A peer may be deleted without a word to its component's listeners and a new one built at the
    // same address, so the new one is always told (adding twice adds once).
    auto* next = window.peer();
    if (peer != nullptr && peer != next && juce::ComponentPeer::isValidPeer(peer))
        peer->removeVBlankListener(this);
    peer = next;
    if (peer != nullptr)
        peer->addVBlankListener(this);
}

bool FrameClock::ridingVBlank() const { return sawVBlank && now() - lastVBlankMs <= vblankStaleMs; }

void FrameClock::vblank()
{
    lastVBlankMs = now();
    sawVBlank = true;
    runDue(lastVBlankMs);
    schedule(now());
}

void FrameClock::timerCallback()
{
    if (!ridingVBlank())
        runDue(now());
    // The framework restarted the countdown as it fired: set it afresh.
    scheduledFireMs = 0.0;
    schedule(now());
}

void FrameClock::add(FrameTimer& timer)
{
    if (std::find(subscribers.begin(), subscribers.end(), &timer) == subscribers.end())
        subscribers.push_back(&timer);
    if (runningDepth == 0)
        schedule(now());
}

void FrameClock::remove(FrameTimer& timer)
{
    const auto it = std::find(subscribers.begin(), subscribers.end(), &timer);
    if (it == subscribers.end())
        return;
    if (runningDepth > 0)
    {
        // Compacted once the outermost run is over, so the running loop's indices stay put.
        *it = nullptr;
        removedWhileRunning = true;
        return;
    }
    subscribers.erase(it);
    schedule(now());
}

void FrameClock::runDue(double nowMs)
{
    ++runningDepth;
    // By index: a callback may start, stop or delete any timer, this one included.
    for (size_t i = 0; i < subscribers.size(); ++i)
    {
        auto* timer = subscribers[i];
        if (timer == nullptr || timer->nextDueMs > nowMs + dueSlackMs)
            continue;
        timer->nextDueMs = nextDueAfter(timer->nextDueMs, timer->periodMs, nowMs);
        timer->timerCallback();
    }
    if (--runningDepth == 0 && removedWhileRunning)
    {
        subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), nullptr), subscribers.end());
        removedWhileRunning = false;
    }
}

void FrameClock::schedule(double nowMs)
{
    if (runningDepth > 0)
        return;
    if (subscribers.empty())
    {
        stopTimer();
        return;
    }
    if (sawVBlank && nowMs - lastVBlankMs <= vblankStaleMs)
    {
        // The blanks drive the subscribers; this timer only notices when they stop.
        if (getTimerInterval() != vblankWatchMs)
            startTimer(vblankWatchMs);
        scheduledFireMs = 0.0;
        return;
    }
    double earliest = std::numeric_limits<double>::max();
    for (const auto* timer : subscribers)
        earliest = std::min(earliest, timer->nextDueMs);
    // Already set to fire in time: restarting would only move the framework timer's countdown.
    if (isTimerRunning() && scheduledFireMs > nowMs && scheduledFireMs <= earliest + dueSlackMs)
        return;
    const int delayMs = std::max(1, static_cast<int>(std::ceil(earliest - nowMs)));
    startTimer(delayMs);
    scheduledFireMs = nowMs + delayMs;
}
} // namespace lumentide::platform
