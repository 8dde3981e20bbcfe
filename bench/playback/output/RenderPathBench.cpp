#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/output/WasapiDuplexEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{
using namespace lumentide;
using namespace lumentide::app;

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

std::shared_ptr<WasapiDuplexEngine::AudioFileData> noiseSource(uint32_t rate, size_t frames)
{
    auto record = std::make_shared<WasapiDuplexEngine::AudioFileData>();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    record->left.resize(frames);
    record->right.resize(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        record->left[i] = uniform(random);
        record->right[i] = uniform(random);
    }
    record->sampleRate = rate;
    record->bitsPerSample = 24;
    return record;
}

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

// Source pull plus the mix of one mode, per stereo frame, in blocks of 480 frames at 48 kHz.
void renderPath(benchmark::State& state, int32_t mode)
{
    constexpr uint32_t block = 480;
    PassThroughTube tube;
    auto engine = std::make_unique<WasapiDuplexEngine>();
    engine->source.store(noiseSource(48000, 48000 * 10));
    if (!engine->prepareDsp(&tube, 48000.0, block))
    {
        state.SkipWithError("prepareDsp refused");
        return;
    }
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

void BM_RenderPathDirect(benchmark::State& state)
{
    renderPath(state, DIRECT);
}
BENCHMARK(BM_RenderPathDirect);

void BM_RenderPathAura4096Taps(benchmark::State& state)
{
    renderPath(state, AURA);
}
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
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                                                    benchmark::Counter::kIsRate);
    engine->stop();
}
BENCHMARK(BM_FillRenderBuffer480)->Arg(DIRECT)->Arg(AURA);
} // namespace
