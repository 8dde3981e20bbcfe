#pragma once

#include "platform/ui/UiNotifier.h"

#include <juce_core/juce_core.h>

namespace lumentide::test
{
// Catches the warning boxes models raise for the scope, so no window opens without a display.
struct CaughtWarnings : platform::UiNotifier
{
    CaughtWarnings() { platform::setUiNotifierForTesting(this); }
    ~CaughtWarnings() override { platform::setUiNotifierForTesting(nullptr); }
    void showWarning(const juce::String& title, const juce::String& text) override
    {
        titles.add(title);
        texts.add(text);
    }
    juce::StringArray titles, texts;
};
} // namespace lumentide::test
