#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace lumentide::ui
{
// Carves a panel's content from the top down: every piece takes at most what is left, so a panel
// squeezed below its design height loses its last rows instead of overlapping them.
class PanelStack
{
public:
    explicit PanelStack(juce::Rectangle<int> area) : rest(area) {}

    int remaining() const { return rest.getHeight(); }
    int width() const { return rest.getWidth(); }
    juce::Rectangle<int> area() const { return rest; }

    juce::Rectangle<int> take(int height) { return rest.removeFromTop(std::min(std::max(0, height), remaining())); }
    void skip(int height) { take(height); }

private:
    juce::Rectangle<int> rest;
};
} // namespace lumentide::ui
