/*
 * Draws the room twin from the layout, figures and ring values that the view computes, without
 * changing any of its state. The order of drawing matters because later shapes cover earlier ones:
 * background and grid first, then figures, rings, sound paths, speakers, listener and markers, and
 * the legend last. The helpers each draw one part from the same geometry, so that everything lines
 * up at any panel size.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/panel/AuraColours.h"

#include <algorithm>

namespace lumentide::ui
{
using Twin = AuraWorkspace::RoomTwinView;
namespace palette = auraColours;

namespace
{
// Cells that round to no width or height are skipped, so callers can pass the shrunken areas of a
// tiny panel without checking them.
void fittedText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification j,
                int lines = 1)
{
    const auto cell = area.toNearestInt();
    if (cell.getWidth() > 0 && cell.getHeight() > 0)
        g.drawFittedText(text, cell, j, lines);
}

// Draws the four figure cells side by side across the strip. A room 374 wide leaves 362 after the
// margins, so each cell gets 90.5; x starts at 19, which is the room's left edge at 13 plus a
// margin of 6.
void paintFigures(juce::Graphics& g, const Twin& twin, const Twin::Geometry& geo)
{
    const float total = std::max(0.0f, geo.room.getWidth() - 12.0f);
    const float height = std::max(0.0f, geo.strip.getHeight() - 6.0f);
    const float quarter = total / 4.0f;
    float x = 19.0f;
    const float end = 19.0f + total;
    for (const auto& cell : twin.figureCells())
    {
        // The remaining space caps the width, so rounding in the running x cannot push the last
        // cell past the end.
        const float width = std::max(0.0f, std::min(quarter, end - x));
        const juce::Rectangle<float> area(x, geo.strip.getY() + 3.0f, width, height);
        x += width;
        // The inset is at most half the width, so a very narrow cell closes on its own centre
        // instead of shifting sideways.
        const auto box = area.reduced(std::min(3.0f, width / 2.0f), 0.0f);
        // The cast picks the overload that takes alpha as 0..255, here about 0.92; the other takes
        // a float from 0 to 1, and a plain int would be ambiguous between them.
        g.setColour(juce::Colour(0xff071b23).withAlpha(static_cast<juce::uint8>(0xeb)));
        g.fillRoundedRectangle(box, 4.0f);
        g.setColour(palette::rule.withAlpha(static_cast<juce::uint8>(0xcc)));
        g.drawRoundedRectangle(box, 4.0f, 0.8f);
        auto inner = juce::Rectangle<float>(area.getX() + 9.0f, area.getY() + 2.0f,
                                            std::max(0.0f, area.getWidth() - 12.0f), std::max(0.0f, height - 2.0f));
        g.setColour(palette::dim);
        g.setFont(palette::font(6.8f, true));
        // Taking the title off the top shrinks the inner area, so the value below gets what
        // remains: in a full strip, 9 of 22 pixels go to the title and 13 to the value.
        fittedText(g, cell.title, inner.removeFromTop(std::min(inner.getHeight(), 9.0f)),
                   juce::Justification::centredLeft);
        g.setColour(cell.colour);
        g.setFont(palette::font(8.3f, true));
        fittedText(g, cell.value, inner, juce::Justification::centredLeft);
    }
}

// The cabinet is centred on the given point, 22 pixels up and down, and the label starts 3 pixels
// below it. These sizes are fixed and do not scale with the plan.
void paintSpeaker(juce::Graphics& g, juce::Point<float> s, const juce::String& label)
{
    const auto amber = palette::amber.withAlpha(static_cast<juce::uint8>(0xe6));
    g.setColour(juce::Colour(0xff0a222b));
    g.fillRoundedRectangle(s.x - 15.0f, s.y - 22.0f, 30.0f, 44.0f, 4.0f);
    g.setColour(amber);
    g.drawRoundedRectangle(s.x - 15.0f, s.y - 22.0f, 30.0f, 44.0f, 4.0f, 1.1f);
    g.drawEllipse(s.x - 8.0f, s.y - 9.0f, 16.0f, 16.0f, 1.2f);
    g.drawEllipse(s.x - 4.0f, s.y + 9.0f, 8.0f, 8.0f, 1.0f);
    g.setColour(palette::bright);
    g.setFont(palette::font(8.0f, true));
    fittedText(g, label, {s.x - 36.0f, s.y + 25.0f, 72.0f, 14.0f}, juce::Justification::centred);
}

void paintLegend(juce::Graphics& g, const Twin& twin, const Twin::Geometry& geo)
{
    const float width = std::max(0.0f, geo.room.getWidth() - 12.0f);
    // The key row takes up to 25 pixels of the band and the note gets the rest: a full band of 45
    // leaves the note 18 after its margins. When the panel is low, the note disappears first.
    const float top = std::min(geo.bandHeight, 25.0f);
    const juce::Rectangle<float> box(19.0f, geo.bandTop + 2.0f, width, std::max(0.0f, top - 4.0f));
    g.setColour(juce::Colour(0xff071820).withAlpha(static_cast<juce::uint8>(0xf5)));
    g.fillRoundedRectangle(box, 4.0f);
    g.setColour(palette::rule.withAlpha(static_cast<juce::uint8>(0xb8)));
    g.drawRoundedRectangle(box, 4.0f, 0.8f);

    const juce::Rectangle<float> row(box.getX() + 7.0f, box.getY() + 1.0f, std::max(0.0f, box.getWidth() - 14.0f),
                                     std::max(0.0f, box.getHeight() - 2.0f));
    const float slot = row.getWidth() / 3.0f;
    const float dashes[] = {3.5f, 3.5f};
    const float dots[] = {2.4f, 3.6f};
    struct Entry
    {
        juce::String text;
        juce::Colour colour;
        // Null means a solid line; otherwise it points to a dash and gap pair in the arrays above,
        // which outlive the entries.
        const float* pattern;
    };
    const Entry entries[] = {
        {"DIRECT SOUND", palette::accent, nullptr},
        {"ROOM EVIDENCE", palette::amber, dashes},
        {twin.liveField ? "LIVE CORRECTION FIELD" : "MEASURED FIELD",
         palette::accent.withAlpha(static_cast<juce::uint8>(0xb8)), dots},
    };
    g.setFont(palette::font(7.4f, true));
    for (int i = 0; i < 3; ++i)
    {
        const auto& e = entries[i];
        auto cell =
            juce::Rectangle<float>(row.getX() + slot * static_cast<float>(i), row.getY(), slot, row.getHeight());
        // The sample line shrinks with a narrow cell, and the text then starts 4 pixels after it,
        // or is skipped when no room is left.
        const float stroke = std::min(42.0f, cell.getWidth());
        const juce::Line<float> line(cell.getX(), cell.getCentreY(), cell.getX() + stroke, cell.getCentreY());
        g.setColour(e.colour);
        if (e.pattern == nullptr)
            g.drawLine(line, 1.2f);
        else
            g.drawDashedLine(line, e.pattern, 2, 1.2f);
        cell.removeFromLeft(std::min(cell.getWidth(), stroke + 4.0f));
        fittedText(g, e.text, cell, juce::Justification::centredLeft);
    }

    g.setColour(palette::dim);
    g.setFont(palette::font(6.6f, false));
    fittedText(g,
               "Direct geometry uses paired 5-pass timing consensus; reflections stay separate as boundary "
               "evidence. Unresolved timing never moves the listener or alters FIR.",
               {21.0f, geo.bandTop + top + 1.0f, std::max(0.0f, geo.room.getWidth() - 16.0f),
                std::max(0.0f, geo.bandHeight - top - 2.0f)},
               juce::Justification::centred);
}
} // namespace

void Twin::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // The layout is worked out anew from the current size at each paint, so a resize needs no
    // stored rectangles to be updated.
    const auto geo = geometryFor(w, h);
    g.setColour(juce::Colour(0xff06141b));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);

    const juce::Rectangle<float> header(8.0f, 0.0f, std::max(0.0f, w - 16.0f), geo.headerHeight);
    g.setColour(palette::accent);
    g.setFont(palette::font(10.0f, true));
    fittedText(g, "TOP-DOWN ACOUSTIC ROOM TWIN", header, juce::Justification::centredLeft);
    g.setColour(palette::dim);
    g.setFont(palette::font(8.2f, false));
    fittedText(g, liveField ? "LIVE ACOUSTIC FIELD" : "MEASURED ACOUSTIC EVIDENCE", header,
               juce::Justification::centredRight);

    const auto& room = geo.room;
    g.setColour(palette::withAlpha(palette::accent, 0.055));
    g.fillRoundedRectangle(room, 6.0f);
    g.setColour(palette::withAlpha(palette::accent, 0.72));
    g.drawRoundedRectangle(room, 6.0f, 1.2f);

    g.setColour(palette::withAlpha(palette::accent, 0.06));
    // The grid starts at 13, the room's left edge, and has a line every 28 pixels.
    for (float x = 13.0f; x < room.getRight(); x += 28.0f)
        g.fillRect(x, room.getY(), 1.0f, room.getHeight());
    for (float y = std::trunc(room.getY()); y < room.getBottom(); y += 28.0f)
        g.fillRect(room.getX(), y, room.getWidth(), 1.0f);

    paintFigures(g, *this, geo);

    // The speakers stand at fixed fractions, mirrored about the middle of the plan; only the
    // listener's place comes from the view's own values.
    const auto left = geo.at(0.27f, 0.2f), right = geo.at(0.73f, 0.2f), listener = geo.at(listenerX, listenerY);
    if (ringsShown())
        for (int i = 0; i < 5; ++i)
        {
            // Each ring is an ellipse twice as wide as it is high: a radius of 34 gives 68 by 34,
            // centred on the listener.
            const float r = ringRadius(i);
            g.setColour(palette::accent.withAlpha(ringOpacity(i)));
            g.drawEllipse(listener.x - r, listener.y - r / 2.0f, 2.0f * r, r, 1.2f);
        }

    g.setColour(palette::accent.withAlpha(static_cast<juce::uint8>(0x73)));
    // Both paths run centre to centre; the speakers and the listener are drawn afterwards and
    // cover the ends.
    g.drawLine({left, listener}, 1.3f);
    g.drawLine({right, listener}, 1.3f);

    g.setColour(palette::amber.withAlpha(static_cast<juce::uint8>(0xd9)));
    g.setFont(palette::font(7.2f, true));
    // The label sits from 43 to 30 pixels above the speaker's centre, clear of the cabinet, whose
    // top is at 22.
    for (const auto& [speaker, influence, side] :
         {std::tuple{left, leftBoundaryInfluence, "L"}, std::tuple{right, rightBoundaryInfluence, "R"}})
    {
        const auto text = boundaryText(side, influence);
        if (text.isNotEmpty())
            g.drawFittedText(
                text,
                juce::Rectangle<int>(static_cast<int>(speaker.x - 72.0f), static_cast<int>(speaker.y - 43.0f), 144, 13),
                juce::Justification::centred, 1);
    }

    paintSpeaker(g, left, "FRONT L");
    paintSpeaker(g, right, "FRONT R");

    // The filled dot covers the point where the two sound paths meet, and the outline around it
    // leaves a gap of about 5 pixels.
    g.setColour(palette::bright);
    g.fillEllipse(listener.x - 7.0f, listener.y - 7.0f, 14.0f, 14.0f);
    g.setColour(palette::accent);
    g.drawEllipse(listener.x - 12.0f, listener.y - 12.0f, 24.0f, 24.0f, 1.8f);
    g.setColour(palette::bright);
    g.setFont(palette::font(8.5f, true));
    g.drawFittedText(
        "LISTENING POSITION",
        juce::Rectangle<int>(static_cast<int>(listener.x - 70.0f), static_cast<int>(listener.y + 16.0f), 140, 16),
        juce::Justification::centred, 1);

    g.setFont(palette::font(8.0f, true));
    for (const auto& m : markers)
    {
        // A marker's place and size are fractions of the plan, and its place is its centre: in a
        // plan 366 wide, a width of 0.1 gives 36.6 pixels.
        const float mw = m.width * geo.plan.getWidth(), mh = m.height * geo.plan.getHeight();
        const auto centre = geo.at(m.x, m.y);
        const juce::Rectangle<float> box(centre.x - mw / 2.0f, centre.y - mh / 2.0f, std::max(0.0f, mw),
                                         std::max(0.0f, mh));
        // Stronger evidence is drawn more solidly: strength 0.5 gives the fill an alpha of 0.135
        // and the outline 0.65. The clamp keeps an out-of-range strength within valid alpha.
        g.setColour(palette::amber.withAlpha(std::clamp(0.07f + 0.13f * m.strength, 0.0f, 1.0f)));
        g.fillRoundedRectangle(box, 5.0f);
        const auto line = palette::amber.withAlpha(std::clamp(0.45f + 0.4f * m.strength, 0.0f, 1.0f));
        g.setColour(line);
        g.drawRoundedRectangle(box, 5.0f, 1.1f);
        // The label needs more than the 4 pixel margin on each side, so a marker 8 pixels wide or
        // high is drawn without text.
        auto inner = box.toNearestInt().reduced(4);
        inner.setSize(std::max(0, inner.getWidth()), std::max(0, inner.getHeight()));
        if (!inner.isEmpty())
            g.drawFittedText(m.label, inner, juce::Justification::centred, 2);
    }

    // Drawn last, so its nearly opaque key row covers any marker that reaches down into the band.
    paintLegend(g, *this, geo);
}
} // namespace lumentide::ui
