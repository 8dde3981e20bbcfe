/*
 * Shows four mode cards and keeps the lit one equal to the model's mode. A click passes the card's
 * index to the model, then syncCards() reads the mode back; change messages lead to the same
 * function. That index is at once the position in cards, the model's mode number and the glyph
 * that is drawn, so the three must stay in step. The selector listens from construction to
 * destruction, and the model must outlive it.
 */
#include "shell/transport/ModeSelector.h"

#include "playback/model/TransportModel.h"
#include "resources/LumentideImages.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
ModeSelector::ModeCard::ModeCard(juce::String titleText, juce::String subtitleText, juce::Colour accentColour,
                                 int cardMode, bool logoCard)
    : juce::Button(juce::String()),
      title(std::move(titleText)),
      subtitle(std::move(subtitleText)),
      accent(accentColour),
      mode(cardMode),
      showsLogo(logoCard)
{
    // Toggleable for the radio grouping only: a click must not light the card by itself.
    setToggleable(true);
    setClickingTogglesState(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // If the logo cannot be decoded the image stays null, and paintButton() turns to paintGlyph().
    if (showsLogo)
        logo = juce::ImageCache::getFromMemory(resources::lumentide_logo_png, resources::lumentide_logo_pngSize);
}

void ModeSelector::ModeCard::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    // The face is inset by one pixel so that the border stroke fits inside the component.
    const float w = static_cast<float>(std::max(0, getWidth() - 2));
    const float h = static_cast<float>(std::max(0, getHeight() - 2));
    const juce::Rectangle<float> face(1.0f, 1.0f, w, h);
    const bool on = getToggleState();
    const bool enabled = isEnabled();

    if (on)
    {
        // A radial fade from the centre of the face, reaching zero at h / 2 + 22: for a card 48
        // high, h is 46 and the radius 45. The area filled is larger than the card, but a
        // component's painting is normally clipped to its bounds.
        g.setGradientFill(juce::ColourGradient(accent.withAlpha(0.2f), w / 2.0f + 1.0f, h / 2.0f + 1.0f,
                                               accent.withAlpha(0.0f), w / 2.0f + 1.0f,
                                               h / 2.0f + 1.0f + h / 2.0f + 22.0f, true));
        g.fillRoundedRectangle(-6.0f, -6.0f, w + 14.0f, h + 14.0f, 14.0f);
    }

    // The lit tint is translucent, so the glow painted before it shows through. Pressed wins over
    // hovered, and a disabled card shows neither.
    auto base = on ? accent.withAlpha(0.2f) : palette::cardHover();
    if (enabled && down)
        base = base.darker(0.055f);
    else if (enabled && highlighted)
        base = base.brighter(0.045f);
    g.setColour(base);
    g.fillRoundedRectangle(face, 7.0f);
    if (on)
    {
        g.setColour(accent);
        g.drawRoundedRectangle(face, 7.0f, 1.45f);
    }
    else
    {
        g.setColour(juce::Colour(0xff475259));
        g.drawRoundedRectangle(face, 7.0f, 0.9f);
    }

    // The icon has a column of 46 pixels, or the whole face if that is narrower. A card 48 high
    // gives an icon box of 26 x 28, the size used in the examples for the glyphs below.
    const float bw = std::max(0.0f, std::min(w, 46.0f) - 20.0f);
    const float bh = std::max(0.0f, h - 18.0f);
    const auto iconColour = !enabled ? palette::textDim().withAlpha(0.48f) : on ? accent : juce::Colour(0xff969fa6);
    if (showsLogo && logo.isValid())
        g.drawImage(logo, {11.0f, 10.0f, bw, bh}, juce::RectanglePlacement::centred);
    else
        paintGlyph(g, bw, bh, iconColour);

    const float textX = std::min(w, 46.0f) + 2.0f;
    const float textW = std::max(0.0f, w - std::min(w, 46.0f) - 2.0f);
    const float th = std::max(0.0f, h - 12.0f);
    // The title takes its height first and the subtitle gets what is left: th = 34 gives 18 and
    // 14, th = 16 gives 16 and 0.
    const float titleH = std::min(th, 18.0f);
    g.setColour(!enabled ? palette::textDim().withAlpha(0.55f) : on ? accent : palette::textBright());
    g.setFont(juce::Font(11.8f, juce::Font::bold));
    g.drawText(title, juce::Rectangle<float>(textX, 7.0f, textW, titleH), juce::Justification::centredLeft, true);
    g.setColour(enabled ? palette::textDim() : palette::textDim().withAlpha(0.55f));
    g.setFont(juce::Font(8.8f));
    g.drawText(subtitle, juce::Rectangle<float>(textX, 7.0f + titleH, textW, std::min(th - titleH, 14.0f)),
               juce::Justification::centredLeft, true);
}

