#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "engines/vinyl/VinylStages.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/playback/decoding/PcmFixtures.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using lumentide::app::WasapiDuplexEngine;
namespace test = lumentide::test;

namespace
{
std::wstring wide(const juce::File& file) { return file.getFullPathName().toWideCharPointer(); }

bool waitFor(const std::function<bool()>& condition) { return test::waitUntil(condition); }
} // namespace

TEST(PlayerStreaming, FlacStreamsIntoTheRingBitExactAndSeeksWithoutTouchingTheReadCounter)
{
    const auto flac = test::pcmFixture("p24.flac");
    const auto expected = test::readPlainWav(test::pcmFixture("p24.wav"));
    const auto frames = expected.samples[0].size();

    auto engine = std::make_unique<WasapiDuplexEngine>();
    std::wstring error;
    // An upper-case extension streams like the lower-case one.
    const auto upper = flac.getSiblingFile("P24.FLAC");
    ASSERT_TRUE(flac.copyFileTo(upper));
    ASSERT_TRUE(engine->loadFile(wide(upper), error)) << juce::String(error.c_str());
    const auto source = engine->loadedSource();
    EXPECT_TRUE(source->left.empty());
    EXPECT_EQ(source->sampleRate, expected.rate);
    EXPECT_EQ(source->bitsPerSample, 24);
    EXPECT_EQ(source->totalFrames, frames);
    EXPECT_NEAR(engine->lengthSeconds(), static_cast<double>(frames) / expected.rate, 1e-12);
    EXPECT_TRUE(engine->streamActive.load());

    ASSERT_TRUE(waitFor([&] { return engine->streamEof.load(); }));
    ASSERT_EQ(engine->streamWrite.load(), frames);
    for (size_t k = 0; k < frames; k += 997)
    {
        ASSERT_EQ(engine->streamRingLeft[k], expected.samples[0][k]) << k;
        ASSERT_EQ(engine->streamRingRight[k], expected.samples[1][k]) << k;
    }

    // The audio thread owns streamRead; a seek restarts the ring through a new epoch instead.
    engine->streamRead = 1000;
    engine->streamEpochSeen = engine->streamEpoch.load();
    const auto epoch = engine->streamEpoch.load();
    engine->seekSeconds(0.25);
    const uint64_t target = static_cast<uint64_t>(expected.rate * 0.25);
    ASSERT_TRUE(waitFor([&] { return !engine->seekPending.load() && engine->streamEof.load(); }));
    EXPECT_EQ(engine->streamRead.load(), 1000u);
    EXPECT_EQ(engine->streamEpoch.load(), epoch + 1);
    EXPECT_EQ(engine->streamWrite.load(), frames - target);
    EXPECT_EQ(engine->streamRingLeft[0], expected.samples[0][target]);
    EXPECT_EQ(engine->streamRingRight[5], expected.samples[1][target + 5]);

    engine->stopStreamingDecoder();
    EXPECT_FALSE(engine->decodeThread.joinable());
    EXPECT_EQ(engine->streamWrite.load(), 0u);
}

