#include "tests/support/NoDisplay.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The framework lives for the whole run and shuts down before main returns: shutting it down from
// a static destructor, after the others have run, crashes.
int main(int argc, char** argv)
{
    lumentide::test::pointAtNoDisplay(); // the player and the empty window are given their display
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
