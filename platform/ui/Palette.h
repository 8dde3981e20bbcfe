#pragma once

#include <juce_graphics/juce_graphics.h>

// The one dark look every view shares. Translucent variants are made with withAlpha().
namespace lumentide::ui::palette
{
inline juce::Colour background() { return juce::Colour(0xff010406); }   // window, pages, letter-box bars
inline juce::Colour topBarGround() { return juce::Colour(0xff05090c); } // top bar and status bar
inline juce::Colour cardBase() { return juce::Colour(0xff080e12); }     // card gradient start, lists
inline juce::Colour cardHover() { return juce::Colour(0xff0d151b); }    // highlighted card start, editors
inline juce::Colour cardShade() { return juce::Colour(0xff05080a); }    // card gradient end
inline juce::Colour rule() { return juce::Colour(0xff27343c); }         // rules, separators, quiet outlines
inline juce::Colour textDim() { return juce::Colour(0xff848e96); }      // secondary text, inactive pages
inline juce::Colour textBright() { return juce::Colour(0xffeff1f3); }   // primary text, titles
inline juce::Colour accent() { return juce::Colour(0xff18d3da); }       // teal: active, selected, values
inline juce::Colour amber() { return juce::Colour(0xffee9e14); }        // reference items, attention
} // namespace lumentide::ui::palette
