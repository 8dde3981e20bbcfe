/*
 * Tests of WasapiDuplexEngine's render path with no sound device: prepareDsp sets up the buffers
 * and the analyzer thread, and the test body then acts as the audio thread. Samples come from a
 * source in memory or from the live and stream rings, which the push helpers fill in place of a
 * producer. pullSource fetches a block into workLeft and workRight, while tests of the mix alone
 * write those buffers themselves and call renderMix. Results are read back from the same buffers
 * and from the engine's counters and flags. The analyzer is a real second thread, so tests that
 * depend on its progress wait for it to go back to sleep.
 */
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumentide::app
{
namespace
{
using test::FakeTube;

// The test thread plays the audio thread: prepareDsp readies the player as for an ASIO output and
// the test calls the render path directly.
class RenderPath : public ::testing::Test
{
protected:
    // The vinyl factory is a static hook, so it is set only around the construction of this engine
    // and cleared straight after. Left set, it would also reach engines built by other tests in
    // the same process.
    void SetUp() override
    {
        WasapiDuplexEngine::vinylEngineFactoryForTesting = [] { return std::make_unique<test::PassThroughVinyl>(); };
        engine = std::make_unique<WasapiDuplexEngine>();
        WasapiDuplexEngine::vinylEngineFactoryForTesting = nullptr;
    }
    // stop joins the analyzer thread and drops the engine's tube pointer, also when a failed
    // assertion left the test early.
    void TearDown() override { engine->stop(); }

    // A failed ASSERT here returns from this helper only; the calling test goes on with an engine
    // that is not prepared.
    void prepare(double rate, uint32_t frames = 512) { ASSERT_TRUE(engine->prepareDsp(&tube, rate, frames)); }

    // What a producer does: fill the rings behind the write count, then publish it.
    static void push(SampleRing& left, SampleRing& right, std::atomic<uint64_t>& writeCount, size_t frames, float value)
    {
        // Write counts run on without wrapping; only the index is taken modulo the ring size. A
        // push longer than the ring would overwrite its own first frames.
        const uint64_t write = writeCount;
        for (size_t k = 0; k < frames; ++k)
            left[(write + k) % left.size()] = right[(write + k) % right.size()] = value;
        // The count is stored after the samples, so a reader that sees the new count also finds
        // the frames behind it.
        writeCount = write + frames;
    }
    void pushLive(size_t frames, float value)
    {
        push(engine->liveRingLeft, engine->liveRingRight, engine->liveWrite, frames, value);
    }
    void pushStream(size_t frames, float value)
    {
        push(engine->streamRingLeft, engine->streamRingRight, engine->streamWrite, frames, value);
    }

    // The engine keeps a plain pointer to the tube. Declared first, the tube is destroyed last and
    // outlives the engine.
    FakeTube tube;
    std::unique_ptr<WasapiDuplexEngine> engine;
};

// The accepted range includes its upper end: 768000.01 is refused and 768000 taken. A block size
// of 0 is refused even at a good rate. The three refusals come first, while the engine is still
// untouched, so the zero rate and null tube show that nothing was stored.
TEST_F(RenderPath, PrepareDspRefusesRatesOutsideItsRangeAndChangesNothing)
{
    for (const auto& [rate, frames] : {std::pair{7999.99, 512u}, {768000.01, 512u}, {48000.0, 0u}})
    {
        EXPECT_FALSE(engine->prepareDsp(&tube, rate, frames));
        EXPECT_EQ(engine->outputRate.load(), 0.0);
        EXPECT_FALSE(engine->running.load());
        EXPECT_EQ(engine->tube, nullptr);
    }
    ASSERT_TRUE(engine->prepareDsp(&tube, 768000.0, 64));
    EXPECT_TRUE(engine->running.load());
    EXPECT_FALSE(engine->exclusive.load());
    EXPECT_EQ(engine->workLeft.size(), 64u);
    EXPECT_EQ(tube.preparedRate, 768000.0);
    // Preparing resets the tube once, which is why later tests compare against a reset count taken
    // beforehand instead of zero.
    EXPECT_EQ(tube.resets.load(), 1);
    EXPECT_TRUE(engine->analyzerThread.joinable());
    engine->stop();
    EXPECT_FALSE(engine->running.load());
    EXPECT_FALSE(engine->analyzerThread.joinable());
    EXPECT_EQ(engine->tube, nullptr);
}

// A 44100 Hz file on a 48000 Hz output is not resampled: the block turns silent and playback stops
// without setting ended, so this cannot be mistaken for a track that finished. Here apiXruns grows
// by the frames lost, 256, and not by one per block as in the other error cases.
TEST_F(RenderPath, AFileAtAnotherRateStopsAndCountsEveryFrame)
{
    prepare(48000.0, 256);
    engine->source.store(test::memorySource(44100, 16, std::vector<float>(1000, 0.5f), std::vector<float>(1000, 0.5f)));
    engine->playing = true;
    engine->mode = DIRECT;
    engine->pullSource(256, true);
    EXPECT_FALSE(engine->playing.load());
    EXPECT_FALSE(engine->ended.load());
    EXPECT_EQ(engine->apiXruns.load(), 256u);
    EXPECT_TRUE(std::all_of(engine->workLeft.begin(), engine->workLeft.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(engine->renderPosition.load(), 0u);
}

// 100 frames in blocks of 64: the first block takes frames 0 to 63, the second puts frames 64 to
// 99 in slots 0 to 35 and silence from slot 36 on. The position stops at 100, not 128, and the
// short last block is no error.
TEST_F(RenderPath, AFilePlaysToItsEndThenSetsEnded)
{
    prepare(44100.0, 64);
    std::vector<float> left(100), right(100);
    for (size_t i = 0; i < 100; ++i)
    {
        // Each frame has its own value and the right channel is the left negated, so a shifted
        // frame or swapped channels would show.
        left[i] = static_cast<float>(i) / 100.0f;
        right[i] = -left[i];
    }
    engine->source.store(test::memorySource(44100, 16, left, right));
    engine->mode = DIRECT;
    EXPECT_FALSE(engine->isBufferReady()); // not playing
    engine->playing = true;
    EXPECT_TRUE(engine->isBufferReady());
    engine->pullSource(64, true);
    EXPECT_EQ(engine->workLeft[63], left[63]);
    engine->pullSource(64, true);
    EXPECT_EQ(engine->workLeft[35], left[99]);
    EXPECT_EQ(engine->workRight[35], right[99]);
    EXPECT_EQ(engine->workLeft[36], 0.0f);
    EXPECT_TRUE(engine->ended.load());
    EXPECT_FALSE(engine->playing.load());
    EXPECT_EQ(engine->renderPosition.load(), 100u);
    EXPECT_EQ(engine->apiXruns.load(), 0u);
}

// A block larger than the prepared 64 frames, an empty block and a missing tube each add exactly
// one to apiXruns, whatever the frame count asked for.
TEST_F(RenderPath, ShortWorkBuffersOrNoTubeEngineCountAnApiError)
{
    prepare(44100.0, 64);
    engine->pullSource(65, true);
    EXPECT_EQ(engine->apiXruns.load(), 1u);
    engine->pullSource(0, true);
    EXPECT_EQ(engine->apiXruns.load(), 2u);
    engine->tube = nullptr;
    engine->pullSource(32, true);
    EXPECT_EQ(engine->apiXruns.load(), 3u);
}

TEST_F(RenderPath, ListeningModesAndTheDsdMakeUpGain)
{
    prepare(44100.0, 4);
    const std::vector<float> input = {0.1f, -0.2f, 0.5f, -0.9f};
    struct Case
    {
        int32_t mode;
        bool dsd;
        float gain; // 0: unchanged
        int tubeBlocks;
    };
    for (const auto& c : {Case{DIRECT, false, 0, 0}, Case{TUBE, false, 0, 1}, Case{VINYL, false, 0, 0},
                          Case{AURA, false, 0, 0}, Case{DIRECT, true, 3.9810717f, 0}, Case{TUBE, true, 3.9810717f, 1},
                          Case{AURA, true, 3.9810717f, 0}, Case{VINYL, true, 4.4668360f, 0}, Case{7, true, 0, 0}})
    {
        SCOPED_TRACE(c.mode);
        engine->mode = c.mode;
        tube.blocks = 0;
        // renderMix works in place, so each case needs the input written afresh.
        std::copy(input.begin(), input.end(), engine->workLeft.begin());
        std::copy(input.begin(), input.end(), engine->workRight.begin());
        engine->renderMix(4, c.dsd, false);
        EXPECT_EQ(tube.blocks.load(), c.tubeBlocks);
        for (size_t j = 0; j < 4; ++j)
        {
            float expected = input[j];
            if (c.gain != 0)
            {
                const float y = input[j] * c.gain;
                // Up to 0.8912509 the gain is linear; above that a tanh bends the level towards
                // 0.8912509 + 0.05280995 = 0.9440609, and copysign restores the sign. At gain
                // 3.9810717, 0.1 becomes 0.398 and stays linear, while 0.5 becomes 1.99 and ends
                // at about 0.944.
                expected = std::fabs(y) <= 0.8912509f
                               ? y
                               : std::copysign(
                                   0.8912509f + 0.05280995f * std::tanh((std::fabs(y) - 0.8912509f) / 0.05280995f), y);
            }
            // The comparison is exact, so the expected value has to be computed in float with the
            // same steps as the engine uses.
            EXPECT_EQ(engine->workLeft[j], expected) << j;
            EXPECT_EQ(engine->workRight[j], expected) << j;
            EXPECT_LE(std::fabs(engine->workLeft[j]), 0.9440609f);
        }
    }
}

TEST_F(RenderPath, AuraConvolvesOnlyWithAnInstalledFilter)
{
    prepare(48000.0, 512);
    engine->mode = AURA;
    std::vector<float> taps(10, 0.0f);
    // A single tap of 1 makes the filter an identity, so all that remains to be seen is its delay.
    taps[0] = 1.0f;
    ASSERT_TRUE(engine->roomFir.install(taps, taps));
    engine->roomFir.active = false;
    // The ramp gives every sample its own value, exact in float, so an output value tells which
    // input sample it came from.
    for (size_t j = 0; j < 512; ++j)
        engine->workLeft[j] = engine->workRight[j] = static_cast<float>(j + 1) / 1024.0f;
    engine->renderMix(512, false, false);
    EXPECT_EQ(engine->workLeft[0], 1.0f / 1024.0f); // passes unchanged
    engine->roomFir.active = true;
    for (size_t j = 0; j < 512; ++j)
        engine->workLeft[j] = engine->workRight[j] = static_cast<float>(j + 1) / 1024.0f;
    engine->renderMix(512, false, false);
    // Silence up to slot 255 also shows that the bypassed block left nothing behind in the filter.
    // Slot 256 then holds input 0, and slot 511 holds input 255, which is 256/1024.
    EXPECT_EQ(engine->workLeft[255], 0.0f);
    EXPECT_NEAR(engine->workLeft[256], 1.0f / 1024.0f, 1e-6f); // 256 samples late
    EXPECT_NEAR(engine->workRight[511], 256.0f / 1024.0f, 1e-5f);
}

// The filter's inputCount shows when the reset happens: 200 frames, then a request, then 100 more
// give 100 and not 300, so the reset comes before the block's own samples go in.
TEST_F(RenderPath, ResetRequestsAreCarriedOutByTheAudioThreadBeforeItsNextBlock)
{
    prepare(48000.0, 256);
    engine->mode = AURA;
    std::vector<float> taps(1, 1.0f);
    ASSERT_TRUE(engine->roomFir.install(taps, taps));
    std::fill(engine->workLeft.begin(), engine->workLeft.end(), 0.5f);
    std::fill(engine->workRight.begin(), engine->workRight.end(), 0.5f);
    engine->renderMix(200, false, false);
    EXPECT_EQ(engine->roomFir.state(0).inputCount, 200u);
    const int resetsBefore = tube.resets;
    engine->requestDspReset(); // the output runs: only a request
    EXPECT_EQ(tube.resets.load(), resetsBefore);
    EXPECT_EQ(engine->roomFir.state(0).inputCount, 200u);
    engine->renderMix(100, false, false);
    EXPECT_EQ(tube.resets.load(), resetsBefore + 1);
    EXPECT_EQ(engine->roomFir.state(0).inputCount, 100u);
    engine->renderMix(100, false, false);
    EXPECT_EQ(tube.resets.load(), resetsBefore + 1) << "a request is carried out once";

    engine->stop(); // nothing runs: done at once
    // stop cleared the tube pointer; it is put back by hand so that the immediate reset can be
    // counted.
    engine->tube = &tube;
    engine->requestDspReset();
    EXPECT_EQ(tube.resets.load(), resetsBefore + 2);
    EXPECT_EQ(engine->roomFir.state(0).inputCount, 0u);
    engine->tube = nullptr;
}

// The mid signal (L + R) / 2 is 0.5, 0.5, 0, 0. Its energy is 0.5, the rms is sqrt(0.5 / 4) =
// 0.354, and the crest is 20 log10(0.5 / 0.354), about 3 dB.
TEST_F(RenderPath, MetersOfTheMidSignal)
{
    prepare(48000.0, 4);
    engine->mode = DIRECT;
    const float left[] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float right[] = {0.5f, 0.5f, -0.5f, -0.5f};
    std::copy(left, left + 4, engine->workLeft.begin());
    std::copy(right, right + 4, engine->workRight.begin());
    engine->renderMix(4, false, false);
    auto meters = engine->meterSnapshot();
    EXPECT_FLOAT_EQ(meters.rms, std::sqrt(0.5f / 4.0f));
    EXPECT_FLOAT_EQ(meters.peak, 0.5f);
    EXPECT_FLOAT_EQ(meters.crestDb, 20.0f * std::log10(0.5f / std::sqrt(0.125f)));
    // The first step is measured from the silence before the block. The block ends at mid 0, so
    // the silent block that follows has no step at its start.
    EXPECT_FLOAT_EQ(meters.airEnergy, std::sqrt(0.5f / 0.5f)); // steps 0.5 then -0.5, energy 0.5

    std::fill(engine->workLeft.begin(), engine->workLeft.end(), 0.0f);
    std::fill(engine->workRight.begin(), engine->workRight.end(), 0.0f);
    engine->pullSource(4, false); // without the mix only the levels move
    meters = engine->meterSnapshot();
    EXPECT_EQ(meters.rms, 0.0f);
    EXPECT_EQ(meters.airEnergy, 0.0f);
    EXPECT_NEAR(meters.crestDb, 0.0f, 1e-6f);
    // The 4 frames are those of renderMix; the pull without the mix handed the analyzer nothing.
    EXPECT_EQ(engine->analyzerWrite.load(), 4u);
}

// The expected factors are the whole part of rate / 48000, but at least 1: 95999 still gives 1,
// 96000 gives 2 and 768000 gives 16, which leaves 4 of 64 frames. The write count has to start at
// zero again for every rate, or the second pass would already read 128.
TEST_F(RenderPath, AnalyzerDecimatesAboveNinetySixKilohertz)
{
    for (const auto& [rate, decimation] :
         {std::pair{44100.0, 1u}, {95999.0, 1u}, {96000.0, 2u}, {192000.0, 4u}, {768000.0, 16u}})
    {
        SCOPED_TRACE(rate);
        prepare(rate, 64);
        engine->renderMix(64, false, false);
        EXPECT_EQ(engine->analyzerDecimation, decimation);
        EXPECT_EQ(engine->analyzerWrite.load(), 64u / decimation);
        engine->stop();
    }
}

TEST_F(RenderPath, AnalyzerReadsAFullScaleSineNearZeroDecibels)
{
    for (const auto band : engine->meterSnapshot().bands)
        EXPECT_EQ(band, -120.0f) << "silence until the analyzer has run";
    // The limit is 0.49 * 32000 = 15680 Hz, so the 14000 Hz band is analysed while the 18000 Hz
    // band keeps its initial -120.
    prepare(32000.0, 2048); // analysis rate 32 kHz: 18000 Hz is above 0.49 fs
    engine->mode = DIRECT;
    double phase = 0.0;
    for (int pass = 0; pass < 40; ++pass)
    {
        for (size_t j = 0; j < 2048; ++j)
        {
            engine->workLeft[j] = engine->workRight[j] = static_cast<float>(std::sin(phase));
            // 1000 Hz at 32 kHz is 32 samples a period, so a block holds 64 whole periods. The
            // phase carries on from block to block and leaves no jump at their edges.
            phase += 2.0 * M_PI * 1000.0 / 32000.0;
        }
        engine->renderMix(2048, false, false);
        // Every block is analysed: the analyzer took it and, its bands stored, sleeps again.
        ASSERT_TRUE(lumentide::test::waitUntil(
            [&] {
                // Equal counts alone would not do, since the read count may move before the bands
                // are stored. The one sleeper shows that the pass is over.
                return engine->analyzerRead.load() == engine->analyzerWrite.load()
                       && engine->analyzerBell.sleepers() == 1;
            }));
    }
    const auto meters = engine->meterSnapshot();
    // A 1e-7 floor is 20 log10(1e-7) = -140 dB, which is why an analysed but empty band reads
    // lower than the -120 of one that is not analysed.
    EXPECT_NEAR(meters.bands[4], 0.0f, 0.5f);     // 1000 Hz
    EXPECT_LT(meters.bands[0], -30.0f);           // 63 Hz
    EXPECT_EQ(meters.bands[11], -120.0f);         // 18000 Hz
    EXPECT_NEAR(meters.bands[10], -140.0f, 1.0f); // 14000 Hz is analysed, down at the 1e-7 floor
}

// Short of a whole analysis the analyzer sleeps rather than polls; the block that completes one wakes it.
// Asleep past the bell's current ring, it can make no pass before the next ring, so what it did is
// counted against the rings it was given, whatever the machine's load.
TEST_F(RenderPath, TheAnalyzerSleepsUntilAWholeAnalysisWaits)
{
    prepare(48000.0, 2048);
    engine->mode = DIRECT;
    std::fill(engine->workLeft.begin(), engine->workLeft.end(), 0.5f);
    std::fill(engine->workRight.begin(), engine->workRight.end(), 0.5f);
    const auto& bell = engine->analyzerBell;
    const auto asleep = [&] { return bell.sleepers() == 1; };
    // The new thread must be asleep before the pass and ring counts are taken, or its first look
    // at the empty ring could be counted later.
    ASSERT_TRUE(lumentide::test::waitUntil(asleep));
    const uint64_t passes = engine->analyzerPasses.load();
    const uint32_t rings = bell.ticket();

    // At 48 kHz nothing is decimated, so 1000 + 1000 + 47 = 2047 frames stay one short of the 2048
    // an analysis takes.
    for (const uint32_t frames : {1000u, 1000u, 47u})
        engine->renderMix(frames, false, false);
    EXPECT_EQ(bell.ticket(), rings) << "2047 frames rang";
    EXPECT_TRUE(asleep());
    EXPECT_EQ(engine->analyzerPasses.load(), passes);
    EXPECT_EQ(engine->analyzerRead.load(), 0u);

    engine->renderMix(1, false, false);
    EXPECT_EQ(bell.ticket(), rings + 1);
    ASSERT_TRUE(lumentide::test::waitUntil([&] { return engine->analyzerRead.load() == 2048u && asleep(); }));
    // One pass took the analysis, the next found nothing and slept.
    EXPECT_EQ(engine->analyzerPasses.load(), passes + 2);
}

TEST_F(RenderPath, LiveInputPrebuffersByModeWithinItsLimits)
{
    prepare(48000.0, 512);
    engine->liveActive = true;
    struct Case
    {
        double seconds;
        uint64_t target;
    };
    // The target is seconds times 48000, held between 19200 and 65536 frames: 0.6 s gives 28800,
    // while 2.0 s would be 96000 and is cut to 65536, and 0.1 s would be 4800 and is raised to
    // 19200. Playing is never set here; live input becomes ready without it.
    for (const auto& c : {Case{0.6, 28800}, Case{0.9, 43200}, Case{1.2, 57600}, Case{2.0, 65536}, Case{0.1, 19200}})
    {
        SCOPED_TRACE(c.seconds);
        engine->liveRead = 0;
        engine->liveWrite = 0;
        engine->liveStarted = false;
        engine->livePrebufferSeconds = c.seconds;
        pushLive(c.target - 1, 0.25f);
        EXPECT_FALSE(engine->isBufferReady());
        pushLive(1, 0.25f);
        // isBufferReady is more than a query: reaching the target is what sets liveStarted.
        EXPECT_TRUE(engine->isBufferReady());
        EXPECT_TRUE(engine->liveStarted.load());
    }

    // An underrun counts once per block with its silent frames, and the input primes again.
    engine->liveRead = 0;
    engine->liveWrite = 0;
    // liveStarted is still set from the last case, so these 10 frames play without priming. The
    // block of 64 then lacks 54.
    pushLive(10, 0.25f);
    engine->pullSource(64, true);
    EXPECT_EQ(engine->workLeft[9], 0.25f);
    EXPECT_EQ(engine->workLeft[10], 0.0f);
    EXPECT_EQ(engine->liveUnderruns.load(), 1u);
    EXPECT_EQ(engine->liveUnderrunFrames.load(), 54u);
    EXPECT_FALSE(engine->liveStarted.load());
    // Rendered live frames include the silent ones, so the count is 64 and not 10.
    EXPECT_EQ(engine->liveFramesRendered.load(), 64u);
    EXPECT_EQ(engine->renderPosition.load(), 0u); // live frames do not move the file position
}

// The decoder reports its end only after a read that finds nothing; by then the audio thread may
// have drained the ring and fallen back to prebuffering. The track ends all the same, locally and
// on the network path, and a stream that is paused or seeking does not end.
TEST_F(RenderPath, AStreamWhoseDecoderEndsAfterTheRingRanDryEnds)
{
    prepare(44100.0, 512);
    engine->mode = DIRECT;
    // The source has no samples of its own and only supplies the format; the audio comes from the
    // stream ring.
    engine->source.store(test::memorySource(44100, 16, {}, {}));
    for (const bool network : {false, true})
    {
        SCOPED_TRACE(network);
        // The first pass leaves streamEof set. Were it still set in the second, the short pull
        // below would end the track instead of falling back to prebuffering.
        engine->stopStreamingDecoder();
        engine->streamActive = true;
        engine->streamIsNetwork = network;
        engine->playing = true;
        engine->ended = false;
        // The network start needs 1.25 s, 1.25 * 44100 = 55125 frames, against 4096 for a local
        // stream.
        pushStream(network ? 55125 : 4096, 0.5f);
        ASSERT_TRUE(engine->isBufferReady());
        // Pulling the write count back to 300 frames past the read count leaves the block of 512
        // short, with streamEof still clear.
        engine->streamWrite = engine->streamRead + 300; // the decoder is slow near its end
        engine->pullSource(512, true);
        EXPECT_FALSE(engine->streamStarted.load()) << "ran dry: prebuffering again";
        EXPECT_FALSE(engine->ended.load());
        EXPECT_FALSE(engine->isBufferReady());

        engine->streamEof = true; // the read that finds the end
        engine->playing = false;
        EXPECT_FALSE(engine->isBufferReady());
        EXPECT_FALSE(engine->ended.load()) << "a paused stream waits";
        engine->playing = true;
        engine->seekPending = true;
        EXPECT_FALSE(engine->isBufferReady());
        EXPECT_FALSE(engine->ended.load()) << "a seek on its way restarts the ring";
        engine->seekPending = false;
        // No block is pulled any more once the ring is dry, so isBufferReady itself has to notice
        // the end: it sets ended and clears playing while it returns false.
        EXPECT_FALSE(engine->isBufferReady());
        EXPECT_TRUE(engine->ended.load());
        EXPECT_FALSE(engine->playing.load());
    }
}

TEST_F(RenderPath, StreamsPrebufferThenPlayAndRebufferLongerOverTheNetwork)
{
    prepare(44100.0, 512);
    engine->mode = DIRECT;
    engine->source.store(test::memorySource(44100, 16, {}, {}));
    engine->streamActive = true;
    engine->playing = true;

    pushStream(4095, 0.5f); // local floor: 4096 frames
    EXPECT_FALSE(engine->isBufferReady());
    pushStream(1, 0.5f);
    EXPECT_TRUE(engine->isBufferReady());
    // The ring is full enough, yet a pending seek makes it not ready, since the frames in it
    // belong to the old position.
    engine->seekPending = true;
    EXPECT_FALSE(engine->isBufferReady());
    engine->seekPending = false;

    // A network stream that runs dry counts one API error and waits for six seconds of frames.
    engine->streamIsNetwork = true;
    engine->networkPrebufferSeconds = 1.25;
    engine->streamRead = 0;
    engine->streamWrite = 0;
    engine->streamStarted = false;
    pushStream(55125, 0.5f);
    EXPECT_TRUE(engine->isBufferReady());
    engine->streamWrite = 100; // the decoder fell behind after 100 frames
    engine->streamRead = 0;
    engine->pullSource(512, true);
    EXPECT_EQ(engine->workLeft[99], 0.5f);
    EXPECT_EQ(engine->workLeft[100], 0.0f);
    EXPECT_EQ(engine->apiXruns.load(), 1u);
    EXPECT_TRUE(engine->networkRebuffer.load());
    EXPECT_FALSE(engine->streamStarted.load());
    // Only the 100 frames found were taken off the ring, so the wait starts from an empty one: 6 *
    // 44100 = 264600 frames, one short at first.
    pushStream(6 * 44100 - 1, 0.5f);
    EXPECT_FALSE(engine->isBufferReady());
    pushStream(1, 0.5f);
    EXPECT_TRUE(engine->isBufferReady());
    EXPECT_FALSE(engine->networkRebuffer.load());

    // An ended stream plays its last frames, however few, then ends the track.
    engine->streamIsNetwork = false;
    engine->streamRead = 0;
    engine->streamWrite = 0;
    engine->streamStarted = false;
    // With streamEof set, 100 frames play at once although they are far below the 4096 floor;
    // waiting for more would never end.
    pushStream(100, 0.75f);
    engine->streamEof = true;
    engine->pullSource(512, true);
    EXPECT_EQ(engine->workLeft[99], 0.75f);
    EXPECT_EQ(engine->workLeft[100], 0.0f);
    EXPECT_TRUE(engine->ended.load());
    EXPECT_FALSE(engine->playing.load());
}

// After a restart the write count is 0 while the read count still stands at 512, and the unsigned
// difference would wrap to a huge number of waiting frames. The changed epoch tells the audio side
// to take its read count back to 0 first, which isBufferReady does even though it returns false.
TEST_F(RenderPath, AStreamRestartFromTheDecoderRewindsTheReadCount)
{
    prepare(44100.0, 512);
    engine->source.store(test::memorySource(44100, 16, {}, {}));
    engine->streamActive = true;
    engine->playing = true;
    pushStream(8000, 0.5f);
    engine->pullSource(512, true);
    EXPECT_EQ(engine->streamRead.load(), 512u);
    // The worker restarts the ring after a seek: write count 0, new epoch.
    engine->streamWrite = 0;
    ++engine->streamEpoch;
    EXPECT_FALSE(engine->isBufferReady());
    EXPECT_EQ(engine->streamRead.load(), 0u);
    pushStream(4096, 0.25f);
    EXPECT_TRUE(engine->isBufferReady());
    engine->pullSource(512, true);
    // 0.25 is from the new fill; 0.5 would be an old frame from before the restart.
    EXPECT_EQ(engine->workLeft[0], 0.25f);
}
TEST_F(RenderPath, DsdProcessingViewIsBuiltOnceForADsdSource)
{
    std::wstring error;
    EXPECT_FALSE(engine->buildDsdProcessingView(error));
    EXPECT_EQ(error, L"Lumentide DSD processing view: nessun file DSD caricato.");
    // A source without DSD data gets the same refusal as no source at all.
    engine->source.store(test::silentSource(44100, 16, 100));
    EXPECT_FALSE(engine->buildDsdProcessingView(error));
    EXPECT_EQ(error, L"Lumentide DSD processing view: nessun file DSD caricato.");

    auto dsd = std::make_shared<WasapiDuplexEngine::AudioFileData>();
    // 2822400 / 8 / 10 = 35280 bytes hold 282240 one-bit samples. At 176400 Hz, a sixteenth of the
    // DSD rate, that makes 17640 frames, and the check below allows 64 either way.
    dsd->dsdLeft.assign(2822400 / 8 / 10, uint8_t{0x69}); // a tenth of a second of DSD64 idle pattern
    dsd->dsdRight = dsd->dsdLeft;
    dsd->dsdRate = 2822400;
    dsd->bitsPerSample = 1;
    dsd->hasDsdPayload = true;
    engine->source.store(dsd);
    ASSERT_TRUE(engine->buildDsdProcessingView(error));
    // The text left by the refusals above must be gone after a success.
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(dsd->sampleRate, 176400u);
    EXPECT_FALSE(dsd->left.empty());
    EXPECT_EQ(dsd->left.size(), dsd->right.size());
    EXPECT_EQ(dsd->totalFrames, dsd->left.size());
    EXPECT_NEAR(static_cast<double>(dsd->left.size()), 17640.0, 64.0);
    // The view is written into the source object itself, so an unchanged data pointer shows that
    // the second call left the samples where they were.
    const auto* before = dsd->left.data();
    EXPECT_TRUE(engine->buildDsdProcessingView(error)); // already there: nothing is rebuilt
    EXPECT_EQ(dsd->left.data(), before);
}

} // namespace
} // namespace lumentide::app
