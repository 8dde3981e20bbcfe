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
    // Narrower than the narrowest message the box lays out, whatever the rest of the text.
    constexpr float widestRun = 220.0f;
    const auto shown =
        withLongRunsBroken(text, juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont(), widestRun);
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, shown, {}, nullptr,
                                           juce::ModalCallbackFunction::create(
                                               [](int)
                                               {
                                                   auto& desktop = juce::Desktop::getInstance();
                                                   for (int i = 0; i < desktop.getNumComponents(); ++i)
                                                       desktop.getComponent(i)->repaint();
                                               }));
}

void setUiNotifierForTesting(UiNotifier* notifier) { testNotifier.store(notifier); }

juce::String withLongRunsBroken(const juce::String& text, const juce::Font& font, float maxWidth)
{
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    juce::String line;  // the run since the last space or break
    int lastSlash = -1; // in line, the index just after its last '/'
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (juce::CharacterFunctions::isWhitespace(c))
        {
            out << line << juce::String::charToString(c);
            line.clear();
            lastSlash = -1;
            continue;
        }
        if (line.isNotEmpty() && font.getStringWidthFloat(line + juce::String::charToString(c)) > maxWidth)
        {
            const int cut = lastSlash > 0 && lastSlash < line.length() ? lastSlash : line.length();
            out << line.substring(0, cut) << "\n";
            line = line.substring(cut);
            lastSlash = -1;
        }
        line << juce::String::charToString(c);
        if (c == '/')
            lastSlash = line.length();
    }
    return out + line;
}
} // namespace lumentide::platform
