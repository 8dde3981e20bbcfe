/*
 * Moves one component listener from window to window and calls the owner back after each move.
 */
#include "platform/ui/WindowFollower.h"

#include <utility>

namespace lumentide::platform
{
WindowFollower::WindowFollower(std::function<void()> onPeerChange) : peerMayHaveChanged(std::move(onPeerChange)) {}

WindowFollower::~WindowFollower()
{
    if (followed != nullptr)
        followed->removeComponentListener(this);
}

void WindowFollower::follow(juce::Component* window)
{
    if (followed == window)
        return;
    if (followed != nullptr)
        followed->removeComponentListener(this);
    followed = window;
    if (followed != nullptr)
        followed->addComponentListener(this);
    // Comes last, so the owner's callback already finds the new window, or none, in window().
    peerMayHaveChanged();
}
} // namespace lumentide::platform
