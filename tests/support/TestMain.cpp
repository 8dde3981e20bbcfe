#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Every test executable runs its tests on a thread that owns the framework's message loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
