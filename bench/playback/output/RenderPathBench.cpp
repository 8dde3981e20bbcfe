#include "bench/playback/output/NoiseSource.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/output/DeviceSample.h"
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

class PassThroughTube final : public TubeEngine
{
public:
    void prepare(double, size_t) override {}
    void reset() override {}
    void setParameters(const Params&) override {}
    bool loadModel(const std::string&) override { return true; }
    std::string modelName() const override { return "pass-through"; }
    void process(float*, float*, size_t) override {}
    Meters meters() const override { return {}; }
};

void installRoomFilter(WasapiDuplexEngine& engine)
{
    std::mt19937 random(2);
    std::uniform_real_distribution<float> uniform(-0.01f, 0.01f);
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = uniform(random);
        right[i] = uniform(random);
    }
    engine.roomFir.install(left, right);
}

// A player with ten seconds of noise at 48 kHz, readied as for an ASIO output: this thread is its
// audio thread. Null (the benchmark skipped) when the DSP refuses the block size.
std::unique_ptr<WasapiDuplexEngine> preparedPlayer(benchmark::State& state, TubeEngine& tube, uint32_t block)
{
    auto engine = std::make_unique<WasapiDuplexEngine>();
    engine->source.store(noiseSource(48000, 48000 * 10));
    if (engine->prepareDsp(&tube, 48000.0, block))
        return engine;
    state.SkipWithError("prepareDsp refused");
    return nullptr;
}

