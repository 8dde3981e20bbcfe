#include "playback/output/WasapiDuplexEngine.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/playback/decoding/PcmFixtures.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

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

bool waitFor(const std::function<bool()>& condition, int tenthsOfASecond = 50)
{
    for (int i = 0; i < tenthsOfASecond * 10 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}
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
    ASSERT_TRUE(waitFor(full, 300));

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
    // The last top-up finishes; the worker sleeps again.
    ASSERT_TRUE(waitFor(
        [&]
        {
            const auto before = engine->decodePasses.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return engine->decodePasses.load() == before;
        }));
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

TEST(PlayerStreaming, SeekInMemoryWithoutAnOutputUsesTheSourceRate)
{
    auto engine = std::make_unique<WasapiDuplexEngine>();
    std::wstring error;
    ASSERT_TRUE(engine->loadFile(wide(test::pcmFixture("s16.wav")), error));
    engine->seekSeconds(0.5);
    EXPECT_EQ(engine->renderPosition.load(), 22050u);
    engine->seekSeconds(99.0); // limited to the length
    EXPECT_EQ(engine->renderPosition.load(), static_cast<uint64_t>(44100 * engine->lengthSeconds()));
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
        ASSERT_TRUE(engine->loadFile(wide(test::pcmFixture("s16.wav")), error));
        EXPECT_FALSE(engine->prepareDsp(nullptr, 1000.0, 512));
        const float frame[1] = {0.5f};
        EXPECT_EQ(engine->pushLiveFrames(frame, frame, 1), 0u);
        EXPECT_TRUE(unallocated(*engine));
    }
    const std::vector<std::pair<const char*, std::function<bool(WasapiDuplexEngine&)>>> openings = {
        {"output", [](WasapiDuplexEngine& e) { return e.prepareDsp(nullptr, 48000.0, 512); }},
        {"stream", [&](WasapiDuplexEngine& e) { return e.loadFile(wide(test::pcmFixture("s16.flac")), error); }},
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
