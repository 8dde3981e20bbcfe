#pragma once

#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "tests/support/WaitUntil.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace lumentide::app::test
{
// A tube engine that passes audio through and can pretend to take time on the virtual clock.
class FakeTube final : public TubeEngine
{
public:
    void prepare(double rate, size_t frames) override
    {
        preparedRate = rate;
        preparedFrames = frames;
    }
    void reset() override { ++resets; }
    void setParameters(const Params&) override {}
    bool loadModel(const std::string&) override { return true; }
    std::string modelName() const override { return "pass-through"; }
    void process(float*, float*, size_t) override
    {
        ++blocks;
        if (const auto cost = costMicros.load())
            platform::audio::virtualaudio::VirtualClock::advanceMicroseconds(cost);
    }
    Meters meters() const override { return {}; }

    std::atomic<uint64_t> costMicros{0};
    std::atomic<int> resets{0};
    std::atomic<int> blocks{0};
    double preparedRate = 0.0;
    size_t preparedFrames = 0;
};

// A vinyl engine that leaves the audio alone, so the mix around it can be checked exactly.
class PassThroughVinyl final : public VinylEngine
{
public:
    void prepare(double, size_t) override {}
    void reset() override {}
    void setParameters(const Params&) override {}
    void process(float*, float*, size_t) override {}
    Meters meters() const override { return {}; }
};

// An in-memory source record.
inline std::shared_ptr<WasapiDuplexEngine::AudioFileData>
memorySource(uint32_t rate, uint16_t bits, std::vector<float> left, std::vector<float> right)
{
    auto record = std::make_shared<WasapiDuplexEngine::AudioFileData>();
    record->left = std::move(left);
    record->right = std::move(right);
    record->sampleRate = rate;
    record->bitsPerSample = bits;
    record->totalFrames = record->left.size();
    return record;
}

inline std::shared_ptr<WasapiDuplexEngine::AudioFileData> silentSource(uint32_t rate, uint16_t bits, size_t frames)
{
    return memorySource(rate, bits, std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f));
}
// What a loaded source plays, frame by frame, as the render path hands it out in a listening mode
// (DIRECT: the source itself) at the source's own rate, the test thread standing in for the audio
// thread. A stream's frames are waited for, so a
// decode worker slower than this loop never shows up as an underrun. The output is stopped after.
struct PlayedFrames
{
    std::vector<float> left, right;
    bool ended = false; // the end of the source was reached
};

inline PlayedFrames playToTheEnd(WasapiDuplexEngine& engine, TubeEngine& tube, int32_t mode = DIRECT,
                                 uint32_t block = 4096)
{
    PlayedFrames played;
    if (!engine.prepareDsp(&tube, engine.sourceSampleRate(), block))
        return played;
    engine.mode = mode;
    engine.playing = true;
    const auto giveUp = std::chrono::steady_clock::now() + lumentide::test::loadedMachineLimit;
    const auto waitForFrames = [&]
    {
        while (engine.streamActive && !engine.streamEof && !engine.seekPending
               && engine.streamWrite.load() - engine.streamRead.load() < block
               && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    while (!engine.isBufferReady() && engine.playing && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (engine.playing && std::chrono::steady_clock::now() < giveUp)
    {
        waitForFrames();
        const uint64_t before = engine.renderPosition.load();
        engine.pullSource(block, true);
        const auto gained = static_cast<size_t>(engine.renderPosition.load() - before);
        played.left.insert(played.left.end(), engine.workLeft.begin(), engine.workLeft.begin() + gained);
        played.right.insert(played.right.end(), engine.workRight.begin(), engine.workRight.begin() + gained);
    }
    played.ended = engine.ended.load();
    engine.stop();
    return played;
}

// ALSA's default device, for a test whose HOME is `home`: a raw file of what is played, through the
// null device. The caller reloads ALSA's configuration.
inline bool routeDefaultDeviceToFile(const juce::File& home, const juce::File& rawFile)
{
    return home.getChildFile(".asoundrc")
        .replaceWithText("pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + rawFile.getFullPathName()
                         + "\"\n  format \"raw\"\n}\n");
}
} // namespace lumentide::app::test
