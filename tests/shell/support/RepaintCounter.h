#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::test
{
// Set on a view (which then owns it), it sees every repaint that reaches the view, its own and its
// children's, in the view's coordinates: how many and where. It passes them on to the window unless
// told to keep them.
struct RepaintCounter final : juce::CachedComponentImage
{
    explicit RepaintCounter(juce::Component& owner, bool passOn = true) : owner(owner), passOn(passOn) {}

    static RepaintCounter& installOn(juce::Component& view)
    {
        auto* counter = new RepaintCounter(view);
        view.setCachedComponentImage(counter);
        return *counter;
    }

    void paint(juce::Graphics& g) override { owner.paintEntireComponent(g, false); }
    bool invalidateAll() override { return invalidate(owner.getLocalBounds()); }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        ++count;
        areas.add(area);
        return passOn;
    }
    void releaseResources() override {}

    juce::int64 area() const
    {
        juce::int64 total = 0;
        for (const auto& r : areas)
            total += static_cast<juce::int64>(r.getWidth()) * r.getHeight();
        return total;
    }

    // What the window would show after painting only the repainted areas over the earlier picture
    // (which, as a snapshot does, starts each area from a clear ground).
    juce::Image repaintedOver(const juce::Image& before) const
    {
        auto image = before.createCopy();
        for (const auto& r : areas)
            image.clear(r);
        juce::Graphics g(image);
        g.reduceClipRegion(areas);
        owner.paintEntireComponent(g, true);
        return image;
    }

    juce::Component& owner;
    bool passOn;
    int count = 0;
    juce::RectangleList<int> areas;
};
} // namespace lumentide::test
