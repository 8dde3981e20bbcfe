#pragma once

#include "platform/ui/FrameTimer.h"

namespace lumentide::platform
{
// Hands the framework the display server's events that wait unread in the X library's queue.
//
// The framework reads its connection to the server when the connection's descriptor has data. A
// round trip on that connection made anywhere else (a pointer query, a paint looking for its
// completion) moves every event that came before the reply from the socket into the library's
// queue, where the descriptor no longer tells of them: a click could wait there until some other
// event comes, for good on a window that is still. At every frame this looks at that queue and,
// while events wait there, has the server send the framework's hidden window an empty message, whose
// arrival wakes the framework's reader; the reader reads the whole queue, in order.
//
// One per process, on the message thread; without a display server it does nothing.
class DisplayEventPump final : private FrameTimer
{
public:
    DisplayEventPump();
    ~DisplayEventPump() override;

    // Wakes sent so far.
    int wakesSent() const { return wakes; }
    // Events the library holds that the framework has not read yet.
    static int queuedEvents();

private:
    void timerCallback() override;

    int wakes = 0;
};
} // namespace lumentide::platform
