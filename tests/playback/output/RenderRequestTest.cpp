#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "tests/playback/output/AllocationCounter.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

namespace lumentide::app
{
namespace
{
using test::FakeTube;

// What the message thread does while the audio thread is inside a block (run by the mid-block hook).
std::function<void(WasapiDuplexEngine&)> insideBlock;

void runInsideBlock(WasapiDuplexEngine& engine)
{
    if (insideBlock)
        insideBlock(engine);
}

// The test thread is both threads: it asks (message thread) and pulls blocks (audio thread) on an
// output prepared as for ASIO. Every source frame holds its own index, so a block shows where it
// started.
class RenderRequests : public ::testing::Test
{
protected:
    static constexpr uint32_t block = 64;
    static constexpr size_t frames = 48000;

    void SetUp() override
    {
        WasapiDuplexEngine::vinylEngineFactoryForTesting = [] { return std::make_unique<test::PassThroughVinyl>(); };
        engine = std::make_unique<WasapiDuplexEngine>();
        WasapiDuplexEngine::vinylEngineFactoryForTesting = nullptr;
        std::vector<float> ramp(frames);
        for (size_t i = 0; i < frames; ++i)
            ramp[i] = static_cast<float>(i) / frames;
        engine->source.store(test::memorySource(48000, 24, ramp, ramp));
        ASSERT_TRUE(engine->prepareDsp(&tube, 48000.0, block));
        engine->mode = DIRECT;
        engine->playing = true;
        WasapiDuplexEngine::midBlockHookForTesting = runInsideBlock;
    }
    void TearDown() override
    {
        WasapiDuplexEngine::midBlockHookForTesting = nullptr;
        insideBlock = nullptr;
        engine->stop();
    }

    // The source frame the last block started with.
    size_t blockStart() const { return static_cast<size_t>(std::lround(engine->workLeft[0] * frames)); }

