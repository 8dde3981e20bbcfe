/*
 * Runs the legacy continuum tube engine on synthetic stereo signals and checks its samples and
 * meters. preparedEngine builds an engine under a forced thread count, processInBlocks overwrites
 * a signal with the engine's output, and digestOf condenses samples and meters into one string for
 * runs that must agree bit for bit. The engine carries state from call to call, so two runs
 * compare only when their histories match. Meters are read by fixed index, which ties the tests to
 * the order of the values array. The two testing switches do not belong to an engine, so each run
 * that changes one sets it back to true.
 */
#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"
#include "engines/tube/WideVectors.h"
#include "tests/engines/tube/TubeTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace
{
using lumentide::TubeArithmetic;
using lumentide::TubeEngine;
using lumentide::tube::test::Digest;
using lumentide::tube::test::StereoSignal;
using lumentide::tube::test::sweepWithNoise;

using lumentide::tube::test::ForcedThreads;

std::unique_ptr<TubeEngine> preparedEngine(double rate, const TubeEngine::Params& params = {}, unsigned threads = 8,
                                           TubeArithmetic arithmetic = TubeArithmetic::fast)
{
    // This object lives until the function returns, so it spans creation, loading, prepare and
    // reset, but not the caller's later process calls. The parameters go in before prepare and
    // reset, so the first block already starts from them.
    ForcedThreads forced(threads);
    auto engine = lumentide::createLegacyContinuumTubeEngine(arithmetic);
    engine->setParameters(params);
    engine->loadModel(":lumentide:embedded:el34");
    engine->prepare(rate, 512);
    engine->reset();
    return engine;
}

// Runs the signal through in blocks of 512 frames, in place.
void processInBlocks(TubeEngine& engine, StereoSignal& signal, size_t block = 512)
{
    for (size_t start = 0; start < signal.left.size(); start += block)
    {
        // The last block takes what is left: 1300 frames in blocks of 512 run as 512, 512 and 276,
        // so no call reads past the end.
        const size_t frames = std::min(block, signal.left.size() - start);
        engine.process(signal.left.data() + start, signal.right.data() + start, frames);
    }
}

// The processed frames, left and right in turn, then the meters.
std::string digestOf(const StereoSignal& signal, const TubeEngine& engine)
{
    // The order of the add calls is part of the result, so swapping channels or moving the meters
    // would change every recorded digest. The meters are those standing after the last process
    // call, so the digest has to be taken before the engine runs anything else.
    Digest digest;
    for (size_t i = 0; i < signal.left.size(); ++i)
    {
        digest.add(signal.left[i]);
        digest.add(signal.right[i]);
    }
    for (const float value : engine.meters().values)
        digest.add(value);
    return digest.hex();
}

StereoSignal constantSignal(size_t frames, float value)
{
    return {std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

TEST(ContinuumProcessing, BypassReturnsTheGainedInputAndStillMeters)
{
    TubeEngine::Params params;
    params.bypass = true;
    // A mix other than 1 shows that bypass also skips the blend. The gains stay at their defaults,
    // under which 0.5 must come back as exactly 0.5.
    params.mix = 0.3f;
    auto engine = preparedEngine(48000.0, params);
    auto signal = constantSignal(4096, 0.5f);
    processInBlocks(*engine, signal);
    for (size_t i = 0; i < signal.left.size(); ++i)
        ASSERT_EQ(signal.left[i], 0.5f) << i;
    const auto meters = engine->meters().values;
    EXPECT_EQ(meters[0], 0.5f);
    EXPECT_EQ(meters[2], 0.5f);
    EXPECT_GT(meters[29], 0.0f) << "the analysis ran";
}

TEST(ContinuumProcessing, MixZeroPassesTheInputUpToTheLimiterKnee)
{
    TubeEngine::Params params;
    params.mix = 0.0f;
    auto engine = preparedEngine(44100.0, params);
    auto signal = sweepWithNoise(44100.0, 0.5);
    const auto original = signal;
    processInBlocks(*engine, signal);
    for (size_t i = 0; i < signal.left.size(); ++i)
    {
        // Up to 0.985 the limiter has to be transparent to the last bit, hence the exact
        // comparison. Louder samples are bent by it and are left to the cases below.
        if (std::fabs(original.left[i]) <= 0.985f)
        {
            ASSERT_EQ(signal.left[i], original.left[i]) << i;
        }
        if (std::fabs(original.right[i]) <= 0.985f)
        {
            ASSERT_EQ(signal.right[i], original.right[i]) << i;
        }
    }

    struct Case
    {
        float in, out;
    };
    // The expected values fit 0.985 + 0.0145 * tanh((x - 0.985) / 0.0145), mirrored for negative
    // input. For 1.0 the tanh argument is about 1.034 and its result about 0.776, which gives
    // 0.99625; for 2.0 the tanh is practically 1, which gives the ceiling of 0.9995.
    for (const Case c : {Case{1.0f, 0.99625f}, Case{2.0f, 0.99950f}, Case{-1.0f, -0.99625f}})
    {
        auto loud = constantSignal(64, c.in);
        engine->process(loud.left.data(), loud.right.data(), loud.left.size());
        EXPECT_NEAR(loud.left[10], c.out, 5e-6) << c.in;
    }
}

TEST(ContinuumProcessing, CircuitOnlyScalesTheBuiltInPassThrough)
{
    TubeEngine::Params params;
    params.circuitOnly = true;
    params.bypass = true; // circuitOnly takes precedence
    {
        auto engine = preparedEngine(48000.0, params);
        auto signal = sweepWithNoise(48000.0, 0.2);
        const auto original = signal;
        processInBlocks(*engine, signal);
        // If bypass won over circuitOnly, the samples would come back unscaled and miss this
        // factor by about a tenth of their value.
        for (size_t i = 0; i < signal.left.size(); ++i)
            ASSERT_NEAR(signal.left[i], 0.90048f * original.left[i], 2e-6f) << i;
    }
    {
        // At 192 kHz the circuit runs every second sample; the samples between lie halfway.
        auto engine = preparedEngine(192000.0, params);
        auto signal = sweepWithNoise(192000.0, 0.1);
        const auto original = signal;
        processInBlocks(*engine, signal);
        // Output frame i + 1 carries the scaled input of frame i, and frame i the midpoint between
        // inputs i - 2 and i; odd input frames have no influence. With inputs 0.2 at frame 0 and
        // 0.4 at frame 2, frame 2 gives 0.90048 * 0.3 = 0.27014 and frame 3 gives 0.90048 * 0.4 =
        // 0.36019. The loop starts at 2 because it looks two frames back.
        for (size_t i = 2; i + 1 < signal.left.size(); i += 2)
        {
            ASSERT_NEAR(signal.left[i + 1], 0.90048f * original.left[i], 2e-6f) << i;
            ASSERT_NEAR(signal.left[i], 0.90048f * 0.5f * (original.left[i - 2] + original.left[i]), 2e-6f) << i;
        }
    }
}

TEST(ContinuumProcessing, GainsAreClampedWhereTheyAreUsed)
{
    // The excessive settings must act like the limits of 12 dB and 6 dB. The results are compared
    // for equality, so the clamp has to yield the very same gain, not merely a close one.
    TubeEngine::Params loud;
    loud.inputGainDb = 40.0f;
    loud.outputGainDb = 20.0f;
    TubeEngine::Params limit;
    limit.inputGainDb = 12.0f;
    limit.outputGainDb = 6.0f;
    auto a = preparedEngine(44100.0, loud);
    auto b = preparedEngine(44100.0, limit);
    auto signalA = sweepWithNoise(44100.0, 0.3);
    // A copy made before processing, because both engines overwrite their signal and need the same
    // input.
    auto signalB = signalA;
    processInBlocks(*a, signalA);
    processInBlocks(*b, signalB);
    EXPECT_EQ(signalA.left, signalB.left);
    EXPECT_EQ(signalA.right, signalB.right);
}

TEST(ContinuumProcessing, OutputNeverExceedsTheLimiterCeiling)
{
    TubeEngine::Params params;
    params.inputGainDb = 12.0f;
    params.outputGainDb = 6.0f;
    auto engine = preparedEngine(96000.0, params);
    auto signal = sweepWithNoise(96000.0, 0.5);
    bool inputClipped = false;
    for (size_t start = 0; start < signal.left.size(); start += 512)
    {
        const size_t frames = std::min<size_t>(512, signal.left.size() - start);
        engine->process(signal.left.data() + start, signal.right.data() + start, frames);
        // The input indicator is gathered over all blocks, since one block may be quiet while
        // another clips. It proves that the run really was overloaded, without which the ceiling
        // checks would say little. The output indicator must stay clear in every block.
        inputClipped = inputClipped || engine->meters().values[12] == 1.0f;
        ASSERT_EQ(engine->meters().values[13], 0.0f);
    }
    for (size_t i = 0; i < signal.left.size(); ++i)
    {
        ASSERT_LE(std::fabs(signal.left[i]), 0.9995f);
        ASSERT_LE(std::fabs(signal.right[i]), 0.9995f);
    }
    EXPECT_TRUE(inputClipped);
}

TEST(ContinuumProcessing, EmptyBlockClearsPeaksAndClipIndicators)
{
    auto engine = preparedEngine(48000.0);
    auto signal = constantSignal(256, 1.5f);
    engine->process(signal.left.data(), signal.right.data(), signal.left.size());
    ASSERT_EQ(engine->meters().values[12], 1.0f);
    // A call with zero frames still refreshes the meters: both the peaks and the indicators raised
    // by the 1.5 input must fall to zero instead of holding their last values.
    engine->process(signal.left.data(), signal.right.data(), 0);
    const auto meters = engine->meters().values;
    for (const size_t i : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{12}, size_t{13}})
        EXPECT_EQ(meters[i], 0.0f) << i;
}

TEST(ContinuumProcessing, NonFiniteInputNeverReachesTheOutput)
{
    auto engine = preparedEngine(48000.0);
    auto signal = sweepWithNoise(48000.0, 0.05);
    // The two bad values sit on different channels and frames. The infinity must become exactly
    // zero at its own frame, and the loop then covers all frames after it, because a bad value
    // that got into the engine's state would spoil later output too.
    signal.left[100] = std::numeric_limits<float>::infinity();
    signal.right[200] = std::numeric_limits<float>::quiet_NaN();
    processInBlocks(*engine, signal);
    EXPECT_EQ(signal.left[100], 0.0f);
    for (size_t i = 0; i < signal.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(signal.left[i]) && std::isfinite(signal.right[i])) << i;
}

TEST(ContinuumProcessing, DigitalSilenceAfterMusicSettlesToZero)
{
    // A low rate keeps the long decay cheap.
    auto engine = preparedEngine(8000.0);
    auto music = sweepWithNoise(8000.0, 1.0);
    processInBlocks(*engine, music);
    // 20 seconds at 8 kHz are 160000 frames. The output has to be zero from the first silent frame
    // on, while the long run is what gives the internal followers read through the meters time to
    // decay.
    auto silence = constantSignal(8000 * 20, 0.0f);
    processInBlocks(*engine, silence);
    for (size_t i = 0; i < silence.left.size(); ++i)
        ASSERT_TRUE(silence.left[i] == 0.0f && silence.right[i] == 0.0f) << i;
    const auto meters = engine->meters().values;
    EXPECT_EQ(meters[25], 0.0f) << "side state";
    // Followers that decayed away hold exact zeros, never subnormal values.
    for (size_t i = 0; i < meters.size(); ++i)
        EXPECT_TRUE(meters[i] == 0.0f || std::isnormal(meters[i])) << i << ": " << meters[i];
    EXPECT_EQ(meters[2], 0.0f);
    // On silence the body trim heads for 0.985; in single precision the smoother stalls a few ulps short.
    EXPECT_NEAR(meters[121], 0.985f, 5e-5f);
}

TEST(ContinuumProcessing, SolverDepthStaysWithinTheRateCap)
{
    // The cap falls as the rate rises. At 192 kHz it equals the smallest accepted depth, so every
    // block there must report 4, while at 44.1 kHz all three depths are allowed.
    for (const auto& [rate, cap] : {std::pair{96000.0, 8.0f}, std::pair{192000.0, 4.0f}, std::pair{44100.0, 16.0f}})
    {
        auto engine = preparedEngine(rate, {}, 32);
        auto signal = sweepWithNoise(rate, 0.4);
        float deepest = 0.0f;
        for (size_t start = 0; start < signal.left.size(); start += 256)
        {
            const size_t frames = std::min<size_t>(256, signal.left.size() - start);
            engine->process(signal.left.data() + start, signal.right.data() + start, frames);
            const float depth = engine->meters().values[105];
            deepest = std::max(deepest, depth);
            // Only these three steps are valid, so a value in between fails even if it lies below
            // the cap.
            ASSERT_TRUE(depth == 4.0f || depth == 8.0f || depth == 16.0f) << depth;
        }
        EXPECT_LE(deepest, cap) << rate;
        EXPECT_EQ(engine->meters().values[112], engine->meters().values[105]);
    }
}

TEST(ContinuumProcessing, PerRateOffsetReachesTheMeters)
{
    auto engine = preparedEngine(48000.0);
    auto signal = sweepWithNoise(48000.0, 0.01);
    processInBlocks(*engine, signal);
    // The tolerance is half a unit of the last digit given, so anything from about 0.0001055 to
    // 0.0001065 passes.
    EXPECT_NEAR(engine->meters().values[137], 0.000106f, 5e-7f);
    EXPECT_EQ(engine->meters().values[22], 620.0f);
}

TEST(ContinuumProcessing, PrepareAndResetLeaveNoTraceOfEarlierMusic)
{
    // The lambda is called on the spot, so the reference comes from an engine that has played
    // nothing else. Its signal is made with the same arguments as the two later ones, which makes
    // all three inputs alike.
    const auto reference = []
    {
        auto fresh = preparedEngine(96000.0);
        auto signal = sweepWithNoise(96000.0, 0.2, 7);
        processInBlocks(*fresh, signal);
        return signal;
    }();

    // The same count as preparedEngine's default, so that this engine is set up under the same
    // conditions as the reference.
    ForcedThreads forced(8);
    auto engine = lumentide::createLegacyContinuumTubeEngine();
    engine->loadModel(":lumentide:embedded:el34");
    engine->prepare(44100.0, 512);
    auto earlier = sweepWithNoise(44100.0, 0.3);
    processInBlocks(*engine, earlier);
    // No reset follows, so prepare alone has to clear what the 44.1 kHz music left behind. The
    // second half of the test then asks the same of reset alone, with the rate unchanged.
    engine->prepare(96000.0, 512);
    auto signal = sweepWithNoise(96000.0, 0.2, 7);
    processInBlocks(*engine, signal);
    EXPECT_EQ(signal.left, reference.left);

    engine->reset();
    auto again = sweepWithNoise(96000.0, 0.2, 7);
    processInBlocks(*engine, again);
    EXPECT_EQ(again.left, reference.left);
    EXPECT_EQ(again.right, reference.right);
}

TEST(ContinuumProcessing, TubeProcessesTheMusic)
{
    auto engine = preparedEngine(44100.0);
    auto signal = sweepWithNoise(44100.0, 0.5);
    const auto original = signal;
    processInBlocks(*engine, signal);
    // Tests that compare two runs, such as those on clamping and on reset, would also pass with an
    // engine that merely copied its input. Requiring more than half of the left samples to differ
    // rules that out.
    size_t changed = 0;
    for (size_t i = 0; i < signal.left.size(); ++i)
        changed += signal.left[i] != original.left[i];
    EXPECT_GT(changed, signal.left.size() / 2);
}

// Goldens of the whole engine, recorded with a forced count of 8 hardware threads (tier 1). The
// reference arithmetic gives the digests the engine had before its tanh stages were vectorised,
// recorded again once the slow oscillator and its smoother stepped in double.
TEST(ContinuumProcessing, GoldenDigests)
{
    struct Golden
    {
        TubeArithmetic arithmetic;
        double rate;
        const char* digest;
    };
    const Golden goldens[] = {
        {TubeArithmetic::fast, 44100.0, "fcfe4833d7cd0235"},
        {TubeArithmetic::fast, 96000.0, "987aa3579e3b3a86"},
        {TubeArithmetic::fast, 192000.0, "8ced32bad400f0ec"},
        {TubeArithmetic::reference, 44100.0, "a08a39a922c722ce"},
        {TubeArithmetic::reference, 96000.0, "982ae5fa3368f0c8"},
        {TubeArithmetic::reference, 192000.0, "362caac21e9d1268"},
    };
    for (const auto& golden : goldens)
    {
        auto engine = preparedEngine(golden.rate, {}, 8, golden.arithmetic);
        auto signal = sweepWithNoise(golden.rate, 0.5);
        // The digests belong to blocks of 480 frames. Some meters describe only the latest block,
        // so another block length can change a digest even where the samples stay the same.
        processInBlocks(*engine, signal, 480);
        EXPECT_EQ(digestOf(signal, *engine), golden.digest)
            << golden.rate << (golden.arithmetic == TubeArithmetic::fast ? " fast" : " reference");
    }
}

// While every input of a run is within the circuit's cut-off bound the circuit rests and hands its
// inputs through: the same bits as running each frame in full, on a sweep whose peaks reach full
// scale at the largest input gain, in both arithmetics, and on through a slow ramp far beyond it.
TEST(ContinuumProcessing, CircuitRestsWithTheSameBitsWhileCutOff)
{
    TubeEngine::Params params;
    params.inputGainDb = 12.0f;
    for (const auto arithmetic : {TubeArithmetic::fast, TubeArithmetic::reference})
    {
        const auto run = [&](bool rest)
        {
            // Set before the engine exists, so that its whole life runs under one setting.
            lumentide::tube::allowCutOffRestForTesting(rest);
            auto engine = preparedEngine(48000.0, params, 8, arithmetic);
            auto signal = sweepWithNoise(48000.0, 0.5);
            // One peak is taken over both channels, so that the louder one reaches exactly full
            // scale and the balance between them is kept. The 12 dB gain then raises that peak to
            // about 3.98.
            float peak = 0.0f;
            for (size_t i = 0; i < signal.left.size(); ++i)
                peak = std::max({peak, std::fabs(signal.left[i]), std::fabs(signal.right[i])});
            for (size_t i = 0; i < signal.left.size(); ++i)
            {
                signal.left[i] /= peak;
                signal.right[i] /= peak;
            }
            processInBlocks(*engine, signal);
            // The first digest is taken here because the ramp below changes the meters.
            std::pair<std::string, std::string> digests{digestOf(signal, *engine), ""};
            // Beyond the bound, where the circuit runs again from the values it rested with.
            StereoSignal beyond = constantSignal(9600, 0.0f);
            // The ramp falls evenly from -1.3 towards -1.7, passing -1.5 at frame 4800. The engine
            // is not reset in between, so a wrong resting state would show in the second digest.
            for (size_t i = 0; i < beyond.left.size(); ++i)
                beyond.left[i] = beyond.right[i] = -1.3f - 0.4f * static_cast<float>(i) / 9600.0f;
            processInBlocks(*engine, beyond);
            digests.second = digestOf(beyond, *engine);
            lumentide::tube::allowCutOffRestForTesting(true);
            return digests;
        };
        const auto rested = run(true);
        const auto full = run(false);
        EXPECT_EQ(rested.first, full.first);
        EXPECT_EQ(rested.second, full.second);
    }
}

// The forms written for AVX2's registers compute the baseline's lanes: on a processor that has them
// the engine gives the same bits with and without them (elsewhere both runs take the baseline).
TEST(ContinuumProcessing, WideVectorsGiveTheBaselineBits)
{
    const auto run = [](bool wide)
    {
        // The switch is set before the engine is built and restored only after the last block. The
        // two calls below may be evaluated in either order, since each sets the switch for itself.
        lumentide::tube::allowWideVectorsForTesting(wide);
        auto engine = preparedEngine(48000.0);
        auto signal = lumentide::tube::test::musicLikeProgramme(48000.0, 2.0);
        processInBlocks(*engine, signal);
        lumentide::tube::allowWideVectorsForTesting(true);
        return digestOf(signal, *engine);
    };
    EXPECT_EQ(run(true), run(false));
}

// The fast arithmetic against the reference on a music-like programme, block by block: outputs
// within -120 dBFS peak and every meter within the same bound. 30 s at 44.1 and 48 kHz; shorter
// programmes at the higher rates keep the reference's run time in bounds (the same few million
// frames each).
class FastArithmeticMatchesReference : public testing::TestWithParam<std::pair<double, double>>
{
};

TEST_P(FastArithmeticMatchesReference, Within120DecibelsBelowFullScale)
{
    const auto [rate, seconds] = GetParam();
    // A level of -120 dB is 10^(-120 / 20) = 1e-6 of full scale.
    const float bound = 1e-6f; // -120 dBFS
    auto fast = preparedEngine(rate, {}, 8, TubeArithmetic::fast);
    auto reference = preparedEngine(rate, {}, 8, TubeArithmetic::reference);
    auto signal = lumentide::tube::test::musicLikeProgramme(rate, seconds);
    auto expected = signal;
    float worstOutput = 0.0f;
    float worstMeter = 0.0f;
    float deepest = 0.0f;
    const size_t block = 512;
    // Both engines advance in step on equal inputs, so their meters can be compared after every
    // block and not only at the end, where a passing deviation would be missed.
    for (size_t start = 0; start < signal.left.size(); start += block)
    {
        const size_t frames = std::min(block, signal.left.size() - start);
        fast->process(signal.left.data() + start, signal.right.data() + start, frames);
        reference->process(expected.left.data() + start, expected.right.data() + start, frames);
        for (size_t i = start; i < start + frames; ++i)
            worstOutput = std::max({worstOutput, std::fabs(signal.left[i] - expected.left[i]),
                                    std::fabs(signal.right[i] - expected.right[i])});
        const auto a = fast->meters().values;
        const auto b = reference->meters().values;
        for (size_t m = 0; m < a.size(); ++m)
            worstMeter = std::max(worstMeter, std::fabs(a[m] - b[m]));
        deepest = std::max(deepest, b[105]);
    }
    EXPECT_LT(worstOutput, bound) << rate;
    EXPECT_LT(worstMeter, bound) << rate;
    // The floor of 1e-30 keeps the logarithm finite when the outputs are identical; the property
    // then reads -600.
    RecordProperty("worst_output_dbfs", std::to_string(20.0 * std::log10(std::max(1e-30, double{worstOutput}))));
    RecordProperty("worst_meter", std::to_string(worstMeter));
    // At the higher rates the solver is not asked to go deeper: the cap checked above is already 4
    // at 192 kHz.
    if (rate < 176400.0)
    {
        EXPECT_GT(deepest, 4.0f) << "the programme takes the solver deeper than its floor";
    }
}

// The rate becomes the test's name, so each rate may appear only once. The cast to int drops the
// decimal point, which is not allowed in such a name.
INSTANTIATE_TEST_SUITE_P(Rates, FastArithmeticMatchesReference,
                         testing::Values(std::pair{44100.0, 30.0}, std::pair{48000.0, 30.0}, std::pair{96000.0, 12.0},
                                         std::pair{192000.0, 6.0}, std::pair{352800.0, 4.0}, std::pair{768000.0, 2.0}),
                         [](const auto& param) { return std::to_string(static_cast<int>(param.param.first)); });
} // namespace
