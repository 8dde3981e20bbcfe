// One 30-second stream per codec, served on loopback as fast as the host takes it. The counters
// are the host process's: CPU seconds per minute of audio, peak resident memory, and the time
// from its start to the first Audio record.
#include "Fixtures.h"
#include "HostRun.h"
#include "StreamServer.h"

#include <benchmark/benchmark.h>

using namespace lumentide::radiohost::test;

namespace
{
void hostDecode(benchmark::State& state, const std::string& fixture, const std::string& hint)
{
    StreamServer server;
    StreamRoute route;
    route.body = fixtureBytes(fixture);
    server.serve("/stream", route);
    double cpu = 0.0;
    double audioMinutes = 0.0;
    double peak = 0.0;
    double firstAudio = 0.0;
    for (auto _ : state)
    {
        const HostResult result = runHost({"--url", server.url("/stream"), "--codec", hint});
        if (result.exitCode != 0 || result.audioFrames() == 0)
        {
            state.SkipWithError("the host did not decode the stream");
            return;
        }
        const auto formats = result.ofType(Format);
        cpu += result.cpuSeconds;
        audioMinutes += static_cast<double>(result.audioFrames()) / formats.front().a / 60.0;
        peak = std::max(peak, result.peakMemoryMiB);
        firstAudio += result.secondsToFirstAudio;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cpu_s_per_audio_min"] = cpu / audioMinutes;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["first_audio_ms"] = 1000.0 * firstAudio / runs;
}

// The stream arrives at its own bit rate, as from a radio server: the time until the first Audio
// record is what a listener waits (and what the player's probe budget meets).
void firstAudioAtLivePace(benchmark::State& state, const std::string& fixture, const std::string& hint)
{
    StreamServer server;
    StreamRoute route;
    route.body = fixtureBytes(fixture);
    route.bytesPerSecond = route.body.size() / 30;
    server.serve("/live", route);
    HostRunOptions options;
    options.closeAtFirstAudio = true;
    double firstAudio = 0.0;
    for (auto _ : state)
    {
        const HostResult result = runHost({"--url", server.url("/live"), "--codec", hint}, options);
        if (result.secondsToFirstAudio < 0.0)
        {
            state.SkipWithError("no audio arrived");
            return;
        }
        firstAudio += result.secondsToFirstAudio;
    }
    state.counters["first_audio_ms"] = 1000.0 * firstAudio / static_cast<double>(state.iterations());
}
} // namespace

BENCHMARK_CAPTURE(hostDecode, flac, std::string("lf44.flac"), std::string("flac"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostDecode, vorbis, std::string("lv44.ogg"), std::string("ogg"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostDecode, opus, std::string("lo48.opus"), std::string("opus"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostDecode, mp3, std::string("lm44.mp3"), std::string("mp3"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostDecode, aac_general_decoder, std::string("la44.aac"), std::string("aac"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(firstAudioAtLivePace, flac, std::string("lf44.flac"), std::string("flac"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstAudioAtLivePace, vorbis, std::string("lv44.ogg"), std::string("ogg"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstAudioAtLivePace, opus, std::string("lo48.opus"), std::string("opus"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstAudioAtLivePace, mp3, std::string("lm44.mp3"), std::string("mp3"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstAudioAtLivePace, aac_general_decoder, std::string("la44.aac"), std::string("aac"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
