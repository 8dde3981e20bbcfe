#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace lumentide::test
{
// Renders a component (and its children) at scale 1 into an image, with the stable font face.
juce::Image renderComponent(juce::Component& component);

// Passes when every channel of the pixel lies within the tolerance of the expected opaque colour.
::testing::AssertionResult pixelNear(const juce::Image& image, int x, int y, juce::uint32 expectedArgb,
                                     int tolerance = 6);

// Number of pixels in the area whose colour reads as the teal accent (anti-aliased text included).
int countAccentPixels(const juce::Image& image, juce::Rectangle<int> area);

// Number of pixels at which two images of one size differ (-1 when their sizes differ).
int differingPixels(const juce::Image& a, const juce::Image& b);

// The first child (at any depth) that is a text button with this caption.
juce::TextButton* findTextButton(juce::Component& parent, const juce::String& caption);
} // namespace lumentide::test
