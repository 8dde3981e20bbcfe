// Radio in the model, the real host on a loopback FLAC station and a virtual endpoint; run inside a
// private network namespace.
// Call to sound: playRadio called until the endpoint receives its first non-silent frame (the render
// thread is woken once per millisecond of real time, as a device would be).
// Message-thread stall: the time playRadio itself takes, with the probe (AUTO BEST, a lossless-looking
// station) and without it (COMPATIBILITY); the probe's wait is bounded by 750 ms.
#include "Fixtures.h"
#include "StreamServer.h"

#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/TransportModel.h"
#include "radio/session/RadioHostLauncher.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using lumentide::ui::TransportModel;
namespace va = lumentide::platform::audio::virtualaudio;
namespace hosttest = lumentide::radiohost::test;

namespace
{
using Clock = std::chrono::steady_clock;

struct Station
{
    Station()
    {
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
        endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        lumentide::app::radiohost::setHostProgramForTesting(RADIO_HOST_BINARY);
        hosttest::StreamRoute route;
        route.body = hosttest::fixtureBytes("lf44.flac");
        route.bytesPerSecond = 44100 * 4; // about the stream's own pace
        server.serve("/flac", route);
        url = server.url("/flac");
    }
    ~Station() { lumentide::app::radiohost::setHostProgramForTesting({}); }

    lumentide::test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<va::VirtualEndpoint> endpoint;
    hosttest::StreamServer server;
    std::string url;
};

bool hasSound(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        if (b != 0)
            return true;
    return false;
}

void BM_PlayRadioToFirstSound(benchmark::State& state)
{
    Station station;
    for (auto _ : state)
    {
        TransportModel model;
        model.stopTimer();
        model.player.mode = lumentide::DIRECT;
        station.endpoint->clearCapture();
        const auto start = Clock::now();
        if (!model.playRadio("b", "Bench", station.url, "", "FLAC", 0, {}, TransportModel::Compatibility))
        {
            state.SkipWithError("playRadio failed");
            break;
        }
        bool sounded = false;
        while (!sounded && Clock::now() - start < std::chrono::seconds(20))
        {
            if (!model.player.running || !station.endpoint->waitUntilWaiting(50))
                continue;
            station.endpoint->signal(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sounded = hasSound(station.endpoint->capture());
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        model.stopRadio();
        if (!sounded)
        {
            state.SkipWithError("no sound within 20 s");
            break;
        }
    }
}
BENCHMARK(BM_PlayRadioToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlayRadioMessageThreadStall(benchmark::State& state)
{
    Station station;
    const auto policy = static_cast<TransportModel::RadioQualityPolicy>(state.range(0));
    TransportModel model;
    model.stopTimer();
    for (auto _ : state)
    {
        const auto start = Clock::now();
        model.playRadio("b", "Bench", station.url, "", "FLAC", 0, {}, policy);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        model.stopRadio();
    }
    state.SetLabel(policy == TransportModel::Compatibility ? "COMPATIBILITY (no probe)" : "AUTO BEST (probe)");
}
BENCHMARK(BM_PlayRadioMessageThreadStall)
    ->Arg(TransportModel::AutoBest)
    ->Arg(TransportModel::Compatibility)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
} // namespace
