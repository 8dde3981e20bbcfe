#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
// Holds the place of a view that is not in the program yet: laid out, shown and hidden like the
// view it stands for, but it draws nothing and takes no clicks, so nothing on screen pretends to
// work.
class PagePlaceholder : public juce::Component
{
public:
    explicit PagePlaceholder(const juce::String& viewName) : juce::Component(viewName)
    {
        setInterceptsMouseClicks(false, false);
    }

private:
    JUCE_DECLARE_NON_COPYABLE(PagePlaceholder)
};
} // namespace lumentide::ui
