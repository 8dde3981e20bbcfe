/*
 * Opens a component in a resizable, natively framed dialog window, centred around another one; the
 * call returns at once, while the window stays open.
 */
#include "library/LibraryDialogWindow.h"

#include "platform/ui/Palette.h"

namespace lumentide::ui
{
void launchLibraryDialogWindow(std::unique_ptr<juce::Component> content, const juce::String& title,
                               juce::Component* centreAround)
{
    juce::DialogWindow::LaunchOptions options;
    // The options own the content from here on.
    options.content.setOwned(content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = palette::background();
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    options.launchAsync();
}
} // namespace lumentide::ui
