#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumentide::ui::auraColours
{
// The AURA views' palette.
inline const juce::Colour background(0xff010406);
inline const juce::Colour card(0xff0d151b);
inline const juce::Colour rule(0xff27343c);
inline const juce::Colour dim(0xff848e96);
inline const juce::Colour accent(0xff18d3da);
inline const juce::Colour bright(0xffeff1f3);
inline const juce::Colour amber(0xffee9e14);

// An alpha given as a fraction, stored as the nearest byte.
inline juce::Colour withAlpha(juce::Colour c, double fraction)
{
    return c.withAlpha(static_cast<juce::uint8>(juce::roundToInt(255.0 * juce::jlimit(0.0, 1.0, fraction))));
}

inline juce::Font font(float height, bool bold)
{
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace lumentide::ui::auraColours
