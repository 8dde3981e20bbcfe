#include "shell/transport/ArtworkCard.h"

#include "playback/model/TransportModel.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
ArtworkCard::ArtworkCard(TransportModel& transport) : model(transport) {}

ArtworkCard::~ArtworkCard() { onClick = nullptr; }

void ArtworkCard::mouseUp(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

// A model value that paint() starts to use must be added here, or its change will not cause a
// repaint. Images compare by their shared pixel data, so pixels altered in place do not count as a
// change.
ArtworkCard::Shown ArtworkCard::shown() const { return {model.artwork, model.getTitle(), model.showsTrack()}; }

void ArtworkCard::refresh()
{
    if (drawn.differs(shown()))
        repaint();
}

void ArtworkCard::paint(juce::Graphics& g)
{
    drawn.painted(g, *this, shown());
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    // The picture is inset by 8 pixels on each side; a card smaller than 16 gets size 0, not a
    // negative one.
    const float iw = std::max(0.0f, w - 16.0f);
    const float ih = std::max(0.0f, h - 16.0f);

    g.setColour(palette::cardHover());
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 9.0f);
    g.setColour(palette::rule());
    g.drawRoundedRectangle(0.0f, 0.0f, w, h, 9.0f, 1.0f);

    const auto image = model.artwork;
    if (!image.isValid())
    {
        paintPlaceholder(g, iw, ih);
        return;
    }

    const juce::Rectangle<float> picture(8.0f, 8.0f, iw, ih);
    {
        // The rounded clip must end with this block, before the band and the badge are drawn.
        // fillDestination keeps the cover's proportions and lets the clip cut off the excess.
        juce::Graphics::ScopedSaveState state(g);
        juce::Path clip;
        clip.addRoundedRectangle(picture, 6.0f);
        g.reduceClipRegion(clip);
        g.drawImage(image, picture, juce::RectanglePlacement::fillDestination);
    }

    const float band = std::min(ih, 34.0f);
    g.setColour(juce::Colours::black.withAlpha(0.42f));
    g.fillRect(8.0f, 8.0f + ih - band, iw, band);

    g.setColour(juce::Colours::white.withAlpha(0.92f));
    g.setFont(juce::Font(10.5f, juce::Font::bold));
    g.drawFittedText(
        model.getTitle(),
        juce::Rectangle<int>(18, static_cast<int>(ih - band - 22.0f), static_cast<int>(std::max(0.0f, iw - 20.0f)), 26),
        juce::Justification::centredLeft, 1);

    // The badge ends at w - 8, flush with the picture: at a width of 200 it spans 122 to 192.
    const juce::Rectangle<float> badge(w - 78.0f, 10.0f, 70.0f, 22.0f);
    g.setColour(palette::background().withAlpha(0.76f));
    g.fillRoundedRectangle(badge, 6.0f);
    g.setColour(palette::accent().withAlpha(0.82f));
    g.drawRoundedRectangle(badge, 6.0f, 0.9f);
    g.setFont(juce::Font(8.5f, juce::Font::bold));
    g.drawText("TRACKS", badge.toNearestInt(), juce::Justification::centred, true);
}

void ArtworkCard::paintPlaceholder(juce::Graphics& g, float iw, float ih)
{
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff060d16), iw / 2.0f + 8.0f, 8.0f, juce::Colour(0xff0f232b),
                                           iw / 2.0f + 8.0f, ih + 8.0f, false));
    g.fillRoundedRectangle(8.0f, 8.0f, iw, ih, 6.0f);

    const float d = 0.17f * iw;
    g.setColour(juce::Colour(0xffe8d5a4));
    g.fillEllipse(iw + 8.0f - 1.9f * d, 8.0f + 0.75f * d, d, d);

    juce::Path ridge;
    ridge.startNewSubPath(8.0f, ih + 8.0f);
    // i % 3 repeats three heights: with ih = 100 the points lie at 90, 79 and 68, above a base at
    // 108.
    for (int i = 0; i <= 8; ++i)
        ridge.lineTo(8.0f + static_cast<float>(i) * iw / 8.0f, ih - 10.0f - static_cast<float>(i % 3) * 0.11f * ih);
    ridge.lineTo(iw + 8.0f, ih + 8.0f);
    ridge.closeSubPath();
    g.setColour(palette::background());
    g.fillPath(ridge);

    const int innerHeight = static_cast<int>(ih);
    // The text shrinks before it moves out of the picture: ih = 100 gives c = 24 and y = 72, while
    // ih = 30 gives c = 6 and y = 20.
    const int c = std::min(std::max(0, innerHeight - 24), 24);
    const int y = std::max(0, innerHeight - 24) + 20 - c;
    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.5f, juce::Font::bold));
    g.drawText(model.showsTrack() ? model.getTitle() : juce::String("LUMENTIDE REFERENCE ARTWORK"),
               juce::Rectangle<int>(20, y, std::max(0, static_cast<int>(iw) - 24), c), juce::Justification::centredLeft,
               true);
}
} // namespace lumentide::ui
