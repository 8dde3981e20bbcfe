#include "engines/vinyl/VinylEngineV90Reference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// VINYL cost per stereo frame: one engine with the player's parameters, 512-frame blocks of
// programme-like material (a tone over noise), at the rate given as the benchmark's argument.
void vinylProcess(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    constexpr size_t blockFrames = 512;
    auto engine = lumentide::createVinylEngineV90Reference();
    engine->prepare(rate, blockFrames);
    engine->reset();

    // One second of input, cycled block by block.
    const auto total = static_cast<size_t>(rate) / blockFrames * blockFrames;
    std::vector<float> sourceLeft(total), sourceRight(total);
    uint32_t noise = 12345u;
    for (size_t i = 0; i < total; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const float n = static_cast<float>(noise >> 8) * (2.0f / 16777216.0f) - 1.0f;
        const double t = static_cast<double>(i) / rate;
        sourceLeft[i] = static_cast<float>(0.3 * std::sin(6.283185307179586 * 440.0 * t)) + 0.05f * n;
        sourceRight[i] = static_cast<float>(0.3 * std::sin(6.283185307179586 * 554.0 * t)) - 0.05f * n;
    }

    std::vector<float> left(blockFrames), right(blockFrames);
    size_t offset = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::copy_n(sourceLeft.begin() + static_cast<std::ptrdiff_t>(offset), blockFrames, left.begin());
        std::copy_n(sourceRight.begin() + static_cast<std::ptrdiff_t>(offset), blockFrames, right.begin());
        offset = (offset + blockFrames) % total;
        state.ResumeTiming();
        engine->process(left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blockFrames));
    // Seconds of work per stereo frame, and seconds of audio per second of work on one core.
    state.counters["perFrame"] = benchmark::Counter(static_cast<double>(blockFrames),
                                                    benchmark::Counter::kIsIterationInvariantRate
                                                        | benchmark::Counter::kInvert);
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(blockFrames) / rate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(vinylProcess)->Arg(48000)->Arg(352800)->Unit(benchmark::kMicrosecond);
} // namespace
