#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Benchmarks that build a playback model need the framework's message loop; run this program inside
// a private network namespace (unshare --net), as the tests do, because the model opens Link sockets.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
