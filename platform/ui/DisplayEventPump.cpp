// Built with the framework's X declarations (see this folder's CMakeLists.txt).
#include "platform/ui/DisplayEventPump.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// The framework's hidden window: its reader skips whatever is sent to it.
extern ::Window juce_messageWindowHandle;
} // namespace juce

namespace lumentide::platform
{
namespace
{
// Every frame the framework paints at (it falls back to 100 a second).
constexpr int checkEveryMs = 10;

::Display* frameworkDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}
} // namespace

DisplayEventPump::DisplayEventPump() { startTimer(checkEveryMs); }

DisplayEventPump::~DisplayEventPump() { stopTimer(); }

int DisplayEventPump::queuedEvents()
{
    auto* display = frameworkDisplay();
    if (display == nullptr)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Only what the library already holds: reading the socket here would strand more.
    return XEventsQueued(display, QueuedAlready);
}

void DisplayEventPump::timerCallback()
{
    auto* display = frameworkDisplay();
    if (display == nullptr || juce::juce_messageWindowHandle == 0 || queuedEvents() == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.message_type = XA_WM_NAME; // any atom: nobody reads it
    wake.xclient.format = 32;
    // No event mask: the server sends it to the window's own client, the framework.
    XSendEvent(display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    XFlush(display);
    ++wakes;
}
} // namespace lumentide::platform
