#include "shell/painting/LaidOutText.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
// Enough for a figure wandering around its level for a while.
constexpr size_t keptLayouts = 16;

juce::GlyphArrangement layOut(const juce::Font& font, const juce::String& text, juce::Rectangle<int> box,
                              juce::Justification justification, bool fitted, int option)
{
    // The framework's own steps for the two calls.
    const auto area = box.toFloat();
    juce::GlyphArrangement glyphs;
    if (fitted)
    {
        glyphs.addFittedText(font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification,
                             option);
    }
    else
    {
        glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, area.getWidth(), option != 0);
        glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                             justification);
    }
    return glyphs;
}

juce::Rectangle<int> inkOf(const juce::GlyphArrangement& glyphs)
{
    // Each glyph's box from ascent to descent, widened for outlines that overhang their advance (a
    // slanted or bold face) and for the edges' smoothing; small fonts are also nudged up or down to
    // sit on whole pixels. Cheaper than the outlines, which the layout does not hold.
    juce::Rectangle<int> ink;
    for (const auto& glyph : glyphs)
        if (!glyph.isWhitespace())
        {
            const auto box = glyph.getBounds(); // as high as the font
            const auto overhang = static_cast<int>(std::ceil(box.getHeight() / 4.0f));
            ink = ink.getUnion(box.getSmallestIntegerContainer().expanded(overhang + 2, 2));
        }
    return ink;
}
} // namespace

bool LaidOutText::Key::operator==(const Key& other) const
{
    return text == other.text && area == other.area && fitted == other.fitted && option == other.option
           && justification == other.justification && font == other.font;
}

const LaidOutText::Layout& LaidOutText::find(Key key)
{
    ++uses;
    const auto found = std::find_if(layouts.begin(), layouts.end(), [&key](const Layout& l) { return l.key == key; });
    if (found != layouts.end())
    {
        found->used = uses;
        return *found;
    }
    auto glyphs = layOut(key.font, key.text, key.area, key.justification, key.fitted, key.option);
    const auto ink = inkOf(glyphs);
    Layout layout{std::move(key), std::move(glyphs), ink, uses};
    if (layouts.size() < keptLayouts)
        return layouts.emplace_back(std::move(layout));
    auto& oldest = *std::min_element(layouts.begin(), layouts.end(),
                                     [](const Layout& a, const Layout& b) { return a.used < b.used; });
    oldest = std::move(layout);
    return oldest;
}

void LaidOutText::draw(juce::Graphics& g, const Key& key)
{
    // The framework draws nothing for these, and skips a box outside the clip.
    if (key.text.isEmpty() || (key.fitted && key.area.isEmpty()) || !g.clipRegionIntersects(key.area))
        return;
    const auto& layout = find(key);
    g.setFont(key.font);
    layout.glyphs.draw(g);
}

void LaidOutText::drawFitted(juce::Graphics& g, const juce::Font& font, const juce::String& text,
                             juce::Rectangle<int> area, juce::Justification justification, int maximumLines)
{
    draw(g, {font, text, area, justification, true, maximumLines});
}

void LaidOutText::drawLine(juce::Graphics& g, const juce::Font& font, const juce::String& text,
                           juce::Rectangle<int> area, juce::Justification justification, bool useEllipses)
{
    draw(g, {font, text, area, justification, false, useEllipses ? 1 : 0});
}

juce::Rectangle<int> LaidOutText::fittedInk(const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                                            juce::Justification justification, int maximumLines)
{
    if (text.isEmpty() || area.isEmpty())
        return {};
    return find({font, text, area, justification, true, maximumLines}).ink;
}

juce::Rectangle<int> LaidOutText::lineInk(const juce::Font& font, const juce::String& text, juce::Rectangle<int> area,
                                          juce::Justification justification, bool useEllipses)
{
    if (text.isEmpty())
        return {};
    return find({font, text, area, justification, false, useEllipses ? 1 : 0}).ink;
}
} // namespace lumentide::ui
