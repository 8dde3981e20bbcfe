#include "tests/playback/model/RoomPlayer.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// Benchmarks that build a playback model need the framework's message loop; run this program inside
// a private network namespace (unshare --net), as the tests do, because the model opens Link sockets.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    // Started by the room benchmarks as one of their headless players.
    if (const char* folder = std::getenv(lumentide::test::room::playerFolderVariable))
    {
        lumentide::test::room::runPlayer(juce::File(juce::String::fromUTF8(folder)));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
