// Spawn to connected: a host started on a fresh pipe until the player holds its connection, beside
// a plain spawn of the same program that exits at once (the ratio is the pipe's own cost).
// Stop latency: stop called while the host has not connected, during a pause between runs, and
// while a stream flows.
// Session CPU: one minute of 44.1 kHz stereo read from the host, converted to 48 kHz and handed on,
// in CPU seconds of the player process, beside the framework's linear interpolator doing the
// same conversion on memory.
#include "radio/session/RadioHostLauncher.h"
#include "radio/session/RadioHostSession.h"
#include "radio/session/RadioRateConverter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

using namespace lumentide::app;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr uint32_t blockFrames = 4096;
// The division drops the remainder, so one block is added to reach a full minute: 2,646,000 / 4096
// gives 645, and 646 blocks hold 2,646,016 frames, 16 more than a minute.
constexpr uint32_t minuteBlocks = 44100 * 60 / blockFrames + 1;

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// std::clock counts the processor time of the whole process, so work on any of its threads is
// included, while time spent asleep and the spawned host's own work are not.
double processCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Mean wall time from start to exit of a host that never connects. runs must be above zero because
// it is the divisor.
double plainSpawnSeconds(int runs)
{
    double total = 0.0;
    for (int i = 0; i < runs; ++i)
    {
        lumentide::platform::process::ChildProcess child;
        const auto start = Clock::now();
        child.start(SCRIPTED_RADIO_HOST, {SCRIPTED_RADIO_HOST, "--url", "http://127.0.0.1/s?noconnect;exit=0"});
        child.waitForExit(5000);
        // Read before child leaves scope, so destroying the process object is not part of the
        // figure.
        total += seconds(Clock::now() - start);
    }
    return total / runs;
}

void spawnToConnected(benchmark::State& state)
{
    double connected = 0.0;
    for (auto _ : state)
    {
        // A new Launch per iteration, so no run reuses the pipe or process of the one before.
        radiohost::Launch host;
        const auto start = Clock::now();
        // The order matters: host.pipe and host.process are touched only once launch has
        // succeeded. The wait is also given the exit watch handle, so it can take the host's exit
        // into account as well as the 5-second limit.
        if (!radiohost::launch(SCRIPTED_RADIO_HOST, "LumentideRadioBench_", 0x40000,
                               {"--url", "http://127.0.0.1/s?end", "--rate", "48000", "--codec", ""}, host)
            || host.pipe->waitForConnection(host.process->id(), host.process->exitWatchHandle(), 5000)
                   != lumentide::platform::ipc::InboundPipe::Wait::connected)
        {
            state.SkipWithError("the host did not connect");
            return;
        }
        connected += seconds(Clock::now() - start);
        // Waiting for the scripted host to end is kept out of the framework's time; the connected
        // counter has already been taken from the clock above.
        state.PauseTiming();
        host.process->waitForExit(5000);
        state.ResumeTiming();
    }
    const double perRun = connected / static_cast<double>(state.iterations());
    // Measured after the loop, in the same run, so the ratio compares spawns on the same machine
    // under similar load.
    const double plain = plainSpawnSeconds(20);
    state.counters["connected_ms"] = 1000.0 * perRun;
    state.counters["plain_spawn_exit_ms"] = 1000.0 * plain;
    state.counters["ratio_to_plain_spawn"] = perRun / plain;
}

