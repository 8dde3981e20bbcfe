#include "bench/link/LinkBenchLeader.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <juce_gui_basics/juce_gui_basics.h>

// Run this program inside a private network namespace (unshare --net): it builds its own hosts
// there. Started with --shifted-leader it is the leader that the clock benchmark puts in a time
// namespace.
int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], lumentide::bench::shiftedLeaderFlag) == 0)
        return lumentide::bench::runShiftedLeader(argc > 2 ? std::atoi(argv[2]) : 10);
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
