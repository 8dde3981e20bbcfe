#include "bench/playback/decoding/ProcessFigures.h"
#include "playback/model/TransportModel.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
// Ten minutes of 24-bit stereo at 96 kHz (about 346 MB), written once per run.
const juce::File& longWav()
{
    static lumentide::test::TempFolder temp;
    static const juce::File file = []
    {
        constexpr uint32_t rate = 96000;
        constexpr uint64_t frames = uint64_t(rate) * 600;
        const auto path = temp.file("ten-minutes.wav");
        std::ofstream out(path.getFullPathName().toStdString(), std::ios::binary);
        const auto header =
            lumentide::test::RiffBuilder().chunk("fmt ", lumentide::test::fmtBody(1, 2, rate, 24)).build();
        std::vector<uint8_t> bytes = header;
        bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
        lumentide::test::appendLE(bytes, frames * 6, 4);
        // The RIFF size field is ignored by the reader; only the chunks matter.
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::vector<uint8_t> block(6 * 4096);
        uint32_t x = 1;
        for (uint64_t written = 0; written < frames; written += 4096)
        {
            for (auto& b : block)
                b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        }
        return path;
    }();
    return file;
}

void WavLoadTenMinutes24Bit96k(benchmark::State& state)
{
    auto engine = std::make_unique<lumentide::app::WasapiDuplexEngine>();
    const std::wstring path = longWav().getFullPathName().toWideCharPointer();
    for (auto _ : state)
    {
        std::wstring error;
        if (!engine->loadFile(path, error))
            state.SkipWithError("load failed");
    }
    // Times real time: seconds of audio loaded per second of work.
    state.counters["x_realtime"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(WavLoadTenMinutes24Bit96k)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 2 GB of 16-bit stereo at 44.1 kHz (3 h 9 min), a real header over a sparse data chunk, made
// once per run.
const juce::File& twoGigabyteWav()
{
    static lumentide::test::TempFolder temp;
    static const juce::File file = []
    {
        const auto path = temp.file("two-gigabytes.wav");
        uint64_t dataOffset = 0;
        lumentide::test::writeSparseWav(path.getFullPathName().toStdString(), 44100, uint64_t(44100) * 11340,
                                        dataOffset);
        return path;
    }();
    return file;
}

// The load call of a 2 GB WAV, and the growth of the peak resident size over the load and then a
// minute of its sound taken as fast as the render path gives it, a seek near the end and the last
// seconds. The reference is ffprobe reading the same file's header, in the same run when installed.
void WavLoadTwoGigabytes(benchmark::State& state)
{
    const std::wstring path = twoGigabyteWav().getFullPathName().toWideCharPointer();
    double loadSeconds = 0.0, growthMegabytes = 0.0;
    for (auto _ : state)
    {
        auto engine = std::make_unique<lumentide::app::WasapiDuplexEngine>();
        lumentide::app::test::FakeTube tube;
        const long before = lumentide::bench::statusKilobytes("VmRSS");
        lumentide::bench::resetPeakResident();
        std::wstring error;
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = engine->loadFile(path, error);
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!loaded)
        {
            state.SkipWithError("load failed");
            return;
        }
        constexpr uint32_t block = 4096;
        engine->prepareDsp(&tube, 44100.0, block);
        engine->mode = lumentide::DIRECT;
        engine->playing = true;
        for (uint64_t taken = 0; taken < uint64_t(44100) * 60 && engine->playing; taken += block)
        {
            while (engine->streamWrite.load() - engine->streamRead.load() < block)
                std::this_thread::yield();
            engine->pullSource(block, false);
        }
        engine->seekSeconds(11330.0);
        lumentide::app::test::playToTheEnd(*engine, tube);
        growthMegabytes = static_cast<double>(lumentide::bench::statusKilobytes("VmHWM") - before) / 1024.0;
    }
    state.counters["load_ms"] = loadSeconds * 1000.0;
    state.counters["resident_growth_MB"] = growthMegabytes;
    const auto reference = lumentide::bench::runTool({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                                      twoGigabyteWav().getFullPathName().toStdString()});
    if (reference.ok)
    {
        state.counters["ffprobe_ms"] = reference.seconds * 1000.0;
        state.counters["x_ffprobe_time"] = loadSeconds / reference.seconds;
    }
}
BENCHMARK(WavLoadTwoGigabytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Also reports the first model of the process, which is what the player's start-up pays.
void TransportModelConstruction(benchmark::State& state)
{
    lumentide::test::ScopedTestHome home;
    long residentDelta = 0;
    static double firstMs = -1.0, firstResidentMB = 0.0;
    for (auto _ : state)
    {
        const long before = lumentide::bench::statusKilobytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        auto model = std::make_unique<lumentide::ui::TransportModel>();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        residentDelta = lumentide::bench::statusKilobytes("VmRSS") - before;
        state.PauseTiming();
        if (firstMs < 0.0)
        {
            firstMs = std::chrono::duration<double, std::milli>(elapsed).count();
            firstResidentMB = static_cast<double>(residentDelta) / 1024.0;
        }
        model.reset();
        state.ResumeTiming();
    }
    state.counters["resident_MB"] = static_cast<double>(residentDelta) / 1024.0;
    state.counters["first_ms"] = firstMs;
    state.counters["first_resident_MB"] = firstResidentMB;
}
BENCHMARK(TransportModelConstruction)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
