// The shared-output render path on a loaded machine: busy threads on every core compete with the
// render thread while a source whose every frame is unique plays. Whatever the timing, the device
// gets only the source's frames, in order, or silence, and the counters name every gap.
#include "tests/support/WaitUntil.h"
#include "tests/playback/output/OutputTestSupport.h"

#include "platform/audio/alsa/AlsaAudioSystem.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace lumentide::app
{
namespace
{
using namespace platform::audio;
using namespace platform::audio::virtualaudio;
using test::FakeTube;

constexpr uint32_t rate = 48000;
constexpr float fullScale24 = 8388608.0f;

// A player in DIRECT, playing a source whose frame k holds k + 1 on the left and -(k + 1) on the
// right as 24-bit values: no frame is silent and a played frame names its place in the source.
std::unique_ptr<WasapiDuplexEngine> playingNumberedSource(size_t frames)
{
    std::vector<float> left(frames), right(frames);
    for (size_t k = 0; k < frames; ++k)
    {
        left[k] = static_cast<float>(k + 1) / fullScale24;
        right[k] = -left[k];
    }
    auto engine = std::make_unique<WasapiDuplexEngine>();
    engine->source.store(test::memorySource(rate, 24, std::move(left), std::move(right)));
    engine->mode = DIRECT;
    engine->playing = true;
    return engine;
}

// Busy threads on every core for the scope.
class CpuHog
{
public:
    CpuHog()
    {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back(
                [this]
                {
                    uint64_t spin = 0;
                    while (!done.load(std::memory_order_relaxed))
                        spin = spin * 6364136223846793005ull + 1;
                    sink += spin;
                });
    }
    ~CpuHog()
    {
        done = true;
        for (auto& t : threads)
            t.join();
    }

private:
    std::atomic<bool> done{false};
    std::atomic<uint64_t> sink{0};
    std::vector<std::thread> threads;
};

// What a device received in 24-in-32-bit stereo words, against the numbered source.
struct Played
{
    size_t next = 0;       // source frames found in order
    size_t foreign = 0;    // frames that are neither silence nor the next source frame
    size_t gapsInside = 0; // silent stretches between source frames
};

Played readPlayed(const uint8_t* bytes, size_t size)
{
    Played played;
    bool silence = false;
    for (size_t at = 0; at + 8 <= size; at += 8)
    {
        int32_t words[2];
        std::memcpy(words, bytes + at, 8);
        if (words[0] == 0 && words[1] == 0)
        {
            silence = true;
            continue;
        }
        if (words[0] != static_cast<int32_t>(played.next + 1) * 256 || words[1] != -words[0])
        {
            ++played.foreign;
            continue;
        }
        if (silence && played.next > 0)
            ++played.gapsInside;
        silence = false;
        ++played.next;
    }
    return played;
}

// The virtual device plays on its own clock: each wake comes on time or late, and the test keeps
// the device's account (it plays what it holds, then silence of its own), so it knows every time
// the device ran dry while the player was playing.
TEST(RenderStress, VirtualSharedOutputCountsEveryTimeTheDeviceRanDry)
{
    ScopedVirtualAudio audio;
    auto endpoint = audio->addEndpoint({}); // no exclusive format: shared
    audio->setDefaultEndpoint(endpoint->config().id);
    FakeTube tube;
    constexpr size_t frames = 2 * rate;
    auto engine = playingNumberedSource(frames);
    std::wstring error;
    ASSERT_TRUE(engine->start(&tube, error));
    ASSERT_FALSE(engine->exclusive.load());
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    const uint64_t buffer = engine->bufferFrames;

    std::mt19937 random(58);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<uint64_t> lateMicros(15000, 70000);
    uint64_t held = endpoint->releasedFrames(); // the silent pre-fill
    uint64_t dryRuns = 0;
    bool counting = false;
    {
        const CpuHog hog;
        for (int wake = 0; wake < 2000 && !engine->ended; ++wake)
        {
            // What the render thread sees when it wakes: it measures only while it plays primed.
            const bool wasCounting = counting;
            counting = engine->playing && engine->primed && engine->warmupDone;
            const uint64_t advance = percent(random) < 80 ? 10000 : lateMicros(random);
            const uint64_t played = advance * rate / 1000000;
            if (advance * rate > held * 1000000 && wasCounting && counting)
                ++dryRuns;
            held = played >= held ? 0 : held - played;
            endpoint->setPadding(static_cast<uint32_t>(held));
            const uint64_t before = endpoint->releasedFrames();
            ASSERT_TRUE(endpoint->signal(advance));
            held += endpoint->releasedFrames() - before;
            ASSERT_LE(held, buffer);
        }
    }
    EXPECT_TRUE(engine->ended.load());
    engine->stop();

    EXPECT_GT(dryRuns, 10u) << "the run was late often enough to tell";
    EXPECT_EQ(engine->starvation.load(), dryRuns);
    EXPECT_EQ(engine->apiXruns.load(), 0u);
    const auto bytes = endpoint->capture();
    const auto played = readPlayed(bytes.data(), bytes.size());
    EXPECT_EQ(played.foreign, 0u);
    EXPECT_EQ(played.next, frames) << "every source frame, in order";
}

// The real ALSA path into a raw file through the null device, which takes whatever it is given at
// once: the render thread runs as fast as the loaded machine lets it.
TEST(RenderStress, AlsaNullGetsOnlyTheSourceInOrderAndEveryGapIsCounted)
{
    lumentide::test::ScopedTestHome home;
    const auto rawFile = home.home().getChildFile("capture.raw");
    ASSERT_TRUE(test::routeDefaultDeviceToFile(home.home(), rawFile));
    alsa::reloadConfiguration();
    setAudioSystemForTesting(nullptr);

    FakeTube tube;
    constexpr size_t frames = 4 * rate;
    auto engine = playingNumberedSource(frames);
    std::wstring error;
    {
        const CpuHog hog;
        ASSERT_TRUE(engine->start(&tube, error)) << juce::String(error.c_str());
        EXPECT_FALSE(engine->exclusive.load());
        lumentide::test::waitUntil([&] { return engine->ended.load(); });
    }
    EXPECT_TRUE(engine->ended.load());
    engine->stop();
    const uint64_t counted = engine->starvation.load() + engine->apiXruns.load();
    engine.reset();
    alsa::reloadConfiguration();

    juce::MemoryBlock data;
    ASSERT_TRUE(rawFile.loadFileAsData(data));
    const auto played = readPlayed(static_cast<const uint8_t*>(data.getData()), data.getSize());
    EXPECT_EQ(played.foreign, 0u);
    EXPECT_EQ(played.next, frames) << "every source frame, in order";
    EXPECT_LE(played.gapsInside, counted);
}
} // namespace
} // namespace lumentide::app
