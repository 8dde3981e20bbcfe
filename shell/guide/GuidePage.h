#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace lumentide::ui
{
// The text of one guide page.
struct GuidePage
{
    juce::String title, headline, body;
    std::array<juce::String, 4> stepTitles, stepTexts;
    int stepCount = 0;
    juce::String tip;
};

inline constexpr int guidePageCount = 8;

// Page 0 (WELCOME) for every number outside 1..7.
GuidePage makeGuidePage(int page);
// The caption of a page's button in the guide's navigation column.
juce::String guideNavLabel(int page);
} // namespace lumentide::ui
