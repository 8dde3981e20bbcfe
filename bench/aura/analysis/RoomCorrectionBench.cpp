/*
 * Times the design and the check of linear-phase correction filters, then the whole chain that
 * ends a room measurement. The single-step benchmarks use a synthetic room built once before the
 * loop. The full chain analyses a capture made from the generated sweeps and passes the results
 * through consensus, curve design, filter design and deviation check.
 */
#include "aura/analysis/CaptureAnalysis.h"
#include "aura/analysis/CorrectionDesign.h"
#include "aura/analysis/MeasurementSweeps.h"
#include "aura/analysis/RoomConsensus.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace lumentide;

namespace
{
// 96 points with a resonance at 60 Hz and a designed curve.
ui::ChannelMeasurement measuredRoom(bool supreme)
{
    ui::ChannelMeasurement r;
    for (int i = 0; i < 96; ++i)
    {
        // Logarithmic spacing: i = 0 gives 20 Hz and i = 95 gives 20 kHz.
        const double f = 20.0 * std::pow(1000.0, i / 95.0);
        r.frequency.push_back(f);
        // A bell over octaves, 8 dB at 60 Hz and 8 / e, about 2.9 dB, at 0.3 octaves to either
        // side.
        r.measuredDb.push_back(8.0 * std::exp(-std::pow(std::log2(f / 60.0) / 0.3, 2.0)));
    }
    ui::designCorrectionCurve(r, supreme, 0.0, 0.0);
    return r;
}

// Argument: requested taps (512 or 4096), at 48 kHz.
void firDesign(benchmark::State& state)
{
    const auto taps = static_cast<int>(state.range(0));
    const auto room = measuredRoom(taps > 512);
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::designLinearPhaseFir(room, taps, 48000.0));
}
BENCHMARK(firDesign)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

void firVerification(benchmark::State& state)
{
    const auto taps = static_cast<int>(state.range(0));
    const auto room = measuredRoom(taps > 512);
    // Designed outside the loop, so only the check is timed.
    const auto fir = ui::designLinearPhaseFir(room, taps, 48000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::maxFirDeviationDb(room, fir, 48000.0));
}
BENCHMARK(firVerification)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

// The work of finishing a room measurement at 48 kHz: ten sweep analyses of the whole capture, the
// consensus, both curves and the two verified SUPREME filters.
void finishRoomMeasurementWork(benchmark::State& state)
{
    constexpr double rate = 48000.0;
    const auto signal = ui::roomMeasurementSignal(rate);
    const int frames = std::min(signal.getNumSamples(), static_cast<int>(68.0 * rate));
    std::vector<float> capture(signal.getReadPointer(0), signal.getReadPointer(0) + frames);
    const auto* right = signal.getReadPointer(1);
    // Adds the right channel to the left, as one microphone would pick up both speakers.
    for (int i = 0; i < frames; ++i)
        capture[static_cast<size_t>(i)] += right[i];
    for (auto _ : state)
    {
        ui::PassRecords left, rightPasses;
        for (size_t p = 0; p < left.size(); ++p)
        {
            // For p = 1 the left sweep starts at 14.2 s and the right one 6.6 s later, at 20.8 s.
            const double start = 1.0 + 13.2 * static_cast<double>(p);
            left[p] = ui::analyseCapture(capture.data(), frames, rate, start, 5.0);
            rightPasses[p] = ui::analyseCapture(capture.data(), frames, rate, start + 6.6, 5.0);
        }
        auto e = ui::evaluateRoomPasses(left, rightPasses, 30.0);
        // Pointers let the curve design write into e itself instead of into copies.
        for (auto* channel : {&e.left, &e.right})
        {
            ui::designCorrectionCurve(*channel, true, 0.8, 0.6);
            const auto fir = ui::designLinearPhaseFir(*channel, 4096, rate);
            benchmark::DoNotOptimize(ui::maxFirDeviationDb(*channel, fir, rate));
        }
    }
}
// The fixed count stops the library from choosing its own number of iterations.
BENCHMARK(finishRoomMeasurementWork)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace
