#pragma once

#include "shell/guide/GuideNavButton.h"
#include "shell/guide/GuidePage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace lumentide::ui
{
// The built-in guide over the whole shell: eight pages of help text, a navigation column and
// CLOSE. It only shows text; its owner shows it, it hides itself.
class LumentideGuideOverlay : public juce::Component
{
public:
    LumentideGuideOverlay();

    void setPage(int page);
    int getPage() const { return page; }

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    // Where the page's parts go in an overlay of w x h.
    struct PageLayout
    {
        juce::Rectangle<int> title, headline, body, rule;
        std::array<juce::Rectangle<int>, 4> steps;
        juce::Rectangle<int> tip;
    };
    static PageLayout pageLayout(int w, int h);
    static juce::Colour accentFor(int page);

private:
    int page = 0;
    // Destroyed in reverse: CLOSE, then the navigation from the last page to the first.
    std::array<std::unique_ptr<GuideNavButton>, guidePageCount> navButtons;
    juce::TextButton closeButton{"CLOSE"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LumentideGuideOverlay)
};
} // namespace lumentide::ui
