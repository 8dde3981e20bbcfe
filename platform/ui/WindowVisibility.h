#pragma once

#include "platform/ui/WindowFollower.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lumentide::platform
{
// Whether a top-level window can be seen at all: mapped, not minimised and not wholly covered by other
// windows. The framework keeps painting a window that nobody can see (it hears of minimising only
// through a move or resize), so this watches the window over a connection of its own to the display
// server and tells the message thread when that changes. Message thread only.
class WindowVisibility final
{
public:
    WindowVisibility();
    ~WindowVisibility();
    WindowVisibility(const WindowVisibility&) = delete;
    WindowVisibility& operator=(const WindowVisibility&) = delete;

    // Watches the window of this component's peer, whichever peer it has at the time; nullptr lets go.
    // A component without a peer, a window that went, or a display server that cannot be reached
    // counts as seen.
    void follow(juce::Component* window);

    bool isHidden() const { return hidden; }

    // Called on the message thread whenever isHidden() changes.
    std::function<void(bool hidden)> onChange;

private:
    struct Connection;
    void watchPeer();
    void readEvents();
    void update(bool nowHidden);

    std::unique_ptr<Connection> connection;
    WindowFollower window{[this] { watchPeer(); }};
    bool hidden = false;
};
} // namespace lumentide::platform
