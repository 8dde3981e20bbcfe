#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
// Draws the library's four navigation chips ("COLLECTION", "FAVORITES", "PLAYLISTS", "REFERENCE"):
// an icon, the caption and, when a chip is on, an underline (amber for "reference", else teal).
// Tells the chips apart by their component ids.
class LibraryNavLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background, bool highlighted,
                              bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
};
} // namespace lumentide::ui
