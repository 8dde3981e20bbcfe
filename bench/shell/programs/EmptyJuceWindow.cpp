// The reference for the player's start-up: the framework's own application with one empty window,
// made the way the player makes its main window, at the same size and with nothing inside it.
#include "shell/frame/ShellGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class EmptyWindow : public juce::DocumentWindow
{
public:
    EmptyWindow()
        : juce::DocumentWindow("Empty JUCE Window", juce::Colours::black, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar(true);
        setResizable(true, true);
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto size = lumentide::ui::firstWindowSize(display != nullptr ? &display->userArea : nullptr);
        centreWithSize(size.x, size.y);
        addToDesktop();
        setVisible(true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class EmptyApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Empty JUCE Window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String&) override { window = std::make_unique<EmptyWindow>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<EmptyWindow> window;
};
} // namespace

START_JUCE_APPLICATION(EmptyApp)
