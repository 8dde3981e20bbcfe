#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
// One page's entry in the guide's navigation column: a caption, lit in its accent when selected.
class GuideNavButton : public juce::Button
{
public:
    explicit GuideNavButton(const juce::String& caption);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    juce::String label;
    bool selected = false;                         // written by the overlay's setPage, message thread
    juce::Colour accent{juce::Colour(0xff18d3da)}; // likewise
};
} // namespace lumentide::ui