    FakeTube tube;
    std::unique_ptr<WasapiDuplexEngine> engine;
};

// A request made while a block runs lands at the start of the next one, whatever the kind.
TEST_F(RenderRequests, NoneIsLostWhenItArrivesInsideABlock)
{
    engine->pullSource(block, true);
    engine->pullSource(block, true);
    ASSERT_EQ(blockStart(), block);

    insideBlock = [](WasapiDuplexEngine& e) { e.seekSeconds(0.5); };
    engine->pullSource(block, true);
    insideBlock = nullptr;
    EXPECT_EQ(engine->renderPositionFrames(), 24000u) << "the position reads as sought at once";
    engine->pullSource(block, true);
    EXPECT_EQ(blockStart(), 24000u);
    EXPECT_EQ(engine->renderPosition.load(), 24000u + block);
    EXPECT_DOUBLE_EQ(engine->positionSeconds(), (24000.0 + block) / 48000.0);

    insideBlock = [](WasapiDuplexEngine& e) { e.rewind(); };
    engine->pullSource(block, true);
    insideBlock = nullptr;
    engine->pullSource(block, true);
    EXPECT_EQ(blockStart(), 0u) << "a stop rewinds";

    const int resets = tube.resets;
    insideBlock = [](WasapiDuplexEngine& e) { e.requestDspReset(); };
    engine->pullSource(block, true);
    insideBlock = nullptr;
    EXPECT_EQ(tube.resets.load(), resets);
    engine->pullSource(block, true);
    EXPECT_EQ(tube.resets.load(), resets + 1);

    const int blocks = tube.blocks;
    insideBlock = [](WasapiDuplexEngine& e) { e.setMode(TUBE); };
    engine->pullSource(block, true);
    insideBlock = nullptr;
    EXPECT_EQ(engine->playbackMode(), TUBE) << "the views see the mode asked for";
    EXPECT_EQ(tube.blocks.load(), blocks) << "the block under way keeps its mode";
    engine->pullSource(block, true);
    EXPECT_EQ(tube.blocks.load(), blocks + 1);
    EXPECT_EQ(engine->mode.load(), TUBE);
}

// Seeks from another thread while blocks run (the race the thread sanitizer looks at): the last one
// is where playback continues from, the blocks the audio thread ran since counted on top of it.
TEST_F(RenderRequests, SeeksFromAnotherThreadWhileBlocksRun)
{
    constexpr int seeks = 500;
    std::atomic<int> asked{0};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> last{0};
    std::thread messageThread(
        [&]
        {
            std::mt19937 random(3);
            std::uniform_int_distribution<int> tenths(0, 9);
            for (int i = 0; i < seeks; ++i)
            {
                const int t = tenths(random);
                last = static_cast<uint64_t>(t) * 4800u;
                ++asked;
                engine->seekSeconds(t / 10.0);
                std::this_thread::yield();
            }
            done = true;
        });
    // Blocks played that may have carried out the last seek: those that ended after it was about to
    // be asked. A loaded machine may hold the message thread up for any number of blocks before it
    // says it is done, so past a few of them the blocks go on draining requests without playing,
    // lest playback run off the end of the source.
    uint64_t blocksSinceLastAsked = 0;
    while (!done)
    {
        const bool play = blocksSinceLastAsked < 8;
        engine->playing = play;
        engine->pullSource(block, true);
        if (play && asked == seeks)
            ++blocksSinceLastAsked;
    }
    messageThread.join();
    engine->playing = true;
    ++blocksSinceLastAsked;
    engine->pullSource(block, true);
    EXPECT_GE(blockStart(), last.load());
    EXPECT_EQ((blockStart() - last.load()) % block, 0u);
    EXPECT_LT(blockStart(), last.load() + blocksSinceLastAsked * block);
}

TEST_F(RenderRequests, WithNoAudioThreadTheyAreCarriedOutAtOnce)
{
    engine->stop();
    engine->seekSeconds(0.25);
    EXPECT_EQ(engine->renderPosition.load(), 12000u);
    engine->setMode(VINYL);
    EXPECT_EQ(engine->mode.load(), VINYL);
    engine->rewind();
    EXPECT_EQ(engine->renderPosition.load(), 0u);
}

// A request that waited in the channel when the output stopped is carried out by the stop.
TEST_F(RenderRequests, AStopCarriesOutWhatTheAudioThreadDidNotReach)
{
    engine->seekSeconds(0.5);
    engine->setMode(AURA);
    EXPECT_EQ(engine->renderPosition.load(), 0u);
    engine->stop();
    EXPECT_EQ(engine->renderPosition.load(), 24000u);
    EXPECT_EQ(engine->mode.load(), AURA);
}

// The model file of the tube engine read by a reset: a file the test can remove afterwards.
juce::File writeTubeModel(const lumentide::test::TempFolder& temp)
{
    const auto file = temp.file("valve model with a long name.json");
    file.replaceWithText(R"({"name": "A model from a file with a name too long for a short string",
        "type": "pentode",
        "curves": {"Va": [0, 100, 200, 300, 400], "Vg": [-40, -20, 0],
                   "Ia_mA": [[0, 0, 1, 2, 3], [0, 10, 30, 60, 90], [0, 40, 90, 150, 210]]}})");
    return file;
}

std::vector<float> noise(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> values(count);
    for (auto& v : values)
        v = uniform(random);
    return values;
}

// The tube engine's reset on the audio thread gives what the full reset gives, allocates and frees
// nothing, and does not read the model file again (here it is gone by then).
TEST(TubeResetInPlace, MatchesAFullResetWithoutAllocationOrFile)
{
    lumentide::test::TempFolder temp;
    const auto file = writeTubeModel(temp);
    auto tube = createLegacyContinuumTubeEngine();
    ASSERT_TRUE(tube->loadModel(file.getFullPathName().toStdString()));
    tube->prepare(48000.0, 512);
    const auto first = noise(512, 1), second = noise(512, 2);

    auto run = [&](const std::function<void()>& reset)
    {
        auto left = first, right = second;
        tube->process(left.data(), right.data(), left.size());
        reset();
        left = second;
        right = first;
        tube->process(left.data(), right.data(), left.size());
        return left;
    };
    const auto expected = run([&] { tube->reset(); });
    const auto name = tube->modelName();
    ASSERT_TRUE(file.deleteFile());

    uint64_t allocations = 1, frees = 1;
    const auto actual = run(
        [&]
        {
            const lumentide::test::AllocationCounter counter;
            tube->resetInPlace();
            allocations = counter.allocations();
            frees = counter.frees();
        });
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(tube->modelName(), name);
}

// The whole block that carries out a seek in TUBE mode with the real engine allocates nothing.
TEST(TubeResetInPlace, ABlockThatCarriesOutASeekAllocatesNothing)
{
    lumentide::test::TempFolder temp;
    auto tube = createLegacyContinuumTubeEngine();
    ASSERT_TRUE(tube->loadModel(writeTubeModel(temp).getFullPathName().toStdString()));
    auto engine = std::make_unique<WasapiDuplexEngine>();
    const auto samples = noise(48000, 4);
    engine->source.store(test::memorySource(48000, 24, samples, samples));
    ASSERT_TRUE(engine->prepareDsp(tube.get(), 48000.0, 256));
    engine->mode = TUBE;
    engine->playing = true;
    engine->pullSource(256, true);
    engine->seekSeconds(0.5);
    {
        const lumentide::test::AllocationCounter counter;
        engine->pullSource(256, true);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.frees(), 0u);
    }
    EXPECT_EQ(engine->renderPosition.load(), 24256u);
    engine->stop();
}
} // namespace
} // namespace lumentide::app
