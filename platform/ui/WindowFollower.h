#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumentide::platform
{
// Follows one top-level component for an owner that works with the component's peer. A peer may be
// deleted without a word to the component's listeners and a new one built, even at the same address,
// so the owner is told whenever the peer may have changed and looks again. A component that is
// deleted is let go. Message thread only.
class WindowFollower final : private juce::ComponentListener
{
public:
    explicit WindowFollower(std::function<void()> peerMayHaveChanged);
    ~WindowFollower() override;
    WindowFollower(const WindowFollower&) = delete;
    WindowFollower& operator=(const WindowFollower&) = delete;

    // Follows this component (nullptr lets go) and tells the owner, unless it already follows it.
    void follow(juce::Component* window);

    juce::Component* window() const { return followed; }
    juce::ComponentPeer* peer() const { return followed != nullptr ? followed->getPeer() : nullptr; }

private:
    void componentParentHierarchyChanged(juce::Component&) override { peerMayHaveChanged(); }
    void componentBeingDeleted(juce::Component&) override { follow(nullptr); }

    std::function<void()> peerMayHaveChanged;
    juce::Component* followed = nullptr;
};
} // namespace lumentide::platform
