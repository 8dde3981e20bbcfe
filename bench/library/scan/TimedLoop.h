#pragma once

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>

namespace lumentide::bench
{
// Mean wall time per iteration of the loop, for the ratios printed beside the references.
template <typename Body>
double timedLoop(benchmark::State& state, Body&& body)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (auto _ : state)
        body();
    return (juce::Time::getMillisecondCounterHiRes() - start)
           / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}
} // namespace lumentide::bench
