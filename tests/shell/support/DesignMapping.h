#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace lumentide::test
{
// Where a design point lands in a window of the given size (independent of the player's code).
struct DesignMapping
{
    explicit DesignMapping(juce::Rectangle<int> window)
    {
        scale = std::min(window.getHeight() / 980.0, window.getWidth() / 1680.0);
        offsetX = (window.getWidth() - 1680.0 * scale) / 2.0;
        offsetY = (window.getHeight() - 980.0 * scale) / 2.0;
    }
    juce::Point<int> map(double x, double y) const
    {
        return {(int)std::floor(offsetX + x * scale), (int)std::floor(offsetY + y * scale)};
    }
    juce::Rectangle<int> map(juce::Rectangle<int> r) const
    {
        const auto a = map(r.getX(), r.getY()), b = map(r.getRight(), r.getBottom());
        return {a.x, a.y, b.x - a.x, b.y - a.y};
    }
    double scale = 1.0, offsetX = 0.0, offsetY = 0.0;
};
} // namespace lumentide::test
