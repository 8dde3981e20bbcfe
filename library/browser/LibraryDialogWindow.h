#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
// Shows a component, already sized, in a window of its own that owns it: the page background,
// the native title bar, resizable, closed by Escape, centred around `centreAround`. Returns at once,
// with the window (null when none could be made).
juce::DialogWindow* launchLibraryDialogWindow(std::unique_ptr<juce::Component> content, const juce::String& title,
                                              juce::Component* centreAround);
} // namespace lumentide::ui
