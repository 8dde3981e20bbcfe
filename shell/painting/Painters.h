#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumentide::ui
{
// A rounded card: diagonal gradient from card base (card hover when highlighted) to card shade.
// A fully transparent outline asks for the quiet rule-coloured outline; any other colour marks the
// card as selected.
void drawPanelCard(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour outline,
                   bool highlighted);

// m:ss with unlimited minutes and no hours field; truncates, and treats NaN, infinity and negative
// values as 0.
juce::String formatMinutesSeconds(double seconds);

// One of the sidebar's eight line icons (0 note .. 7 clock); other types draw nothing, but the
// colour is still set on the context.
void drawSidebarIcon(juce::Graphics& g, juce::Rectangle<float> area, int iconType, juce::Colour colour);

// A section caption such as "BROWSE".
void drawSectionCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area);
} // namespace lumentide::ui
