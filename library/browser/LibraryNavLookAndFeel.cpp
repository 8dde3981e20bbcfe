/*
 * Paints the navigation chips in two passes, first the hover wash and the underline, then the icon
 * with its caption. Both passes read the toggle state and take the accent from chipAccent, so
 * underline, icon and text of a chip that is on agree in colour. Icons are drawn as paths and
 * shapes chosen by component id.
 */
#include "library/browser/LibraryNavLookAndFeel.h"

#include "platform/ui/Palette.h"

namespace lumentide::ui
{
namespace
{
juce::Colour chipAccent(const juce::Button& button)
{
    return button.getComponentID() == "reference" ? palette::amber() : palette::accent();
}
} // namespace

void LibraryNavLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool highlighted, bool down)
{
    const float w = static_cast<float>(button.getWidth()), h = static_cast<float>(button.getHeight());
    if (highlighted || down)
    {
        g.setColour(palette::textBright().withAlpha(down ? 0.07f : 0.035f));
        // Sizes are held at zero or above, so a chip narrower than the insets gets an empty shape
        // rather than a negative one.
        g.fillRoundedRectangle(1.5f, 2.0f, std::max(0.0f, w - 3.0f), std::max(0.0f, h - 4.0f), 6.0f);
    }
    if (button.getToggleState())
    {
        g.setColour(chipAccent(button).withAlpha(235.0f / 255.0f));
        g.fillRoundedRectangle(10.0f, h - 2.4f, std::max(20.0f, w - 20.0f), 2.0f, 1.0f);
    }
}

void LibraryNavLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    const auto colour = on ? chipAccent(button) : palette::textDim().withAlpha(242.0f / 255.0f);
    g.setColour(colour);
    g.setFont(juce::Font(12.0f, on ? juce::Font::bold : juce::Font::plain));

    const int w = button.getWidth(), h = button.getHeight();
    // Eight pixels stay free on each side, and the icon takes up to 22 of the rest. A chip 120
    // wide has 104 inside, which leaves 82 for gap and caption.
    const int inner = std::max(0, w - 16);
    const int iconWidth = std::min(22, inner);
    const float gi = static_cast<float>(std::max(0, iconWidth - 7));
    const float k = static_cast<float>(std::max(0, h - 7));
    const auto id = button.getComponentID();

    if (id == "collection")
    {
        // Four small squares at fixed places; unlike the heart and the diamond, they do not move
        // with the chip's height.
        for (float x : {12.5f, 19.0f})
            for (float y : {5.5f, 12.0f})
                g.drawRoundedRectangle(x, y, 4.0f, 4.0f, 0.8f, 1.2f);
    }
    else if (id == "favorites")
    {
        const float cx = gi / 2.0f + 11.5f, cy = k / 2.0f + 4.5f;
        juce::Path heart;
        heart.startNewSubPath(cx, cy + 5.0f);
        heart.cubicTo(cx - 10.0f, cy - 1.0f, cx - 7.0f, cy - 8.0f, cx - 2.5f, cy - 5.0f);
        heart.cubicTo(cx, cy - 3.0f, cx, cy - 3.0f, cx + 2.5f, cy - 5.0f);
        heart.cubicTo(cx + 7.0f, cy - 8.0f, cx + 10.0f, cy - 1.0f, cx, cy + 5.0f);
        g.strokePath(heart, juce::PathStrokeType(1.3f));
    }
    else if (id == "playlists")
    {
        for (int i = 0; i < 3; ++i)
        {
            const float y = 6.5f + 5.0f * static_cast<float>(i);
            g.fillEllipse(11.5f, y, 2.4f, 2.4f);
            // The bar is 1.1 thick and the dot 2.4 across, so this offset puts both on the same
            // centre line, 1.2 below y.
            g.fillRect(juce::Rectangle<float>(16.5f, y + 1.2f - 0.55f, std::max(0.0f, gi + 10.5f - 16.5f), 1.1f));
        }
    }
    else
    {
        // Any id not matched above ends here. With a full icon width and a height of 30, gi is 15
        // and k is 23, so the diamond spans 12.5 to 25.5 across and 4.5 to 25.5 down, centred on
        // 19 and 15.
        juce::Path diamond;
        diamond.startNewSubPath(gi / 2.0f + 11.5f, 4.5f);
        diamond.lineTo(gi + 10.5f, k / 2.0f + 3.5f);
        diamond.lineTo(gi / 2.0f + 11.5f, k + 2.5f);
        diamond.lineTo(12.5f, k / 2.0f + 3.5f);
        diamond.closeSubPath();
        g.strokePath(diamond, juce::PathStrokeType(1.2f));
    }

    // The caption gets what the icon leaves: at a width of 120 it starts at 34 and is 78 wide. At
    // 30 the icon takes all 14 inner pixels, and gap and caption shrink to nothing.
    const int rest = inner - iconWidth;
    const int gap = std::min(4, rest);
    g.drawText(button.getButtonText(), 8 + iconWidth + gap, 0, std::max(0, rest - gap), h,
               juce::Justification::centredLeft, true);
}
} // namespace lumentide::ui
