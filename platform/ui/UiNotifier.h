#pragma once

#include <juce_core/juce_core.h>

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
} // namespace lumentide::platform