// Source pull plus the mix of one mode, per stereo frame, in blocks of 480 frames at 48 kHz.
void renderPath(benchmark::State& state, int32_t mode)
{
    constexpr uint32_t block = 480;
    PassThroughTube tube;
    auto engine = preparedPlayer(state, tube, block);
    if (engine == nullptr)
        return;
    if (mode == AURA)
        installRoomFilter(*engine);
    engine->mode = mode;
    engine->playing = true;
    for (auto _ : state)
    {
        if (!engine->playing)
        {
            engine->renderPosition = 0;
            engine->playing = true;
        }
        engine->pullSource(block, true);
        benchmark::DoNotOptimize(engine->workLeft.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
    engine->stop();
}

void BM_RenderPathDirect(benchmark::State& state) { renderPath(state, DIRECT); }
BENCHMARK(BM_RenderPathDirect);

void BM_RenderPathAura4096Taps(benchmark::State& state) { renderPath(state, AURA); }
BENCHMARK(BM_RenderPathAura4096Taps);

// One fillRenderBuffer of 480 frames (24 valid bits in 32) against its 10 ms period, in DIRECT and
// in AURA with 4096 taps: the "realtime" counter says how many periods fit into one second of work.
void BM_FillRenderBuffer480(benchmark::State& state)
{
    using namespace lumentide::platform::audio::virtualaudio;
    ScopedVirtualAudio audio;
    EndpointConfig config;
    config.exclusiveFormats = {stereoFormat(48000, 32, 24, false)};
    auto endpoint = audio->addEndpoint(config);
    PassThroughTube tube;
    auto engine = std::make_unique<WasapiDuplexEngine>();
    engine->source.store(noiseSource(48000, 48000 * 10));
    engine->mode = static_cast<int32_t>(state.range(0));
    if (engine->mode == AURA)
        installRoomFilter(*engine);
    std::wstring error;
    if (!engine->start(&tube, error) || engine->bufferFrames != 480)
    {
        state.SkipWithError("output did not open with 480 frames");
        return;
    }
    endpoint->waitUntilWaiting(); // the render thread stays parked; this thread fills
    engine->playing = true;
    engine->primed = true;
    engine->warmupDone = true;
    std::vector<uint8_t> buffer(480 * 8);
    for (auto _ : state)
    {
        if (!engine->playing)
        {
            engine->renderPosition = 0;
            engine->playing = true;
        }
        engine->fillRenderBuffer(buffer.data(), 480);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
    engine->stop();
}
BENCHMARK(BM_FillRenderBuffer480)->Arg(DIRECT)->Arg(AURA);
// The render path as it was before the source kind was read per block and the converter chosen per
// open: every frame asks which source plays, every sample asks which format the device takes. Kept
// here as the reference the block writers are measured against (DIRECT, in-memory file).
void renderBlockPerSample(WasapiDuplexEngine& engine, const platform::audio::WaveFormatExtensible& format, uint8_t* out,
                          uint32_t frames)
{
    const auto current = engine.loadedSource();
    const bool play = engine.playing.load();
    const double rate = std::max(engine.outputRate.load(), 8000.0);
    uint64_t position = engine.renderPosition.load();
    const bool fileHasSamples =
        current != nullptr && !current->left.empty() && current->left.size() == current->right.size();
    for (uint32_t j = 0; j < frames; ++j)
    {
        float left = 0.0f, right = 0.0f;
        if (engine.streamActive)
        {
        }
        else if (engine.liveActive)
        {
        }
        else if (play && fileHasSamples)
        {
            if (std::fabs(rate - static_cast<double>(current->sampleRate)) > 0.5)
            {
                engine.playing = false;
                ++engine.apiXruns;
            }
            else if (position < current->left.size())
            {
                left = current->left[position];
                right = current->right[position];
                ++position;
            }
            else
            {
                engine.ended = true;
                engine.playing = false;
            }
        }
        engine.workLeft[j] = left;
        engine.workRight[j] = right;
    }
    engine.renderPosition = position;
    engine.renderMix(frames, false, false);
    for (uint32_t j = 0; j < frames; ++j)
    {
        uint8_t* frame = out + static_cast<size_t>(j) * format.blockAlign;
        for (uint32_t k = 0; k < format.channels; ++k)
            writeDeviceSample(format, frame, k, k == 0 ? engine.workLeft[j] : (k == 1 ? engine.workRight[j] : 0.0f));
    }
}

// One block of 480 frames in DIRECT from an in-memory file to device bytes: the per-sample path
// above ("before") against pullSource and the writer chosen for the format ("after"), timed in the
// same run; the counters give nanoseconds per block for each and before / after.
void renderBlockBeforeAndAfter(benchmark::State& state, platform::audio::WaveFormatExtensible format)
{
    constexpr uint32_t block = 480;
    PassThroughTube tube;
    auto engine = preparedPlayer(state, tube, block);
    if (engine == nullptr)
        return;
    engine->mode = DIRECT;
    engine->playing = true;
    const auto writer = deviceSampleWriterFor(format);
    std::vector<uint8_t> before(static_cast<size_t>(block) * format.blockAlign);
    std::vector<uint8_t> after(before.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration beforeTime{}, afterTime{};
    for (auto _ : state)
    {
        if (!engine->playing)
        {
            engine->renderPosition = 0;
            engine->playing = true;
        }
        const uint64_t start = engine->renderPosition.load();
        const auto t0 = Clock::now();
        renderBlockPerSample(*engine, format, before.data(), block);
        const auto t1 = Clock::now();
        engine->renderPosition = start; // the same frames again
        engine->pullSource(block, true);
        writer(engine->workLeft.data(), engine->workRight.data(), after.data(), block, format.channels,
               format.blockAlign);
        const auto t2 = Clock::now();
        beforeTime += t1 - t0;
        afterTime += t2 - t1;
        if (before != after)
        {
            state.SkipWithError("the two paths wrote different bytes");
            break;
        }
        benchmark::DoNotOptimize(after.data());
    }
    const double runs = std::max<double>(1.0, static_cast<double>(state.iterations()));
    const double beforeNs = std::chrono::duration<double, std::nano>(beforeTime).count() / runs;
    const double afterNs = std::chrono::duration<double, std::nano>(afterTime).count() / runs;
    state.counters["before_ns_per_block"] = beforeNs;
    state.counters["after_ns_per_block"] = afterNs;
    state.counters["before_over_after"] = afterNs > 0.0 ? beforeNs / afterNs : 0.0;
    engine->stop();
}

using platform::audio::extensibleStereoFormat;
using platform::audio::SubFormat;
BENCHMARK_CAPTURE(renderBlockBeforeAndAfter, direct_16, extensibleStereoFormat(48000, 16, 16, SubFormat::pcm));
BENCHMARK_CAPTURE(renderBlockBeforeAndAfter, direct_24, extensibleStereoFormat(48000, 24, 24, SubFormat::pcm));
BENCHMARK_CAPTURE(renderBlockBeforeAndAfter, direct_24_in_32, extensibleStereoFormat(48000, 32, 24, SubFormat::pcm));
BENCHMARK_CAPTURE(renderBlockBeforeAndAfter, direct_float, extensibleStereoFormat(48000, 32, 32, SubFormat::ieeeFloat));
} // namespace
