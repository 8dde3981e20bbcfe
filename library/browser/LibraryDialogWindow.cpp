#include "library/browser/LibraryDialogWindow.h"

#include "platform/ui/Palette.h"

namespace lumentide::ui
{
juce::DialogWindow* launchLibraryDialogWindow(std::unique_ptr<juce::Component> content, const juce::String& title,
                                              juce::Component* centreAround)
{
    const auto width = content->getWidth();
    const auto height = content->getHeight();
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = palette::background();
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    // The window is sized before it has its native frame, counting a frame of the framework's own;
    // sizing the content again once it is on screen gives it its own size.
    auto* window = options.launchAsync();
    if (window != nullptr)
        window->setContentComponentSize(width, height);
    return window;
}
} // namespace lumentide::ui
