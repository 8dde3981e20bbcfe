#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"
#include "tests/engines/tube/TubeTestSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace
{
using namespace lumentide;

constexpr size_t blockFrames = 512;

// The reference beside TUBE: one tanh stage per channel at twice the rate, a 32-tap windowed-sinc
// half-band filter up and down around it.
class OversampledTanhStage
{
public:
    OversampledTanhStage()
    {
        for (size_t i = 0; i < taps.size(); ++i)
        {
            const double n = static_cast<double>(i) - 15.5;
            const double window = 0.42 - 0.5 * std::cos(2.0 * 3.141592653589793 * (static_cast<double>(i) + 0.5) / 32.0)
                                  + 0.08 * std::cos(4.0 * 3.141592653589793 * (static_cast<double>(i) + 0.5) / 32.0);
            taps[i] = static_cast<float>(std::sin(0.5 * 3.141592653589793 * n) / (3.141592653589793 * n) * window);
        }
    }

    void process(float* samples, size_t frames, int channel)
    {
        auto& up = upHistory[static_cast<size_t>(channel)];
        auto& down = downHistory[static_cast<size_t>(channel)];
        for (size_t i = 0; i < frames; ++i)
        {
            for (size_t j = up.size() - 1; j > 0; --j)
                up[j] = up[j - 1];
            up[0] = samples[i];
            float out = 0.0f;
            for (size_t phase = 0; phase < 2; ++phase)
            {
                float upsampled = 0.0f;
                for (size_t j = 0; j < up.size(); ++j)
                    upsampled += 2.0f * taps[2 * j + phase] * up[j];
                for (size_t j = down.size() - 1; j > 0; --j)
                    down[j] = down[j - 1];
                down[0] = std::tanh(1.5f * upsampled) / 1.5f;
            }
            for (size_t j = 0; j < down.size(); ++j)
                out += taps[j] * down[j];
            samples[i] = out;
        }
    }

private:
    std::array<float, 32> taps{};
    std::array<std::array<float, 16>, 2> upHistory{};
    std::array<std::array<float, 32>, 2> downHistory{};
};

// Runs processBlock on 512-frame stereo blocks of the programme.
template <typename Process>
void feedBlocks(const tube::test::StereoSignal& source, size_t& position, std::vector<float>& left,
                std::vector<float>& right, Process&& processBlock)
{
    for (size_t i = 0; i < blockFrames; ++i)
    {
        left[i] = source.left[position];
        right[i] = source.right[position];
        position = position + 1 < source.left.size() * 15 / 16 ? position + 1 : 0; // skip the silent tail
    }
    processBlock(left.data(), right.data());
}

// Four seconds of the music-like programme, made once per rate (the benchmark body runs several
// times).
const tube::test::StereoSignal& programme(double rate)
{
    static std::map<double, tube::test::StereoSignal> made;
    auto found = made.find(rate);
    if (found == made.end())
        found = made.emplace(rate, tube::test::musicLikeProgramme(rate, 4.0)).first;
    return found->second;
}

// Percent of one core that processBlock takes on the programme at this rate, over half a second
// of CPU time.
template <typename Process>
double measuredCorePercent(double rate, const tube::test::StereoSignal& source, Process&& processBlock)
{
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    size_t position = 0;
    size_t blocks = 0;
    const std::clock_t start = std::clock();
    std::clock_t now = start;
    while (now - start < CLOCKS_PER_SEC / 2)
    {
        feedBlocks(source, position, left, right, processBlock);
        benchmark::DoNotOptimize(left.data());
        ++blocks;
        now = std::clock();
    }
    const double cpuSeconds = static_cast<double>(now - start) / CLOCKS_PER_SEC;
    const double audioSeconds = static_cast<double>(blocks * blockFrames) / rate;
    return 100.0 * cpuSeconds / audioSeconds;
}

std::unique_ptr<TubeEngine> playerEngine(double rate, TubeArithmetic arithmetic)
{
    tube::forceHardwareThreadCountForTesting(8);
    auto engine = createLegacyContinuumTubeEngine(arithmetic);
    engine->loadModel(":lumentide:embedded:el34");
    engine->prepare(rate, blockFrames);
    tube::forceHardwareThreadCountForTesting(0);
    return engine;
}

// The tanh stage's and the reference arithmetic's share of one core, measured once per rate.
double tanhStageCorePercent(double rate)
{
    static std::map<double, double> measured;
    if (const auto found = measured.find(rate); found != measured.end())
        return found->second;
    OversampledTanhStage stage;
    return measured[rate] = measuredCorePercent(rate, programme(rate),
                                                [&](float* l, float* r)
                                                {
                                                    stage.process(l, blockFrames, 0);
                                                    stage.process(r, blockFrames, 1);
                                                });
}

double referenceCorePercent(double rate)
{
    static std::map<double, double> measured;
    if (const auto found = measured.find(rate); found != measured.end())
        return found->second;
    auto engine = playerEngine(rate, TubeArithmetic::reference);
    return measured[rate] = measuredCorePercent(rate, programme(rate),
                                                [&](float* l, float* r) { engine->process(l, r, blockFrames); });
}

// The player's engine with its circuit run in full on every frame, even while it is cut off.
double fullCircuitCorePercent(double rate)
{
    static std::map<double, double> measured;
    if (const auto found = measured.find(rate); found != measured.end())
        return found->second;
    auto engine = playerEngine(rate, TubeArithmetic::fast);
    tube::allowCutOffRestForTesting(false);
    measured[rate] =
        measuredCorePercent(rate, programme(rate), [&](float* l, float* r) { engine->process(l, r, blockFrames); });
    tube::allowCutOffRestForTesting(true);
    return measured[rate];
}

// TUBE stereo with the player's parameters and the built-in model, one 512-frame block per
// iteration on one core, on a music-like programme. core_pct is the percentage of one core at the
// rate; vs_tanh_stage the ratio to the 2x-oversampled tanh stage and vs_reference the ratio to the
// reference arithmetic, both measured in the same run; full_circuit_pct is the fast engine with its
// circuit run in full on cut-off frames, and vs_full_circuit the ratio to it. Argument 1 selects the arithmetic: 0 fast
// (the player's), 1 reference.
void BM_TubeStereo(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    const auto arithmetic = state.range(1) == 0 ? TubeArithmetic::fast : TubeArithmetic::reference;
    const double tanhStage = tanhStageCorePercent(rate);
    const double reference = referenceCorePercent(rate);
    const double fullCircuit = fullCircuitCorePercent(rate);
    auto engine = playerEngine(rate, arithmetic);
    const auto& source = programme(rate);
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    size_t position = 0;
    for (auto _ : state)
    {
        feedBlocks(source, position, left, right, [&](float* l, float* r) { engine->process(l, r, blockFrames); });
        benchmark::DoNotOptimize(left.data());
    }
    const double frames = static_cast<double>(state.iterations()) * blockFrames;
    const double audioSeconds = frames / rate;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    // CPU seconds per audio second, in percent, and as ratios to the two references.
    const auto inverseRate = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["core_pct"] = benchmark::Counter(audioSeconds / 100.0, inverseRate);
    state.counters["tanh_stage_pct"] = tanhStage;
    state.counters["vs_tanh_stage"] = benchmark::Counter(audioSeconds / 100.0 * tanhStage, inverseRate);
    state.counters["vs_reference"] = benchmark::Counter(audioSeconds / 100.0 * reference, inverseRate);
    state.counters["full_circuit_pct"] = fullCircuit;
    state.counters["vs_full_circuit"] = benchmark::Counter(audioSeconds / 100.0 * fullCircuit, inverseRate);
    state.SetLabel(arithmetic == TubeArithmetic::fast ? "fast" : "reference");
}
BENCHMARK(BM_TubeStereo)->ArgsProduct({{48000, 96000, 192000, 352800, 768000}, {0, 1}})->Unit(benchmark::kMicrosecond);
} // namespace
