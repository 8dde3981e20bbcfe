/*
 * Holds the shared drawing steps, with colours drawn from the AURA palette. The take functions
 * carve a layout strip by strip: each shrinks the area it is given and returns the strip, so the
 * order of calls decides the layout. The drawing functions set their own colour before each fill
 * or outline and leave the last one set in the graphics context.
 */
#include "aura/panel/AuraPaint.h"

#include "aura/panel/AuraColours.h"

#include <algorithm>

namespace lumentide::ui::auraPaint
{
namespace palette = auraColours;

juce::Colour brighter(float k) { return palette::background.brighter(k); }

// The limit keeps a layout valid when space runs out: 30 asked of a height of 20 returns 20 and
// leaves an empty area for the calls that follow.
Area takeTop(Area& area, float height) { return area.removeFromTop(std::clamp(height, 0.0f, area.getHeight())); }
Area takeBottom(Area& area, float height) { return area.removeFromBottom(std::clamp(height, 0.0f, area.getHeight())); }
Area takeLeft(Area& area, float width) { return area.removeFromLeft(std::clamp(width, 0.0f, area.getWidth())); }
Area takeRight(Area& area, float width) { return area.removeFromRight(std::clamp(width, 0.0f, area.getWidth())); }

void text(juce::Graphics& g, const juce::String& s, Area cell, float size, bool bold, juce::Colour colour,
          juce::Justification j, int maxLines)
{
    // The size is checked after rounding to whole pixels, so a cell 0.4 high draws nothing.
    const auto r = cell.toNearestInt();
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return;
    g.setColour(colour);
    g.setFont(palette::font(size, bold));
    g.drawFittedText(s, r, j, maxLines);
}

void box(juce::Graphics& g, Area r, juce::Colour fill, float corner, double outlineAlpha)
{
    g.setColour(fill);
    g.fillRoundedRectangle(r, corner);
    if (outlineAlpha > 0.0)
    {
        g.setColour(palette::withAlpha(palette::rule, outlineAlpha));
        g.drawRoundedRectangle(r, corner, 1.0f);
    }
}

void levelBar(juce::Graphics& g, Area r, double value, juce::Colour track, juce::Colour fill, float corner)
{
    g.setColour(track);
    g.fillRoundedRectangle(r, corner);
    const double v = std::clamp(value, 0.0, 1.0);
    if (v > 0.001)
    {
        g.setColour(fill);
        // The track is drawn full width beneath; a value of 0.25 on a 200 px bar fills 50 px.
        g.fillRoundedRectangle(r.withWidth(r.getWidth() * static_cast<float>(v)), corner);
    }
}

void meterBar(juce::Graphics& g, Area r, double value, juce::Colour track, juce::Colour fill, float corner)
{
    levelBar(g, r, value, track, fill, corner);
    // Drawn last, so the fill cannot cover the outline.
    g.setColour(palette::withAlpha(palette::rule, 0.72));
    g.drawRoundedRectangle(r, corner, 0.8f);
}

void styleAuraButton(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, palette::card);
    // The cast picks the overload that takes alpha as a byte; a float would be read as a fraction
    // from 0 to 1.
    button.setColour(juce::TextButton::buttonOnColourId, palette::accent.withAlpha(static_cast<juce::uint8>(0x3d)));
    button.setColour(juce::TextButton::textColourOffId, palette::bright);
    button.setColour(juce::TextButton::textColourOnId, palette::accent);
}
} // namespace lumentide::ui::auraPaint
