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
    // Once it goes, the windows it covered are painted afresh: on an X server without a compositor
    // the area it left can otherwise keep showing it, a box that seems to come back.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text, {}, nullptr,
                                           juce::ModalCallbackFunction::create(
                                               [](int)
                                               {
                                                   auto& desktop = juce::Desktop::getInstance();
                                                   for (int i = 0; i < desktop.getNumComponents(); ++i)
                                                       desktop.getComponent(i)->repaint();
                                               }));
}

void setUiNotifierForTesting(UiNotifier* notifier) { testNotifier.store(notifier); }
} // namespace lumentide::platform
