#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumentide::ui
{
// Every view is laid out on this fixed canvas; only the host's transform scales it to the window.
inline constexpr int designWidth = 1680;
inline constexpr int designHeight = 980;

// The design's uniform scale for a client area of w x h (never below 0.01).
float designScaleFor(int w, int h);

// The design scaled uniformly into a w x h client area and centred, the spare room split evenly
// between the two letter-box bars.
juce::AffineTransform designTransformFor(int w, int h);
// The whole pixels inside `area` with one to spare on each side, whatever a scale rounds.
juce::Rectangle<int> pixelsWellInside(juce::Rectangle<float> area);

// The main window's first size from the main display's user area: 92 % by 90 %, clamped to
// 900..1680 by 600..980. No display at all gives the full design size.
juce::Point<int> firstWindowSize(const juce::Rectangle<int>* userArea);
} // namespace lumentide::ui
