#pragma once

#include "tests/shell/support/Desktop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace lumentide::test
{
// A private X server for in-process windows, kept as long as the object. The framework draws on it
// only when it has not connected to a display yet, as in a process of its own (the test runner
// starts each test so).
struct PrivateScreen
{
    PrivateScreen(int width, int height) : size(width, height), display(width, height)
    {
        if (!display.isRunning())
            return;
        ::setenv("DISPLAY", display.name().c_str(), 1);
    }

    // The framework draws on this server.
    bool inUse() const
    {
        const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return primary != nullptr && primary->totalArea == size;
    }

    juce::Rectangle<int> size;
    VirtualDisplay display;
};
} // namespace lumentide::test
