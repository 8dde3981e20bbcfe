#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
// The radio page's view and genre chips: text only, no button background.
class RadioTextLinkLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
};

// The one instance the chips share; lives until the program ends.
RadioTextLinkLookAndFeel& sharedRadioTextLinkLookAndFeel();
} // namespace lumentide::ui
