#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace lumentide::ui
{
// Shows an AURA popup, already sized, in a modal dialog of its own that owns it: the AURA
// background, the framework's title bar, resizable without a corner resizer, closed by Escape,
// centred around `centreAround`. Returns at once with the dialog, or null when there is no screen
// to show it on (the popup is then deleted). Message thread.
juce::DialogWindow* launchAuraPopup(std::unique_ptr<juce::Component> content, const juce::String& title,
                                    juce::Component* centreAround);

// Ends, with result 0, the modal state of the first dialog among the component's ancestors; does
// nothing outside a dialog.
void closeEnclosingDialog(juce::Component& component);

// The popup's CLOSE button: styled, a visible child of the popup, closing the popup's dialog.
void addCloseButton(juce::Component& popup, juce::TextButton& button);

// Where CLOSE sits in a popup of the given width.
juce::Rectangle<int> closeButtonBounds(int popupWidth);
} // namespace lumentide::ui
