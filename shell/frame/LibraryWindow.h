#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
class TransportModel;

// Opens a library browser in its own 1440 x 860 window titled "Lumentide Music", modal to the rest
// of the program without blocking the caller. A launch mode outside 0..13 opens the library home.
void openLibraryWindow(TransportModel& model, juce::Component* centreAround, int launchMode,
                       const juce::String& searchText);
} // namespace lumentide::ui
