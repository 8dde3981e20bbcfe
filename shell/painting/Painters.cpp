/*
 * Paints cards, sidebar icons and captions straight onto the caller's graphics context, and turns
 * seconds into a time text. The functions keep no state between calls and can be used in any
 * order. The drawing ones set their own colour, and the caption its font, without restoring what
 * was there, so a caller that draws afterwards has to set its own or save the context's state
 * around the call.
 */
#include "shell/painting/Painters.h"

#include "platform/ui/Palette.h"

#include <cmath>

namespace lumentide::ui
{
void drawPanelCard(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour outline,
                   bool highlighted)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setGradientFill(juce::ColourGradient(highlighted ? palette::cardHover() : palette::cardBase(), x, y,
                                           palette::cardShade(), x + w, y + h, false));
    g.fillRoundedRectangle(area, cornerRadius);

    // Only an alpha of exactly 0 counts as quiet; the outline's other channels are then ignored.
    const bool quiet = outline.getAlpha() == 0;
    // withAlpha replaces the alpha instead of multiplying it, so a faint outline colour and a
    // solid one come out equally strong.
    g.setColour(quiet ? palette::rule().withAlpha(209.0f / 255.0f) : outline.withAlpha(158.0f / 255.0f));
    // The half-pixel inset centres the stroke inside the card's edge: a card 20 wide gets an
    // outline 19 wide. The clamps stop a card under one pixel from giving a negative size.
    g.drawRoundedRectangle(x + 0.5f, y + 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), cornerRadius,
                           quiet ? 0.85f : 1.15f);
}

juce::String formatMinutesSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    // Clamp before converting: a huge finite value must not overflow the integer.
    const auto whole = static_cast<long long>(std::min(seconds, 9.0e15));
    // Minutes are never carried into hours: 3725.9 is cut to 3725 and gives "62:05".
    return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
}

namespace
{
void strokeArc(juce::Graphics& g, float cx, float cy, float rx, float ry, float from, float to, float thickness)
{
    juce::Path arc;
    // Angles are radians clockwise from twelve o'clock; the final true starts a new sub-path at
    // the arc's first point.
    arc.addCentredArc(cx, cy, rx, ry, 0.0f, from, to, true);
    g.strokePath(arc, juce::PathStrokeType(thickness));
}
} // namespace

void drawSidebarIcon(juce::Graphics& g, juce::Rectangle<float> area, int iconType, juce::Colour colour)
{
    g.setColour(colour);
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto cx = x + w / 2.0f, cy = y + h / 2.0f;

    switch (iconType)
    {
    case 0: // note
        g.drawLine(cx + 3.0f, y + 2.0f, cx + 3.0f, y + h - 4.0f, 1.5f);
        g.drawLine(cx + 3.0f, y + 2.0f, x + w - 1.0f, y, 1.5f);
        g.fillEllipse(x, y + h - 7.0f, 7.0f, 5.0f);
        break;
    case 1: // disc
        g.drawEllipse(x + 1.0f, y + 1.0f, std::max(0.0f, w - 2.0f), std::max(0.0f, h - 2.0f), 1.4f);
        g.fillEllipse(cx - 2.0f, cy - 2.0f, 4.0f, 4.0f);
        break;
    case 2: // person
        g.drawEllipse(cx - 4.0f, y + 1.0f, 8.0f, 8.0f, 1.3f);
        strokeArc(g, x + 1.0f + (w - 2.0f) / 2.0f, cy + 1.0f + 0.275f * h, (w - 2.0f) / 2.0f, 0.275f * h, 3.3f, 6.1f,
                  1.4f);
        break;
    case 3: // nested arcs
        // All three arcs share one centre, and the width shrinks faster than the height: in a 20
        // by 20 area the radii are 10 by 10, 7.5 by 9 and 5 by 8.
        for (int i = 0; i < 3; ++i)
            strokeArc(g, cx, cy, (w - 5.0f * (float)i) / 2.0f, (h - 2.0f * (float)i) / 2.0f, -1.1f, 1.1f, 1.2f);
        break;
    case 4: // folder
        g.drawRoundedRectangle(x, y + 4.0f, w, std::max(0.0f, h - 4.0f), 2.0f, 1.3f);
        g.drawLine(x + 2.0f, y + 4.0f, cx, y + 4.0f, 1.3f);
        break;
    case 5: // list
        for (int i = 0; i < 3; ++i)
        {
            // The rows sit 3, 8 and 13 below the top whatever the height, while the dot follows
            // the bottom right corner.
            const auto lineY = y + 3.0f + 5.0f * (float)i;
            g.drawLine(x, lineY, x + w - 4.0f, lineY, 1.2f);
        }
        g.fillEllipse(x + w - 4.0f, y + h - 5.0f, 4.0f, 4.0f);
        break;
    case 6: // heart
    {
        juce::Path heart;
        heart.startNewSubPath(cx, y + h - 1.0f);
        // Runs from the bottom tip up the left side to the notch; the next curve mirrors it about
        // cx and ends on the starting point, so the outline meets without being closed.
        heart.cubicTo(x - 2.0f, cy + 1.0f, x + 1.0f, y, cx, cy - 1.0f);
        heart.cubicTo(x + w - 1.0f, y, x + w + 2.0f, cy + 1.0f, cx, y + h - 1.0f);
        g.strokePath(heart, juce::PathStrokeType(1.3f));
        break;
    }
    case 7: // clock
        g.drawEllipse(x + 1.0f, y + 1.0f, std::max(0.0f, w - 2.0f), std::max(0.0f, h - 2.0f), 1.3f);
        g.drawLine(cx, cy, cx, y + 3.0f, 1.3f);
        g.drawLine(cx, cy, x + 3.0f, cy, 1.3f);
        break;
    default:
        break;
    }
}

void drawSectionCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour(palette::textDim().withAlpha(235.0f / 255.0f));
    g.setFont(juce::Font(10.3f, juce::Font::bold));
    // The last argument ends a caption too wide for its area in an ellipsis.
    g.drawText(text, area.toFloat(), juce::Justification::centredLeft, true);
}
} // namespace lumentide::ui
