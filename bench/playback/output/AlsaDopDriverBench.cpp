// The ALSA-backed ASIO driver carrying DoP at the DSD512 carrier (1411200 Hz) to ALSA's null
// device, paced like a card: the process's CPU time (the driver thread with the DoP packing, and the
// engine's analyzer) per second of output, beside the same run unpaced, as fast as it goes.
//   build/bench/playback/playback_bench --benchmark_filter=AlsaDriver
#include "platform/asio/AsioCom.h"
#include "platform/asio/alsa/AlsaAsioDriver.h"
#include "playback/output/AsioDopEngine.h"
#include "tests/playback/decoding/DsdFileWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace
{
namespace asio = lumentide::platform::asio;
namespace registry = lumentide::platform::registry;
using lumentide::app::AsioDopEngine;

double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds of DoP carried, and the CPU seconds the process spent meanwhile (the bench thread sleeps).
std::pair<double, double> runDop(bool paced, double wallSeconds)
{
    const asio::CLSID classId{0x414C5342, 5, 12, {1, 2, 3, 4, 5, 6, 7, 8}};
    registry::store().addAsioDriver(registry::Root::localMachine, registry::View::view64, "Bench DAC", "Bench DAC",
                                    asio::clsidToString(classId));
    asio::alsa::DriverOptions options;
    options.pcmName = "null";
    options.name = "Bench DAC";
    options.forcedType = asio::ASIOSTInt32LSB;
    options.paceToRate = paced;
    asio::registerDriverFactory(classId, [options] { return new asio::alsa::AlsaAsioDriver(options); });

    lumentide::codec::AudioDecoder::DecodedAudio record;
    const size_t bytes = 8 * 2822400 / 8 * 4; // four seconds, replayed from the start as needed
    record.dsdLeft = lumentide::test::dsd::randomPayload(bytes, 1);
    record.dsdRight = lumentide::test::dsd::randomPayload(bytes, 2);
    record.dsdRate = 8 * 2822400;
    record.lsbFirst = true;
    record.hasDsdPayload = true;
    AsioDopEngine engine;
    juce::String error;
    if (!engine.openDriver("Bench DAC", std::move(record), error))
        return {0.0, 0.0};
    engine.playing = true;
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    uint64_t frames = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(wallSeconds))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!engine.playing)
        {
            frames += engine.cursor;
            engine.seek(0.0);
            engine.playing = true;
        }
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    frames += engine.cursor;
    engine.stop();
    asio::unregisterDriverFactory(classId);
    registry::store().clear();
    return {static_cast<double>(frames) / 1411200.0, cpu};
}

void BM_AlsaDriverDopDsd512(benchmark::State& state)
{
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        const auto [audio, cpu] = runDop(true, 2.0);
        audioSeconds += audio;
        cpuSeconds += cpu;
        state.SetIterationTime(cpu);
    }
    const auto [fastAudio, fastCpu] = runDop(false, 0.5);
    state.counters["cpu_ms_per_second_of_dop"] = 1000.0 * cpuSeconds / std::max(audioSeconds, 1e-9);
    state.counters["unpaced_cpu_ms_per_second_of_dop"] = 1000.0 * fastCpu / std::max(fastAudio, 1e-9);
    state.counters["dop_seconds"] = audioSeconds;
}
BENCHMARK(BM_AlsaDriverDopDsd512)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