// The framework's linear interpolator on one minute in memory, in blocks like the host's.
double frameworkInterpolatorCpuSeconds(const std::vector<float>& left, const std::vector<float>& right)
{
    // One interpolator per channel, since each keeps the last samples of its own signal from block
    // to block; sharing one would mix left into right.
    juce::LinearInterpolator interpolators[2];
    // A block gives 4096 * 48000 / 44100 = 4458.2 frames, and the carried fraction can raise that
    // to 4459; the 2 spare samples cover it.
    std::vector<float> out(static_cast<size_t>(blockFrames * 48000.0 / 44100.0) + 2);
    const double ratio = 44100.0 / 48000.0;
    const double start = processCpuSeconds();
    double pending = 0.0;
    for (size_t at = 0; at + blockFrames <= left.size(); at += blockFrames)
    {
        // Carries the fraction of a frame over so the output does not drift: four blocks give 4458
        // frames each, and the fifth gives 4459 once the 0.23 left by each has added up to more
        // than one.
        pending += blockFrames / ratio;
        const auto frames = static_cast<int>(pending);
        pending -= frames;
        interpolators[0].process(ratio, left.data() + at, out.data(), frames);
        interpolators[1].process(ratio, right.data() + at, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    return processCpuSeconds() - start;
}

void sessionCpuPerMinute(benchmark::State& state)
{
    // The scripted host is asked for exactly minuteBlocks blocks and then an end, so each
    // iteration handles a little over one minute and isRunning() can turn false by itself.
    const std::wstring url = L"http://127.0.0.1/s?format=44100,2;blocks=" + std::to_wstring(blockFrames) + L","
                             + std::to_wstring(minuteBlocks) + L";end";
    radiohost::setHostProgramForTesting(SCRIPTED_RADIO_HOST);
    double cpu = 0.0, minutes = 0.0;
    for (auto _ : state)
    {
        // Atomic because the callback may run on another thread, and declared before session so
        // that it is still alive when the session is destroyed.
        std::atomic<unsigned long long> delivered{0};
        RadioHostSession session;
        const double start = processCpuSeconds();
        session.start(
            url,
            [&delivered](const float* left, const float*, unsigned long long frames)
            {
                benchmark::DoNotOptimize(left);
                delivered += frames;
                // Returning the full count tells the session that everything was taken, so the
                // bench adds no back pressure of its own.
                return frames;
            },
            {}, {}, {}, {}, L"", {}, [](const RadioStreamFormat&) { return 48000u; });
        // Sleeps between polls because this loop runs in the process being measured; spinning
        // would be counted as session CPU.
        while (session.isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Taken before stop(), which leaves the shutdown out of the CPU per minute.
        cpu += processCpuSeconds() - start;
        session.stop();
        // The callback counts frames after conversion, so the divisor is the output rate of 48,000
        // and not the stream's 44,100.
        minutes += static_cast<double>(delivered.load()) / 48000.0 / 60.0;
    }
    // The same number of frames as the stream, and a whole number of blocks, so the reference loop
    // leaves no tail unprocessed.
    std::vector<float> left(static_cast<size_t>(blockFrames) * minuteBlocks), right(left.size());
    for (size_t k = 0; k < left.size(); ++k)
    {
        left[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k)));
        right[k] = static_cast<float>(std::cos(0.013 * static_cast<double>(k)));
    }
    radiohost::setHostProgramForTesting({});
    // Guards the division below: with no frames delivered, cpu / minutes would have no meaning.
    if (minutes <= 0.0)
    {
        state.SkipWithError("no audio reached the session");
        return;
    }
    const double reference = frameworkInterpolatorCpuSeconds(left, right);
    const double perMinute = cpu / minutes;
    state.counters["cpu_ms_per_audio_min"] = 1000.0 * perMinute;
    state.counters["framework_interpolator_cpu_ms_per_min"] = 1000.0 * reference;
    state.counters["ratio_to_framework_interpolator"] = perMinute / reference;
}
void stopLatency(benchmark::State& state)
{
    // Indexed by the benchmark's argument, so the order must match the labels, the conditions in
    // reached and DenseRange(0, 2).
    static const char* const scripts[] = {"noconnect;stall", "end;exit=0", "format=44100,2;stream=2048"};
    const std::string script = scripts[state.range(0)];
    state.SetLabel(state.range(0) == 0 ? "connecting" : state.range(0) == 1 ? "pausing" : "streaming");
    radiohost::setHostProgramForTesting(SCRIPTED_RADIO_HOST);
    double worst = 0.0;
    for (auto _ : state)
    {
        // Starting the session and bringing it to the wanted state are not timed; only stop() is.
        state.PauseTiming();
        RadioHostSession session;
        std::atomic<int> decoderTexts{0};
        std::atomic<unsigned long long> delivered{0};
        session.start(
            L"http://127.0.0.1/s?" + std::wstring(script.begin(), script.end()),
            [&delivered](const float*, const float*, unsigned long long frames)
            {
                delivered += frames;
                return frames;
            },
            {}, {}, {}, {}, L"", [&decoderTexts](const std::wstring&) { ++decoderTexts; }, {});
        // Connecting: the host is up; pausing: the first run has failed; streaming: audio flows.
        const auto reached = [&] {
            // Connecting has nothing to observe and passes at once, pausing needs two decoder
            // texts, and streaming needs more than 48,000 frames, a second's worth at 48 kHz.
            return state.range(0) == 0   ? true
                   : state.range(0) == 1 ? decoderTexts.load() >= 2
                                         : delivered.load() > 48000;
        };
        while (!reached())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // For the connecting case this is the only time the host gets to start; for the others it
        // lets the state settle before stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state.ResumeTiming();
        const auto start = Clock::now();
        session.stop();
        // Keeps the slowest stop of the ten iterations, not the mean, so a single slow stop shows
        // in the counter.
        worst = std::max(worst, seconds(Clock::now() - start));
    }
    radiohost::setHostProgramForTesting({});
    state.counters["worst_stop_ms"] = 1000.0 * worst;
}
} // namespace

// Real time, because stopping is largely waiting, which the CPU time of this thread would not
// show.
BENCHMARK(stopLatency)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(spawnToConnected)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(sessionCpuPerMinute)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
