#include "platform/ui/UiNotifier.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace lumentide::platform
{
namespace
{
std::atomic<UiNotifier*> testNotifier{nullptr};
}

void showWarningBox(const juce::String& title, const juce::String& text)
{
    if (auto* notifier = testNotifier.load())
    {
        notifier->showWarning(title, text);
        return;
    }
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
}

void setUiNotifierForTesting(UiNotifier* notifier) { testNotifier.store(notifier); }
} // namespace lumentide::platform
