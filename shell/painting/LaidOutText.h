#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace lumentide::ui
{
// A text drawn again and again where it stands, laid out once: the glyphs and places the framework's
// drawFittedText or drawText would lay out for it, drawn the same way, so the pixels are the same.
// The framework keeps a cache of its own, but the whole window shares its 128 places and a figure
// that changes at every tick pushes its earlier texts out. This one keeps the last few texts of one
// place, so a figure that comes back to a recent value is not laid out again.
class LaidOutText
{
public:
    // As g.drawFittedText(text, area, justification, maximumLines) in `font` would.
    void drawFitted(juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                    juce::Justification justification, int maximumLines);
    // As g.drawText(text, area, justification, useEllipses) in `font` would.
    void drawLine(juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                  juce::Justification justification, bool useEllipses);

    // Every pixel the text drawn so may touch, with room for the glyphs' overhang and smoothing;
    // empty when it draws nothing.
    juce::Rectangle<int> fittedInk(const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                                   juce::Justification justification, int maximumLines);
    juce::Rectangle<int> lineInk(const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                                 juce::Justification justification, bool useEllipses);

private:
    struct Key
    {
        juce::Font font;
        juce::String text;
        juce::Rectangle<int> area;
        juce::Justification justification{0};
        bool fitted = false;
        int option = 0; // the lines allowed for a fitted text, whether a line ends in an ellipsis

        bool operator==(const Key& other) const;
    };
    struct Layout
    {
        Key key;
        juce::GlyphArrangement glyphs;
        juce::Rectangle<int> ink;
        uint64_t used = 0;
    };

    const Layout& find(Key key);
    void draw(juce::Graphics& g, const Key& key);

    std::vector<Layout> layouts;
    uint64_t uses = 0;
};
} // namespace lumentide::ui
