#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::test
{
// Set on a view (which then owns it), it sees every repaint the view asks for: how many and where.
// It passes them on to the window unless told to keep them.
struct RepaintCounter final : juce::CachedComponentImage
{
    explicit RepaintCounter(juce::Component& owner, bool passOn = true) : owner(owner), passOn(passOn) {}

    void paint(juce::Graphics& g) override { owner.paintEntireComponent(g, false); }
    bool invalidateAll() override { return invalidate(owner.getLocalBounds()); }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        ++count;
        areas.add(area);
        return passOn;
    }
    void releaseResources() override {}

    juce::Component& owner;
    bool passOn;
    int count = 0;
    juce::RectangleList<int> areas;
};
} // namespace lumentide::test
