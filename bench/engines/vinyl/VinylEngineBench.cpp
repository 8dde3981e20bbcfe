#include "engines/vinyl/VinylEngineV90Reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace
{
using lumentide::VinylMath;

constexpr size_t blockFrames = 512;

// One second of programme-like input (a tone over noise per channel) at the rate, fed block by
// block to one engine with the player's parameters.
class VinylRun
{
public:
    VinylRun(double rate, VinylMath math) : rate(rate), engine(lumentide::createVinylEngineV90Reference(math))
    {
        engine->prepare(rate, blockFrames);
        engine->reset();
        const auto total = static_cast<size_t>(rate) / blockFrames * blockFrames;
        sourceLeft.resize(total);
        sourceRight.resize(total);
        uint32_t noise = 12345u;
        for (size_t i = 0; i < total; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const float n = static_cast<float>(noise >> 8) * (2.0f / 16777216.0f) - 1.0f;
            const double t = static_cast<double>(i) / rate;
            sourceLeft[i] = static_cast<float>(0.3 * std::sin(6.283185307179586 * 440.0 * t)) + 0.05f * n;
            sourceRight[i] = static_cast<float>(0.3 * std::sin(6.283185307179586 * 554.0 * t)) - 0.05f * n;
        }
    }

    void block()
    {
        std::copy_n(sourceLeft.begin() + static_cast<std::ptrdiff_t>(offset), blockFrames, left.begin());
        std::copy_n(sourceRight.begin() + static_cast<std::ptrdiff_t>(offset), blockFrames, right.begin());
        offset = (offset + blockFrames) % sourceLeft.size();
        engine->process(left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }

    const double rate;

private:
    std::unique_ptr<lumentide::VinylEngine> engine;
    std::vector<float> sourceLeft, sourceRight;
    std::array<float, blockFrames> left{}, right{};
    size_t offset = 0;
};

// VINYL stereo, one 512-frame block per iteration, at the rate given; the second argument 1 runs
// the engine on the C library's functions (the form the fast one is held to).
void vinylProcess(benchmark::State& state)
{
    VinylRun run(static_cast<double>(state.range(0)), state.range(1) == 1 ? VinylMath::libm : VinylMath::fast);
    const auto start = std::clock();
    for (auto _ : state)
        run.block();
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(blockFrames);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    // Percent of one core: seconds of processor time per second of audio, times 100.
    state.counters["core_pct"] = 100.0 * seconds / (frames / run.rate);
}
BENCHMARK(vinylProcess)
    ->ArgNames({"rate", "libm"})
    ->Args({48000, 0})
    ->Args({768000, 0})
    ->Args({48000, 1})
    ->Args({768000, 1})
    ->Unit(benchmark::kMicrosecond);

// The four engines above in one run, block for block in turn and on processor time, so that the
// ratios compare like with like on a busy machine: "per_s_768_over_48" is the cost of a second of audio at 768 kHz
// over that at 48 kHz (16 when the cost grows as the rate), "libm_over_fast" the reference form's
// cost over the fast one's at 48 kHz.
void vinylAcrossRates(benchmark::State& state)
{
    std::array<VinylRun, 4> runs{VinylRun(48000.0, VinylMath::fast), VinylRun(768000.0, VinylMath::fast),
                                 VinylRun(48000.0, VinylMath::libm), VinylRun(768000.0, VinylMath::libm)};
    std::array<double, 4> seconds{};
    for (auto _ : state)
    {
        double total = 0.0;
        for (size_t k = 0; k < runs.size(); ++k)
        {
            const auto start = std::clock();
            runs[k].block();
            const double spent = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            seconds[k] += spent;
            total += spent;
        }
        state.SetIterationTime(total);
    }
    const double audio = static_cast<double>(state.iterations()) * static_cast<double>(blockFrames);
    const auto percent = [&](size_t k) { return 100.0 * seconds[k] / (audio / runs[k].rate); };
    state.counters["fast_48k_pct"] = percent(0);
    state.counters["fast_768k_pct"] = percent(1);
    state.counters["libm_48k_pct"] = percent(2);
    state.counters["libm_768k_pct"] = percent(3);
    state.counters["per_s_768_over_48"] = percent(1) / percent(0);
    state.counters["libm_over_fast"] = percent(2) / percent(0);
}
BENCHMARK(vinylAcrossRates)->UseManualTime()->Unit(benchmark::kMicrosecond);
} // namespace
