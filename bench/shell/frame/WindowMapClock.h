#pragma once

#include <chrono>
#include <optional>
#include <string>

struct _XDisplay;

namespace lumentide::test
{
// Listens to a display for top-level windows being mapped, so that a start-up is timed to the
// moment its window appears instead of to the next poll, and then watches the window for its first
// paint. Open it before starting the program.
class WindowMapClock
{
public:
    using Clock = std::chrono::steady_clock;

    explicit WindowMapClock(const std::string& display);
    ~WindowMapClock();
    WindowMapClock(const WindowMapClock&) = delete;
    WindowMapClock& operator=(const WindowMapClock&) = delete;

    bool isOpen() const { return connection != nullptr; }
    // When a window with exactly this title was mapped, or nothing at the timeout.
    std::optional<Clock::time_point> waitForMap(const std::string& title, int timeoutMs = 20000);
    // When the window last found by waitForMap first shows drawn content: text or accents, brighter
    // than the dark ground, in its top strip (polled every few milliseconds); nothing at the timeout.
    std::optional<Clock::time_point> waitForPaint(int timeoutMs = 120000);

private:
    _XDisplay* connection = nullptr;
    unsigned long mapped = 0;
};
} // namespace lumentide::test
