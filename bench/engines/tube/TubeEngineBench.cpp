#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "engines/tube/TubeRatePlan.h"
#include "tests/engines/tube/TubeTestSignals.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace lumentide;

// TUBE with the player's parameters and the built-in model, one 512-frame block per iteration on
// one core. items/s is stereo frames per second; "x realtime" is how many times faster than the
// output rate the engine runs.
void BM_TubeEngine(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    tube::forceHardwareThreadCountForTesting(8);
    auto engine = createLegacyContinuumTubeEngine();
    engine->loadModel(":lumentide:embedded:el34");
    engine->prepare(rate, 512);
    tube::forceHardwareThreadCountForTesting(0);

    const auto source = tube::test::sweepWithNoise(rate, 0.5);
    std::vector<float> left(512);
    std::vector<float> right(512);
    size_t position = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < 512; ++i)
        {
            left[i] = source.left[position];
            right[i] = source.right[position];
            position = position + 1 < source.left.size() * 4 / 5 ? position + 1 : 0; // skip the silent tail
        }
        engine->process(left.data(), right.data(), left.size());
        benchmark::DoNotOptimize(left.data());
    }
    const double frames = static_cast<double>(state.iterations()) * 512.0;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["x_realtime"] =
        benchmark::Counter(frames / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TubeEngine)->Arg(44100)->Arg(96000)->Arg(192000)->Arg(352800)->Arg(768000)->Unit(benchmark::kMicrosecond);
} // namespace
