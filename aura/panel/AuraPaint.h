#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui::auraPaint
{
// Drawing steps the AURA views and popups share. Message thread.
using Area = juce::Rectangle<float>;

// The background lightened by k.
juce::Colour brighter(float k);

// Takes a strip off one side, never more than what remains (and never a negative size).
Area takeTop(Area& area, float height);
Area takeBottom(Area& area, float height);
Area takeLeft(Area& area, float width);
Area takeRight(Area& area, float width);

// Text fitted into a cell of at least one pixel, in the given number of lines at most.
void text(juce::Graphics& g, const juce::String& s, Area cell, float size, bool bold, juce::Colour colour,
          juce::Justification j = juce::Justification::centredLeft, int maxLines = 1);

// A rounded rectangle filled, then outlined 1 px in the rule colour at the given alpha (none at 0).
void box(juce::Graphics& g, Area r, juce::Colour fill, float corner, double outlineAlpha);

// A bar on a track: its left part (width x value clamped to 0..1, when above 0.001) in the fill colour.
void levelBar(juce::Graphics& g, Area r, double value, juce::Colour track, juce::Colour fill, float corner);
// A level bar outlined 0.8 px in the rule colour at alpha 0.72.
void meterBar(juce::Graphics& g, Area r, double value, juce::Colour track, juce::Colour fill, float corner);

// The look of every AURA button.
void styleAuraButton(juce::TextButton& button);
} // namespace lumentide::ui::auraPaint
