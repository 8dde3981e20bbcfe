#include "playback/model/TransportModel.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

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

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Also reports the first model of the process, which is what the player's start-up pays.
void TransportModelConstruction(benchmark::State& state)
{
    lumentide::test::ScopedTestHome home;
    long residentDelta = 0;
    static double firstMs = -1.0, firstResidentMB = 0.0;
    for (auto _ : state)
    {
        const long before = residentKilobytes();
        const auto start = std::chrono::steady_clock::now();
        auto model = std::make_unique<lumentide::ui::TransportModel>();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        residentDelta = residentKilobytes() - before;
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
