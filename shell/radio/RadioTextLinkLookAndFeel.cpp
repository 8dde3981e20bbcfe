/*
 * Draws a button's caption as small bold text that takes the accent colour while highlighted or
 * pressed, whatever its toggle state.
 */
#include "shell/radio/RadioTextLinkLookAndFeel.h"

#include "platform/ui/Palette.h"

namespace lumentide::ui
{
void RadioTextLinkLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    juce::Colour colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                    : juce::TextButton::textColourOffId);
    if (highlighted || down)
        colour = palette::accent();
    g.setColour(colour);
    g.setFont(juce::Font(button.getHeight() >= 30 ? 11.5f : 10.5f, juce::Font::bold));
    // One line, squeezed to no less than 82 % of its width.
    g.drawFittedText(button.getButtonText(), button.getLocalBounds().reduced(3, 1), juce::Justification::centred, 1,
                     0.82f);
}

RadioTextLinkLookAndFeel& sharedRadioTextLinkLookAndFeel()
{
    // Made at the first call and kept until the program ends, as components use a look and feel
    // without owning it.
    static RadioTextLinkLookAndFeel instance;
    return instance;
}
} // namespace lumentide::ui
