#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
// The built-in guide over the whole shell. Its pages are not written yet: it remembers which page
// it was asked to open on, draws nothing, lets clicks through, and closes on Escape.
class LumentideGuideOverlay : public PagePlaceholder
{
public:
    LumentideGuideOverlay() : PagePlaceholder("LumentideGuideOverlay") { setWantsKeyboardFocus(true); }

    void setPage(int newPage) { page = newPage; }
    int getPage() const { return page; }

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key != juce::KeyPress::escapeKey)
            return false;
        setVisible(false);
        return true;
    }

private:
    int page = 0;
};
} // namespace lumentide::ui
