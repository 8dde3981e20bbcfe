#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::test
{
// Set on a view (which owns it), it records every repaint that reaches the view, its own and its
// children's, in the view's coordinates, and lets each through as usual.
struct RepaintRecorder final : juce::CachedComponentImage
{
    static RepaintRecorder& installOn(juce::Component& view)
    {
        auto* recorder = new RepaintRecorder(view);
        view.setCachedComponentImage(recorder);
        return *recorder;
    }

    void paint(juce::Graphics& g) override { view.paintEntireComponent(g, false); }
    bool invalidateAll() override { return dirty.add(view.getLocalBounds()), true; }
    bool invalidate(const juce::Rectangle<int>& area) override { return dirty.add(area), true; }
    void releaseResources() override {}

    juce::int64 dirtyArea() const
    {
        juce::int64 area = 0;
        for (const auto& r : dirty)
            area += static_cast<juce::int64>(r.getWidth()) * r.getHeight();
        return area;
    }

    // What the window would show after painting only the recorded areas over the earlier picture
    // (which, as a snapshot does, starts each area from a clear ground).
    juce::Image repaintedOver(const juce::Image& before) const
    {
        auto image = before.createCopy();
        for (const auto& r : dirty)
            image.clear(r);
        juce::Graphics g(image);
        g.reduceClipRegion(dirty);
        view.paintEntireComponent(g, true);
        return image;
    }

    juce::Component& view;
    juce::RectangleList<int> dirty;

private:
    explicit RepaintRecorder(juce::Component& owner) : view(owner) {}
};
} // namespace lumentide::test
