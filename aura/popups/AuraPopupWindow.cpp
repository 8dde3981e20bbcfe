/*
 * Opens AURA content in a resizable dialog and gives popups a shared close button. The dialog owns
 * the content and is launched without blocking. The button finds its dialog through its parents
 * when clicked, so it works at any depth inside the popup.
 */
#include "aura/popups/AuraPopupWindow.h"

#include "aura/panel/AuraColours.h"
#include "aura/panel/AuraPaint.h"

namespace lumentide::ui
{
// Returns null when there is no display, and the content is then destroyed with its unique_ptr, so
// callers must not keep using it.
juce::DialogWindow* launchAuraPopup(std::unique_ptr<juce::Component> content, const juce::String& title,
                                    juce::Component* centreAround)
{
    // Without a screen a window would have nowhere to go (a headless run).
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return nullptr;
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = auraColours::background;
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    return options.launchAsync();
}

void closeEnclosingDialog(juce::Component& component)
{
    if (auto* dialog = component.findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(0);
}

void addCloseButton(juce::Component& popup, juce::TextButton& button)
{
    button.setButtonText("CLOSE");
    auraPaint::styleAuraButton(button);
    // Capturing by reference works because the button owns this handler.
    button.onClick = [&button] { closeEnclosingDialog(button); };
    popup.addAndMakeVisible(button);
}

// For a width of 500 the button spans 388 to 480, leaving 20 pixels on the right.
juce::Rectangle<int> closeButtonBounds(int popupWidth) { return {popupWidth - 112, 18, 92, 30}; }
} // namespace lumentide::ui
