#include "tests/support/NoDisplay.h"
#include "tests/support/ProcessSupervisor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Runs before every other initialiser of the program (a test file's own may start a private X
// server and name it), and is kept by the linker with main.
__attribute__((constructor(101))) void startTests()
{
    lumentide::test::pointAtNoDisplay();
    lumentide::test::superviseTests();
}
} // namespace

// Every test executable runs its tests on a thread that owns the framework's message loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    // Told it runs an application, the framework installs its X error handlers when a test reaches a
    // private X server, as in the player; else Xlib's default handler ends the process on the first
    // error, such as the window-manager atoms a bare server lacks. Told after the framework started,
    // which would otherwise take Ctrl-C for itself.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    return RUN_ALL_TESTS();
}
