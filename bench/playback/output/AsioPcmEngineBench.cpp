#include "bench/playback/output/NoiseSource.h"
#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/output/AsioPcmEngine.h"
#include "playback/output/WasapiDuplexEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace
{
using namespace lumentide;
using namespace lumentide::app;
using lumentide::app::bench::noiseSource;
namespace vasio = platform::asio::virtualasio;

constexpr double rate = 96000.0;
constexpr int32_t block = 512;

// The engine open in TUBE at 96 kHz on a float virtual driver; each step runs one callback on this
// thread. Reports ns per frame of the device step (callback, float store and the driver's capture),
// and the ratio to the player's own pull and mix of the same blocks, timed in the same run.
void asioPcmCallback(benchmark::State& state, int32_t mode)
{
    platform::registry::store().clear();
    platform::audio::virtualaudio::ScopedVirtualAudio audio;
    vasio::DriverConfig config;
    config.rates = {rate};
    config.initialRate = rate;
    config.preferredSize = block;
    config.outputTypes = {platform::asio::ASIOSTFloat32LSB};
    auto device = vasio::VirtualAsioDevice::install(config);
    auto tube = createLegacyContinuumTubeEngine();
    tube->loadModel(":lumentide:embedded:el34");
    auto player = std::make_unique<WasapiDuplexEngine>();
    player->setMode(TUBE);
    player->source.store(noiseSource(static_cast<uint32_t>(rate), static_cast<size_t>(rate) * 20));
    player->playing = true;
    auto engine = std::make_unique<AsioPcmEngine>();
    juce::String error;
    if (!engine->open("Virtual ASIO", rate, *player, tube.get(), error))
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    std::vector<float> interleaved(2 * size_t(block));
    uint64_t pushed = 0;
    auto push = [&]
    {
        for (int32_t i = 0; i < 2 * block; ++i)
            interleaved[size_t(i)] = static_cast<float>(std::sin(0.001 * static_cast<double>(pushed * 2 + size_t(i))));
        engine->pushRemoteFrames(pushed, interleaved.data(), block);
        pushed += block;
    };
    if (mode == 2)
    {
        engine->beginRemoteStream(1.0, false);
        for (int i = 0; i < 64; ++i)
            push();
        engine->armStart(1);
        // A running servo keeps the read on the cubic path.
        engine->remoteReader.servoPpm = 50.0;
        engine->setServo(true, 50.0);
    }
    device->step(8);
    device->takePlayed();

    double stepNs = 0.0;
    for (auto _ : state)
    {
        if (mode == 2)
        {
            state.PauseTiming();
            push();
            state.ResumeTiming();
        }
        const auto begin = std::chrono::steady_clock::now();
        device->step(1);
        stepNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        state.PauseTiming();
        device->takePlayed();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * block);
    const auto starved = engine->starvation.load();
    engine->close();

    // The reference: the player's pull and mix of the same block, on its own.
    player->prepareDsp(tube.get(), rate, block);
    player->playing = true;
    constexpr int reference = 400;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reference; ++i)
        player->pullSource(block, true);
    const double referenceNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count()
        / (reference * block);
    player->stop();
    state.counters["pull_mix_ns_per_frame"] = referenceNs;
    state.counters["starved"] = static_cast<double>(starved);
    const double frameNs = stepNs / static_cast<double>(std::max<int64_t>(1, state.iterations() * block));
    state.counters["ns_per_frame"] = frameNs;
    state.counters["ratio_to_pull_mix"] = frameNs / referenceNs;
}

void plainTube(benchmark::State& state) { asioPcmCallback(state, 0); }
void remoteCubicTube(benchmark::State& state) { asioPcmCallback(state, 2); }
} // namespace

BENCHMARK(plainTube)->Name("AsioPcmEngine/mode0_tube_96k_512")->Unit(benchmark::kMicrosecond);
BENCHMARK(remoteCubicTube)->Name("AsioPcmEngine/mode2_cubic_tube_96k_512")->Unit(benchmark::kMicrosecond);