// Draws in the card's coordinates, not the icon's: the constants already include the box's corner
// at (11, 10). Sizes are clamped at 0 for small cards.
void ModeSelector::ModeCard::paintGlyph(juce::Graphics& g, float bw, float bh, juce::Colour colour) const
{
    g.setColour(colour);
    switch (mode)
    {
    case 0:
    {
        const float iw = std::max(0.0f, bw - 4.0f), ih = std::max(0.0f, bh - 4.0f);
        // In the 26 x 28 box both centres are 24. The two curves mirror each other about cy, 16
        // pixels apart at their ends and 5 at the middle.
        const float cx = iw / 2.0f + 13.0f, cy = ih / 2.0f + 12.0f;
        juce::Path p;
        p.startNewSubPath(15.0f, cy - 8.0f);
        p.cubicTo(cx - 8.0f, cy - 8.0f, cx - 8.0f, cy - 2.5f, cx, cy - 2.5f);
        p.cubicTo(cx + 8.0f, cy - 2.5f, cx + 8.0f, cy - 8.0f, iw + 11.0f, cy - 8.0f);
        p.startNewSubPath(15.0f, cy + 8.0f);
        p.cubicTo(cx - 8.0f, cy + 8.0f, cx - 8.0f, cy + 2.5f, cx, cy + 2.5f);
        p.cubicTo(cx + 8.0f, cy + 2.5f, cx + 8.0f, cy + 8.0f, iw + 11.0f, cy + 8.0f);
        g.strokePath(p, juce::PathStrokeType(1.55f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        g.drawLine(cx, 14.0f, cx, ih + 10.0f, 1.7f);
        g.fillEllipse(cx - 2.2f, cy - 2.2f, 4.4f, 4.4f);
        g.drawRoundedRectangle(cx - 6.0f, cy - 15.0f, 12.0f, 8.0f, 3.0f, 1.2f);
        break;
    }
    case 1:
    {
        const float iw = std::max(0.0f, bw - 17.0f), ih = std::max(0.0f, bh - 1.0f);
        // tx is the vertical axis of the outline and yb its lower reference line: 24 and 37.5 in
        // the 26 x 28 box.
        const float tx = iw / 2.0f + 19.5f, yb = ih + 10.5f;
        juce::Path p;
        p.startNewSubPath(tx, 11.5f);
        p.cubicTo(22.5f, 14.5f, 22.0f, yb - 12.0f, 26.5f, yb - 8.0f);
        p.lineTo(iw + 12.5f, yb - 8.0f);
        p.cubicTo(iw + 17.0f, yb - 12.0f, iw + 16.5f, 14.5f, tx, 11.5f);
        g.strokePath(p, juce::PathStrokeType(1.65f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        for (const float y : {22.5f, 28.5f, 34.5f})
            g.drawLine(27.5f, y, std::max(0.0f, iw - 16.0f) + 27.5f, y, 1.0f);
        g.drawLine(tx - 3.0f, yb - 19.0f, tx - 3.0f, yb - 10.0f, 1.15f);
        g.drawLine(tx + 3.0f, yb - 19.0f, tx + 3.0f, yb - 10.0f, 1.15f);
        g.fillRoundedRectangle(23.5f, yb - 8.0f, iw - 8.0f, 6.0f, 1.5f);
        break;
    }
    case 2:
    {
        const float rw = std::max(0.0f, bw - 3.0f), rh = std::max(0.0f, bh - 3.0f);
        g.setColour(juce::Colour(0xff060b0f));
        g.fillEllipse(12.5f, 11.5f, rw, rh);
        g.setColour(colour);
        g.drawEllipse(12.5f, 11.5f, rw, rh, 1.7f);
        // Each ring's offset grows by half of what its size loses, here 4.5 against 9, then 8
        // against 16 and 11 against 22. Change both together or the rings lose their common
        // centre.
        g.drawEllipse(17.0f, 16.0f, std::max(0.0f, rw - 9.0f), std::max(0.0f, rh - 9.0f), 0.8f);
        g.drawEllipse(20.5f, 19.5f, std::max(0.0f, rw - 16.0f), std::max(0.0f, rh - 16.0f), 0.8f);
        g.drawEllipse(23.5f, 22.5f, std::max(0.0f, rw - 22.0f), std::max(0.0f, rh - 22.0f), 0.7f);
        // Centres a 14-pixel label: with rw = 23 and rh = 25 both lx and ly are 17. The dot's 5.3
        // is likewise (14 - 3.4) / 2.
        const float lx = (rw - 14.0f) / 2.0f + 12.5f, ly = (rh - 14.0f) / 2.0f + 11.5f;
        g.setColour(colour.withAlpha(0.28f));
        g.fillEllipse(lx, ly, 14.0f, 14.0f);
        g.setColour(colour);
        g.drawEllipse(lx, ly, 14.0f, 14.0f, 1.2f);
        g.fillEllipse(lx + 5.3f, ly + 5.3f, 3.4f, 3.4f);
        juce::Path arc;
        // JUCE measures these angles in radians clockwise from the top, so the arc runs from the
        // upper left to just past the top.
        arc.addCentredArc(rw / 2.0f + 12.5f, rh / 2.0f + 11.5f, 0.4f * rw, 0.4f * rh, 0.0f, -0.92f, 0.28f, true);
        g.strokePath(arc, juce::PathStrokeType(1.35f));
        break;
    }
    default:
        break; // AURA shows its logo, or nothing
    }
}

ModeSelector::ModeSelector(TransportModel& transport) : model(transport)
{
    model.addChangeListener(this);
    // The three arrays are read with the same index and need an entry for each card.
    const char* titles[] = {"DIRECT", "TUBE", "VINYL", "AURA"};
    const char* subtitles[] = {"Exclusive Path", "Living Valve", "Reference Phono", "Room Correction"};
    const juce::Colour accents[] = {juce::Colour(0xffa3abb1), palette::amber(), palette::amber(), palette::accent()};
    for (int i = 0; i < 4; ++i)
    {
        auto& card = cards[static_cast<size_t>(i)];
        card = std::make_unique<ModeCard>(titles[i], subtitles[i], accents[i], i, i == 3);
        addAndMakeVisible(*card);
        // Buttons with the same parent and group id exclude each other, so lighting one card puts
        // out the others.
        card->setRadioGroupId(1, juce::dontSendNotification);
        card->onClick = [this, i]
        {
            model.setPlaybackMode(i);
            syncCards(); // the model may have kept its old mode, and says so with no message
        };
    }
    // The model reports changes, not its present mode, so the first state has to be fetched.
    syncCards();
}

ModeSelector::~ModeSelector() { model.removeChangeListener(this); }

void ModeSelector::syncCards()
{
    const int current = model.playbackMode();
    // A notification would count as a click and send the mode back to the model. A mode outside 0
    // to 3 leaves every card unlit.
    for (int i = 0; i < 4; ++i)
        cards[static_cast<size_t>(i)]->setToggleState(current == i, juce::dontSendNotification);
}

void ModeSelector::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // A card whose lit state changes repaints itself; nothing else on a card follows the model.
    syncCards();
}

void ModeSelector::resized()
{
    // The row grows to at most 1040 x 48 and is centred in what is left over.
    const int cw = std::min(getWidth(), 1040);
    const int ch = std::min(getHeight(), 48);
    int x = (getWidth() - cw) / 2;
    const int y = (getHeight() - ch) / 2;
    int remaining = cw;
    for (int i = 0; i < 3; ++i)
    {
        // Three gaps of 10 are set aside before dividing by four. At 1040 the first three cards
        // get 252 each, and the last takes the remaining 254, so the rounding loss leaves no hole
        // at the right edge.
        const int e = std::min(remaining, (cw - 30) / 4);
        cards[static_cast<size_t>(i)]->setBounds(x, y, e, ch);
        remaining -= e;
        const int gap = std::min(remaining, 10);
        x += e + gap;
        remaining -= gap;
    }
    cards[3]->setBounds(x, y, remaining, ch);
}
} // namespace lumentide::ui
