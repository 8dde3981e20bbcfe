/*
 * Times sweep analysis, sweep generation, sweep file writing and the audio capture callback. Input
 * signals are synthesised in memory, and the analysis and callback benchmarks prepare theirs
 * before the timed loop. The callback benchmark also replaces the process-wide capture device
 * types, so it has to put them back once its workspace is gone.
 */
#include "aura/AuraWorkspace.h"
#include "aura/CaptureAnalysis.h"
#include "aura/MeasurementSweeps.h"
#include "platform/audio/CaptureDeviceTypes.h"
#include "platform/audio/virtual/VirtualCaptureDeviceType.h"
#include "playback/model/TransportModel.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

using namespace lumentide;

namespace
{
// The first channel of a sweep signal with a little noise, as a capture.
std::vector<float> captureOf(const juce::AudioBuffer<float>& signal, int frames)
{
    // Copies straight from channel 0 without a length check, so frames must not exceed the length
    // of the signal.
    std::vector<float> capture(signal.getReadPointer(0), signal.getReadPointer(0) + frames);
    uint32_t state = 7;
    for (auto& v : capture)
    {
        // A linear congruential generator that relies on unsigned wrap-around. The fixed seed
        // gives the same noise in each run, which keeps timings comparable.
        state = state * 1664525u + 1013904223u;
        // Dividing by 2^31 maps the state to 0..2 and the subtraction to -1..1, so the noise peaks
        // at 1e-4, about -80 dB.
        v += 1e-4f * (static_cast<float>(state) / 2147483648.0f - 1.0f);
    }
    return capture;
}

// Arguments: rate, sweep seconds (10: the validation sweep, 5: the first room pass).
void analyseCaptureBench(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    const bool mic = state.range(1) == 10;
    // The capture is cut to the part that is analysed: 13.2 s is one room pass, or 633600 frames
    // at 48 kHz.
    const auto capture = mic ? captureOf(ui::micValidationSignal(rate, -12.0), static_cast<int>(12.65 * rate))
                             : captureOf(ui::roomMeasurementSignal(rate), static_cast<int>(13.2 * rate));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ui::analyseCapture(capture.data(), static_cast<int64_t>(capture.size()), rate, 1.0, mic ? 10.0 : 5.0));
}
BENCHMARK(analyseCaptureBench)
    ->Args({48000, 10})
    ->Args({192000, 10})
    ->Args({48000, 5})
    ->Args({192000, 5})
    ->Unit(benchmark::kMillisecond);

void roomSweepGeneration192k(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::roomMeasurementSignal(192000.0));
}
BENCHMARK(roomSweepGeneration192k)->Unit(benchmark::kMillisecond);

// The same with the 24-bit file written (the whole of writeRoomMeasurementSweep).
void roomSweepFile192k(benchmark::State& state)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("aura_bench_room.wav");
    for (auto _ : state)
        ui::writeSweepWav(file, ui::roomMeasurementSignal(192000.0), 192000.0);
    file.deleteFile();
}
BENCHMARK(roomSweepFile192k)->Unit(benchmark::kMillisecond);

// The capture callback on a 480-sample block, against the least a callback can do (copy the block
// and sum its squares); the counter "ratio" is the callback's time over the plain stage's.
void captureCallbackPerBlock(benchmark::State& state)
{
    // Declared first so that it is destroyed last, because JUCE must outlive the workspace and its
    // timer.
    juce::ScopedJuceInitialiser_GUI framework;
    platform::audio::virtualaudio::CaptureDeviceConfig none;
    none.inputNames.clear();
    platform::audio::setCaptureDeviceTypesForTesting(
        {[none] { return std::make_unique<platform::audio::virtualaudio::VirtualCaptureDeviceType>(none); }}, false);
    {
        // The inner scope destroys the workspace before the device types are replaced again below.
        ui::TransportModel model;
        ui::AuraWorkspace workspace(model);
        // Room for 19200 blocks of 480 samples, allocated before timing starts.
        workspace.captureBuffer.assign(9216000, 0.0f);
        workspace.capturing = true;
        std::vector<float> block(480);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
        const float* inputs[] = {block.data()};

        std::vector<float> plain(9216000);
        size_t plainAt = 0;
        const auto plainStart = std::chrono::steady_clock::now();
        double sink = 0.0;
        for (int round = 0; round < 20000; ++round)
        {
            double sum = 0.0;
            for (size_t i = 0; i < block.size(); ++i)
            {
                // The 20000 rounds pass the end of the 19200-block buffer, so the index has to
                // wrap.
                plain[plainAt++ % plain.size()] = block[i];
                sum += static_cast<double>(block[i]) * block[i];
            }
            sink += std::sqrt(sum / 480.0);
        }
        // Keeps the compiler from dropping the reference loop, whose result is not used otherwise.
        benchmark::DoNotOptimize(sink);
        const double plainNs =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - plainStart).count() / 20000.0;

        double totalNs = 0.0;
        int64_t blocks = 0;
        for (auto _ : state)
        {
            // Rewinds when the next block would not fit. A block starting at 9215520 still ends
            // exactly at 9216000; the one after it starts again at 0. This happens before the
            // clock is read, so it does not enter the ratio.
            if (workspace.captureWritePosition.load() + 480 > workspace.captureBuffer.size())
                workspace.captureWritePosition = 0;
            const auto start = std::chrono::steady_clock::now();
            workspace.audioDeviceIOCallbackWithContext(inputs, 1, nullptr, 0, 480, {});
            totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            ++blocks;
        }
        state.counters["plain_ns"] = plainNs;
        state.counters["ratio"] = blocks > 0 ? totalNs / static_cast<double>(blocks) / plainNs : 0.0;
        workspace.capturing = false;
    }
    platform::audio::setCaptureDeviceTypesForTesting({});
}
BENCHMARK(captureCallbackPerBlock);
} // namespace

BENCHMARK_MAIN();
