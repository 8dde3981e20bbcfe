#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumentide::platform
{
// Where user-facing warning boxes go. The player shows a non-blocking framework box; tests install
// their own receiver so that models can be exercised without a display.
class UiNotifier
{
public:
    virtual ~UiNotifier() = default;
    virtual void showWarning(const juce::String& title, const juce::String& text) = 0;
};

// Shows an asynchronous warning box with no owner window (message thread).
void showWarningBox(const juce::String& title, const juce::String& text);

void setUiNotifierForTesting(UiNotifier* notifier);

// The text with a line break put into every run without spaces (a path, a long name) wider than
// maxWidth in the font: after a '/' where the run has one, else where the width runs out. The box
// lays out text at its spaces only, and a path wider than the box ran out of it.
juce::String withLongRunsBroken(const juce::String& text, const juce::Font& font, float maxWidth);
} // namespace lumentide::platform