// A long track fills the ring, and then the worker sleeps while the sound plays; it is woken to top
// the ring up seconds at a time, not once per read or per block.
TEST(PlayerStreaming, WhileALongTrackPlaysTheDecodeWorkerWakesSecondsApart)
{
    // At 192 kHz the ring holds 43.7 s; the track is long enough to fill it again after ten seconds.
    constexpr int rate = 192000;
    test::TempFolder temp;
    const auto wav = temp.file("long.wav");
    const auto flac = temp.file("long.flac");
    ASSERT_TRUE(test::tools::sineWav(wav, rate, 16, 2, 60.0, {1000.0}, 0.5));
    ASSERT_TRUE(test::tools::flacFromWav(wav, flac));

    auto engine = std::make_unique<WasapiDuplexEngine>();
    lumentide::app::test::FakeTube tube;
    std::wstring error;
    ASSERT_TRUE(engine->loadFile(wide(flac), error)) << juce::String(error.c_str());
    constexpr uint32_t block = 4096;
    ASSERT_TRUE(engine->prepareDsp(&tube, rate, block));
    engine->mode = lumentide::DIRECT;
    engine->playing = true;
    const auto full = [&]
    {
        const uint64_t held = engine->streamWrite.load() - engine->streamRead.load();
        return held + WasapiDuplexEngine::decodeRoomToWake > WasapiDuplexEngine::streamRingSize;
    };
    ASSERT_TRUE(waitFor(full));

    // Ten seconds of sound taken block by block, far faster than a device would.
    const uint64_t sleepsBefore = engine->decodeSleeps.load();
    const uint64_t readBefore = engine->streamRead.load();
    constexpr int seconds = 10;
    for (uint32_t taken = 0; taken < seconds * rate; taken += block)
    {
        engine->pullSource(block, false);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_EQ(engine->streamRead.load() - readBefore, (seconds * rate + block - 1) / block * block) << "no underrun";
    // The last top-up finishes; the worker, the bell's only sleeper here, sleeps again.
    ASSERT_TRUE(waitFor([&] { return engine->wakeBell.sleepers() == 1; }));
    // A wake per 16384-frame read would be 117 here.
    EXPECT_LE(engine->decodeSleeps.load() - sleepsBefore, 2u * seconds);
    EXPECT_FALSE(engine->streamEof.load());
    engine->stop();
}

TEST(PlayerStreaming, CodecCoreLoadsMp3AndGivesATextForEveryFailure)
{
    test::TempFolder temp;
    auto engine = std::make_unique<WasapiDuplexEngine>();
    std::wstring error;
    ASSERT_TRUE(engine->loadFile(wide(test::pcmFixture("s16.mp3")), error)) << juce::String(error.c_str());
    const auto mp3 = engine->loadedSource();
    EXPECT_EQ(mp3->sampleRate, 44100u);
    EXPECT_EQ(mp3->totalFrames, mp3->left.size());
    EXPECT_EQ(mp3->fileName, L"s16.mp3");

    for (const char* name : {"tiny.dsf", "tiny.dff", "junk.flac", "junk.mp3"})
    {
        SCOPED_TRACE(name);
        const auto file = temp.file(name);
        file.replaceWithText("0123456789");
        EXPECT_FALSE(engine->loadFile(wide(file), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(engine->loadedSource(), mp3) << "a failed load keeps the previous source";
    }
}

TEST(PlayerStreaming, SeekWithoutAnOutputUsesTheSourceRate)
{
    // A file decoded whole (MP3) and one streamed from the file (WAV).
    for (const char* name : {"s16.mp3", "s16.wav"})
    {
        SCOPED_TRACE(name);
        auto engine = std::make_unique<WasapiDuplexEngine>();
        std::wstring error;
        ASSERT_TRUE(engine->loadFile(wide(test::pcmFixture(name)), error));
        engine->seekSeconds(0.5);
        EXPECT_EQ(engine->renderPosition.load(), 22050u);
        engine->seekSeconds(99.0); // limited to the length
        EXPECT_EQ(engine->renderPosition.load(), static_cast<uint64_t>(44100 * engine->lengthSeconds()));
    }
}

namespace
{
// A 16-bit sample of the marks below as the player reads it.
float sixteenBit(int32_t value) { return static_cast<float>(value / 32768.0); }
int32_t markAt(uint64_t frame) { return static_cast<int32_t>(frame % 30000) + 1; }
} // namespace

// A WAV of about two gigabytes: the load reads its header and first frames, nothing of the file's
// length is held, and a seek near the end plays the frames there, sample for sample.
TEST(PlayerWavStreaming, ALongWavLoadsAtOnceAndASeekNearItsEndPlaysTheRightSamples)
{
    // 3 h 9 min of 16-bit stereo at 44.1 kHz; only the marked last two seconds take room on disk.
    constexpr uint32_t rate = 44100;
    constexpr uint64_t seconds = 11340, frames = uint64_t(rate) * seconds, marked = 2 * rate;
    test::TempFolder temp;
    const auto file = temp.file("long.wav");
    const auto path = file.getFullPathName().toStdString();
    uint64_t dataOffset = 0;
    ASSERT_TRUE(test::writeSparseWav(path, rate, frames, dataOffset));
    std::vector<int32_t> mark;
    for (uint64_t k = 0; k < marked; ++k)
        mark.insert(mark.end(), {markAt(k), -markAt(k)});
    ASSERT_TRUE(test::writeFramesAt(path, dataOffset, frames - marked, mark));

    auto engine = std::make_unique<WasapiDuplexEngine>();
    std::wstring error;
    ASSERT_TRUE(engine->loadFile(wide(file), error)) << juce::String(error.c_str());
    const auto source = engine->loadedSource();
    EXPECT_EQ(source->left.capacity() + source->right.capacity(), 0u) << "the record holds no samples";
    EXPECT_EQ(source->totalFrames, frames);
    EXPECT_EQ(source->bitsPerSample, 16);
    EXPECT_DOUBLE_EQ(engine->lengthSeconds(), static_cast<double>(seconds));
    // Paused, the worker reads a few seconds ahead and sleeps: nor is the file read whole behind the scenes.
    ASSERT_TRUE(waitFor([&] { return engine->decodeSleeps.load() > 0; }));
    EXPECT_LE(engine->streamWrite.load(), 8 * rate + WasapiDuplexEngine::decodeRoomToWake);

    engine->seekSeconds(static_cast<double>(seconds - 2));
    lumentide::app::test::FakeTube tube;
    const auto played = lumentide::app::test::playToTheEnd(*engine, tube);
    EXPECT_TRUE(played.ended);
    ASSERT_EQ(played.left.size(), marked);
    size_t wrong = 0;
    for (uint64_t k = 0; k < marked; ++k)
        wrong += played.left[k] != sixteenBit(markAt(k)) || played.right[k] != sixteenBit(-markAt(k));
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(engine->renderPosition.load(), frames);
}

// The load puts a WAV's first frames in the ring itself, so the output starts on its first block,
// as it did when the file was read whole: a track change waits on no decode worker.
TEST(PlayerWavStreaming, PlaysFromTheFirstBlockWithoutWaitingOnTheWorker)
{
    static std::atomic<bool> release{false};
    constexpr uint32_t rate = 48000, block = 512;
    const struct
    {
        const char* name;
        uint64_t frames;
    } cases[] = {{"short: whole in the ring", 1000}, {"ten seconds: its beginning", 10 * rate}};
    test::TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> samples;
        for (uint64_t k = 0; k < c.frames; ++k)
            samples.insert(samples.end(), {markAt(k), -markAt(k)});
        const auto file = temp.file("start.wav");
        ASSERT_TRUE(test::writeBytes(file, test::pcmWav(rate, 2, 16, samples)));

        // The worker never reads until the end of the case.
        release = false;
        WasapiDuplexEngine::decodeReadHookForTesting = [](uint64_t)
        {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        auto engine = std::make_unique<WasapiDuplexEngine>();
        lumentide::app::test::FakeTube tube;
        std::wstring error;
        const bool loaded = engine->loadFile(wide(file), error);
        EXPECT_TRUE(loaded);
        EXPECT_TRUE(engine->prepareDsp(&tube, rate, block));
        engine->mode = lumentide::DIRECT;
        engine->playing = true;
        EXPECT_TRUE(engine->isBufferReady());
        size_t wrong = 0;
        uint64_t frame = 0;
        for (int b = 0; loaded && b < 4 && engine->playing; ++b)
        {
            engine->pullSource(block, false);
            for (uint32_t j = 0; j < block && frame < c.frames; ++j, ++frame)
                wrong += engine->workLeft[j] != sixteenBit(markAt(frame))
                         || engine->workRight[j] != sixteenBit(-markAt(frame));
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(engine->renderPosition.load(), std::min<uint64_t>(c.frames, 4 * block));
        EXPECT_EQ(engine->ended.load(), c.frames < 4 * block);
        EXPECT_EQ(engine->apiXruns.load(), 0u);
        release = true;
        engine->stop();
        engine->stopStreamingDecoder();
        WasapiDuplexEngine::decodeReadHookForTesting = nullptr;
    }
}

// The listening modes work on whatever the source hands out: a streamed WAV renders in each exactly
// as the same samples held whole.
TEST(PlayerWavStreaming, EveryListeningModeRendersTheStreamAsTheSamplesHeldWhole)
{
    lumentide::setVinylSeedSourceForTesting([]() -> uint32_t { return 0x5eedu; });
    constexpr uint32_t rate = 48000;
    constexpr size_t frames = 72000;
    std::vector<int32_t> samples;
    std::vector<float> left, right;
    uint32_t x = 12345;
    for (size_t k = 0; k < 2 * frames; ++k)
    {
        x = x * 1664525u + 1013904223u;
        const int32_t value = static_cast<int32_t>(x >> 8) - (1 << 23);
        samples.push_back(value / 4); // well below full scale, so the modes' gains stay clear of clipping
        (k % 2 == 0 ? left : right).push_back(static_cast<float>(samples.back() / 8388608.0));
    }
    test::TempFolder temp;
    const auto file = temp.file("noise.wav");
    ASSERT_TRUE(test::writeBytes(file, test::pcmWav(rate, 2, 24, samples)));
    std::vector<float> fir(300, 0.0f);
    fir[0] = 0.7f;
    fir[299] = 0.2f;

    for (const int32_t mode : {lumentide::DIRECT, lumentide::TUBE, lumentide::VINYL, lumentide::AURA})
    {
        SCOPED_TRACE(mode);
        const auto render = [&](bool streamed)
        {
            auto engine = std::make_unique<WasapiDuplexEngine>();
            std::wstring error;
            if (streamed)
                EXPECT_TRUE(engine->loadFile(wide(file), error));
            else
                engine->publishSourceForTesting(lumentide::app::test::memorySource(rate, 24, left, right));
            EXPECT_TRUE(engine->roomFir.install(fir, fir));
            engine->roomFir.active = true;
            auto tube = lumentide::createLegacyContinuumTubeEngine();
            return lumentide::app::test::playToTheEnd(*engine, *tube, mode, 512);
        };
        const auto streamed = render(true);
        const auto held = render(false);
        ASSERT_EQ(streamed.left.size(), frames);
        EXPECT_TRUE(streamed.left == held.left && streamed.right == held.right);
        EXPECT_EQ(streamed.left != left, mode != lumentide::DIRECT) << "the mode shapes the sound";
    }
    lumentide::setVinylSeedSourceForTesting(nullptr);
}

TEST(PlayerLiveInput, AcceptsUpToTheTargetAndSilencesNonFiniteFrames)
{
    auto engine = std::make_unique<WasapiDuplexEngine>();
    std::vector<float> left(100000, 0.25f), right(100000, -0.25f);
    EXPECT_EQ(engine->pushLiveFrames(left.data(), right.data(), left.size()), 0u) << "before beginLiveStream";
    engine->mode = lumentide::VINYL;
    engine->beginLiveStream();
    EXPECT_DOUBLE_EQ(engine->livePrebufferSeconds.load(), 1.2);
    EXPECT_FALSE(engine->playing.load());
    engine->outputRate = 48000.0;
    EXPECT_EQ(engine->pushLiveFrames(left.data(), right.data(), left.size()), 72000u);
    EXPECT_EQ(engine->pushLiveFrames(left.data(), right.data(), left.size()), 0u);

    engine->beginLiveStream();
    left[1] = std::numeric_limits<float>::quiet_NaN();
    right[2] = std::numeric_limits<float>::infinity();
    engine->outputRate = 0.0; // no output: the floor of 32768 frames
    EXPECT_EQ(engine->pushLiveFrames(left.data(), right.data(), left.size()), 32768u);
    EXPECT_EQ(engine->liveRingLeft[1], 0.0f);
    EXPECT_EQ(engine->liveRingRight[2], 0.0f);
    EXPECT_EQ(engine->liveRingLeft[3], 0.25f);
}

TEST(PlayerRings, HeldOnlyOnceAnOutputAStreamOrALiveInputOpens)
{
    const auto allocated = [](const WasapiDuplexEngine& engine)
    {
        return engine.analyzerRing.isAllocated() && engine.liveRingLeft.isAllocated()
               && engine.liveRingRight.isAllocated() && engine.streamRingLeft.isAllocated()
               && engine.streamRingRight.isAllocated();
    };
    const auto unallocated = [](const WasapiDuplexEngine& engine)
    {
        return !engine.analyzerRing.isAllocated() && !engine.liveRingLeft.isAllocated()
               && !engine.liveRingRight.isAllocated() && !engine.streamRingLeft.isAllocated()
               && !engine.streamRingRight.isAllocated();
    };
    std::wstring error;
    {
        auto engine = std::make_unique<WasapiDuplexEngine>();
        EXPECT_TRUE(unallocated(*engine));
        // A file held in memory needs no ring, nor does a refused output or a live push before its start.
        ASSERT_TRUE(engine->loadFile(wide(test::pcmFixture("s16.mp3")), error));
        EXPECT_FALSE(engine->prepareDsp(nullptr, 1000.0, 512));
        const float frame[1] = {0.5f};
        EXPECT_EQ(engine->pushLiveFrames(frame, frame, 1), 0u);
        EXPECT_TRUE(unallocated(*engine));
    }
    const std::vector<std::pair<const char*, std::function<bool(WasapiDuplexEngine&)>>> openings = {
        {"output", [](WasapiDuplexEngine& e) { return e.prepareDsp(nullptr, 48000.0, 512); }},
        {"stream", [&](WasapiDuplexEngine& e) { return e.loadFile(wide(test::pcmFixture("s16.flac")), error); }},
        {"WAV", [&](WasapiDuplexEngine& e) { return e.loadFile(wide(test::pcmFixture("s16.wav")), error); }},
        {"live input",
         [](WasapiDuplexEngine& e)
         {
             e.beginLiveStream();
             return e.liveActive.load();
         }},
    };
    for (const auto& [name, open] : openings)
    {
        SCOPED_TRACE(name);
        auto engine = std::make_unique<WasapiDuplexEngine>();
        ASSERT_TRUE(open(*engine));
        EXPECT_TRUE(allocated(*engine));
        // Until a producer writes, the rings read as silence.
        EXPECT_EQ(engine->liveRingLeft[12345], 0.0f);
        EXPECT_EQ(engine->streamRingRight[WasapiDuplexEngine::streamRingSize - 1], 0.0f);
        engine->stop();
    }
}
