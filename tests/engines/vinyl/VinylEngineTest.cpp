/*
 * Drives whole engines from createVinylEngineV90Reference() through their public calls and checks
 * the audio, the meters and an inspected copy of the state. Most tests build an engine with
 * preparedEngine, push a generated Block through run, which works in place, and then read the same
 * buffers and meters(). Internals come from inspectVinylEngineForTesting, whose shared array is
 * read by index. Where two runs must match bit for bit, a FixedSeeds object stays alive while the
 * engine is created and prepared. The last test folds output and meters into one digest, the same
 * for both VinylMath forms.
 */
#include "engines/vinyl/VinylEngineV90Reference.h"
#include "tests/engines/vinyl/VinylTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace lumentide;
using namespace lumentide::vinyltest;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Names only the three entries that rest at 1; the others keep the values a fresh Meters starts
// with. Tests compare the whole array exactly.
VinylEngine::Meters restMeters()
{
    VinylEngine::Meters m;
    m.values[2] = 1.0f;
    m.values[3] = 1.0f;
    m.values[20] = 1.0f;
    return m;
}

struct Block
{
    std::vector<float> left, right;
};

// Left and right take turns drawing from one Stimulus, so the channels carry different noise.
// Swapping the two draws would change the input of each test that uses this.
Block noiseBlock(size_t frames, float level, uint32_t seed)
{
    Stimulus stimulus(seed);
    Block block;
    for (size_t i = 0; i < frames; ++i)
    {
        block.left.push_back(level * stimulus.noise());
        block.right.push_back(level * stimulus.noise());
    }
    return block;
}

Block silentBlock(size_t frames) { return Block{std::vector<float>(frames), std::vector<float>(frames)}; }

// The input is overwritten by the output, so a test that needs it later keeps a copy. The frame
// count comes from left alone; right must be at least as long.
void run(VinylEngine& engine, Block& block)
{
    engine.process(block.left.data(), block.right.data(), block.left.size());
}

// Parameters go in before prepare, and reset comes last so that a test starts from rest. The 512
// is no limit on the blocks the tests send: one passes 352800 frames in a single call.
std::unique_ptr<VinylEngine> preparedEngine(double rate, VinylEngine::Params params = {})
{
    auto engine = createVinylEngineV90Reference();
    engine->setParameters(params);
    engine->prepare(rate, 512);
    engine->reset();
    return engine;
}

// A separate statement of the limiter curve, so the engine's output can be compared with it
// exactly. Up to 0.985 a sample passes unchanged; above that, tanh bends it towards 0.9995. For
// 1.0 the tanh argument is 0.015 / 0.0145, about 1.034, and the result about 0.9962.
float reference_limit(float v)
{
    // Kept as a float subtraction: it rounds to 0.014499962, and writing 0.0145 instead could
    // break the bit-exact comparisons.
    const float w = 0.9995f - 0.985f;
    if (std::abs(v) <= 0.985f)
        return v;
    return std::copysign(0.985f + w * std::tanh((std::abs(v) - 0.985f) / w), v);
}

VinylEngine::Params withTextureAndMotion(float texture, float motion)
{
    VinylEngine::Params params;
    params.textureAmount = texture;
    params.motionAmount = motion;
    return params;
}
} // namespace

TEST(VinylEngine, StartsAtRestAndReturnsToRestOnReset)
{
    auto engine = createVinylEngineV90Reference();
    EXPECT_EQ(engine->meters().values, restMeters().values);
    engine->prepare(48000.0, 256);
    EXPECT_EQ(engine->meters().values, restMeters().values); // prepare leaves the meters alone
    auto block = noiseBlock(4800, 0.3f, 1);
    run(*engine, block);
    // The engine must have left its rest state here, or the checks after reset would pass without
    // reset doing anything.
    EXPECT_NE(engine->meters().values, restMeters().values);
    EXPECT_LT(inspectVinylEngineForTesting(*engine)->shared[18], 1.0f);
    engine->reset();
    EXPECT_EQ(engine->meters().values, restMeters().values);
    // A new side: every memory empty again.
    EXPECT_EQ(inspectVinylEngineForTesting(*engine)->shared, VinylSharedState::forRate(48000.0).s);
}

TEST(VinylEngine, UnpreparedBypassedOrNullBuffersTouchNothing)
{
    const auto input = noiseBlock(1024, 0.5f, 2);

    auto unprepared = createVinylEngineV90Reference();
    auto block = input;
    run(*unprepared, block);
    EXPECT_TRUE(sameBits(block.left, input.left));
    EXPECT_TRUE(sameBits(block.right, input.right));
    EXPECT_EQ(unprepared->meters().values, restMeters().values);

    auto engine = preparedEngine(44100.0);
    // Moves meters and state away from rest first, so the later comparisons would notice an
    // unwanted reset as well as an unwanted advance.
    auto warmUp = noiseBlock(2048, 0.2f, 3);
    run(*engine, warmUp);
    const auto before = engine->meters();
    const auto stateBefore = inspectVinylEngineForTesting(*engine);

    VinylEngine::Params bypass;
    bypass.bypass = true;
    engine->setParameters(bypass);
    block = input;
    run(*engine, block);
    EXPECT_TRUE(sameBits(block.left, input.left));
    EXPECT_TRUE(sameBits(block.right, input.right));
    EXPECT_EQ(engine->meters().values, before.values);

    // Bypass is off again, so a null channel is now the only reason for the engine to leave the
    // other channel alone.
    engine->setParameters({});
    block = input;
    engine->process(nullptr, block.right.data(), block.right.size());
    engine->process(block.left.data(), nullptr, block.left.size());
    EXPECT_TRUE(sameBits(block.left, input.left));
    EXPECT_TRUE(sameBits(block.right, input.right));
    EXPECT_EQ(engine->meters().values, before.values);
    // stateBefore was taken before the bypassed block, so this covers that block and both null
    // calls: none of them may advance the state.
    EXPECT_EQ(inspectVinylEngineForTesting(*engine)->shared, stateBefore->shared);
}

TEST(VinylEngine, MixZeroGivesTheInputTimesTheGainThroughTheLimiter)
{
    VinylEngine::Params params;
    params.mix = -3.0f; // clamped to 0
    params.outputGainDb = 6.0f;
    auto engine = preparedEngine(48000.0, params);
    // 6 dB is a factor of about 1.995. It is computed in float because the loop below compares for
    // equality, not nearness.
    const float gain = std::pow(10.0f, 6.0f / 20.0f);

    // Mostly below the limiter's threshold after the gain, some of it well above.
    auto input = noiseBlock(9600, 0.7f, 4);
    auto block = input;
    run(*engine, block);
    // Counts left samples that reach the curved part of the limiter, which at this gain means
    // inputs beyond about 0.494. Without enough of them the test would only prove a plain
    // multiplication.
    size_t limited = 0;
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_EQ(block.left[i], reference_limit(input.left[i] * gain)) << i;
        ASSERT_EQ(block.right[i], reference_limit(input.right[i] * gain)) << i;
        limited += std::abs(input.left[i] * gain) > 0.985f ? 1 : 0;
    }
    EXPECT_GT(limited, 100u);

    // The stages still ran.
    const auto state = inspectVinylEngineForTesting(*engine);
    EXPECT_GT(state->shared[0], 0.0f);
    EXPECT_LT(state->shared[18], 1.0f);
    EXPECT_GT(engine->meters().values[1], 0.0f);
}

TEST(VinylEngine, SurfaceStageRunsOnlyAboveItsTextureThreshold)
{
    // Without motion and without input the only source of sound is the surface stage.
    const std::pair<float, bool> cases[] = {{0.0f, false},   {-1.0f, false},  {0.0001f, false},
                                            {0.0002f, true}, {0.0015f, true}, {3.0f, true}};
    for (const auto& [texture, sounds] : cases)
    {
        // The stage starts to sound somewhere between 0.0001 and 0.0002. A fresh engine per case
        // keeps one case's delay contents and state out of the next.
        auto engine = preparedEngine(48000.0, withTextureAndMotion(texture, 0.0f));
        auto block = silentBlock(48000);
        run(*engine, block);
        EXPECT_EQ(rms(block.left) > 0.0, sounds) << texture;
        EXPECT_EQ(rms(block.right) > 0.0, sounds) << texture;
        // The meter shows the clamped amount whether or not the stage runs: -1 reads 0, 3 reads
        // 1.5, and 0.0001 is still reported although it is silent.
        EXPECT_EQ(engine->meters().values[4], std::clamp(texture, 0.0f, 1.5f));
    }

    // With the default motion: engines that differ only in the surface stage's seed sound the
    // same when the texture is 0 (its generator never advances) and differ when it is not.
    const auto output = [](float texture, uint32_t surfaceSeed)
    {
        // Only the third seed varies between calls. The first two and the input noise stay fixed,
        // so a difference in output can come only from the surface stage.
        FixedSeeds seeds({100, 200, surfaceSeed});
        auto engine = createVinylEngineV90Reference();
        engine->setParameters(withTextureAndMotion(texture, 0.16f));
        engine->prepare(48000.0, 512);
        auto block = noiseBlock(24000, 0.2f, 5);
        run(*engine, block);
        return block.left;
    };
    EXPECT_TRUE(sameBits(output(0.0f, 1), output(0.0f, 2)));
    EXPECT_FALSE(sameBits(output(0.0015f, 1), output(0.0015f, 2)));
}

TEST(VinylEngine, NoMotionHoldsTheDelayAtSixtyFourFrames)
{
    // Each channel gets one impulse, at a different frame and with a different sign, so swapped
    // channels would show. The loudest output must come exactly 64 frames later: 100 becomes 164
    // and 300 becomes 364.
    auto engine = preparedEngine(48000.0, withTextureAndMotion(0.0f, 0.0f));
    auto block = silentBlock(4096);
    block.left[100] = 0.5f;
    block.right[300] = -0.5f;
    run(*engine, block);
    // Looks for the largest magnitude, not an exact value, because the stages around the delay may
    // reshape the impulse.
    const auto loudest = [](const std::vector<float>& x)
    {
        return std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); })
               - x.begin();
    };
    EXPECT_EQ(loudest(block.left), 164);
    EXPECT_EQ(loudest(block.right), 364);
    EXPECT_EQ(engine->meters().values[1], 0.0f);
    EXPECT_EQ(inspectVinylEngineForTesting(*engine)->delaySamples, 64.0f);
}

TEST(VinylEngine, DelayRingsAreSizedForTheRate)
{
    const std::pair<double, size_t> sizes[] = {{8000.0, 2048},
                                               {4000.0, 2048},
                                               {std::numeric_limits<double>::quiet_NaN(), 2048},
                                               {192000.0, 4800},
                                               {352800.0, 8820}};
    // The ring holds 25 ms but never fewer than 2048 frames: 192000 x 0.025 is 4800, while 8000 x
    // 0.025 is only 200 and is raised to 2048. A rate that is not a number also ends at the
    // minimum.
    for (const auto& [rate, frames] : sizes)
    {
        auto engine = preparedEngine(rate);
        EXPECT_EQ(inspectVinylEngineForTesting(*engine)->delayRingFrames, frames) << rate;
    }
    // Before prepare there is no state to inspect, so the result is an empty optional; callers
    // elsewhere dereference it only after prepare.
    EXPECT_FALSE(inspectVinylEngineForTesting(*createVinylEngineV90Reference()).has_value());
}

TEST(VinylEngine, EnginesAtOneRateShareTheRateTermsButNotTheirNoise)
{
    auto a = preparedEngine(48000.0);
    auto b = preparedEngine(48000.0);
    auto other = preparedEngine(44100.0);
    const auto sa = inspectVinylEngineForTesting(*a)->shared;
    const auto sb = inspectVinylEngineForTesting(*b)->shared;
    const auto so = inspectVinylEngineForTesting(*other)->shared;
    // These entries follow from the rate alone, so they agree between a and b and differ at 44100.
    for (size_t i : {13, 14, 15, 17})
    {
        EXPECT_EQ(sa[i], sb[i]) << "S" << i;
        EXPECT_NE(sa[i], so[i]) << "S" << i;
    }
    // With silent input, whatever comes out is the engine's own noise. No FixedSeeds is in force,
    // so the two engines must not repeat each other.
    auto blockA = silentBlock(48000);
    auto blockB = silentBlock(48000);
    run(*a, blockA);
    run(*b, blockB);
    EXPECT_FALSE(sameBits(blockA.left, blockB.left));
    EXPECT_GT(rms(blockA.left), 0.0);
}

TEST(VinylEngine, SilenceKeepsTheSideButStillSoundsAndWavers)
{
    auto engine = preparedEngine(48000.0);
    auto block = silentBlock(96000);
    run(*engine, block);
    const auto state = inspectVinylEngineForTesting(*engine);
    // Exactly 1: silence must not use up any of the side, not even by a rounding step.
    EXPECT_EQ(state->shared[18], 1.0f);
    // Before the first click: hiss of 1.12e-4 weighted by texture 0.0015 x 0.055.
    const double hiss = 1.12e-4 * 0.0015 * 0.055;
    // The product is about 9.2e-9, so the left channel must lie between roughly 7.4e-9 and 1.2e-8.
    // The window of 28800 frames is 0.6 s, which ends before a click can start at 0.65 s.
    EXPECT_GT(rms(block.left, 0, 28800), 0.8 * hiss);
    EXPECT_LT(rms(block.left, 0, 28800), 1.3 * hiss);
    EXPECT_GT(rms(block.right, 0, 28800), 0.8 * hiss);
    // Wow and flutter scaled by the motion amount.
    const float speedDeviation = engine->meters().values[1];
    EXPECT_GT(speedDeviation, 1e-7f);
    EXPECT_LT(speedDeviation, 1e-4f);
    // The first meter measures the input, so it stays 0 although the output is not silent.
    EXPECT_EQ(engine->meters().values[0], 0.0f);
}

TEST(VinylEngine, PlayingAdvancesTheSideAndTheSlowPhaseAtTheirStatedPace)
{
    // At these rates one step of either is below a float's resolution near its value.
    for (double rate : {48000.0, 352800.0})
    {
        SCOPED_TRACE(rate);
        auto engine = preparedEngine(rate);
        const float startPhase = inspectVinylEngineForTesting(*engine)->shared[17];
        const auto seconds = 2;
        for (int s = 0; s < seconds; ++s)
        {
            auto block = noiseBlock(static_cast<size_t>(rate), 0.1f, 6 + static_cast<uint32_t>(s));
            run(*engine, block);
        }
        const auto state = inspectVinylEngineForTesting(*engine);
        // A side lasts 22 minutes, so 2 s take it from 1 to about 0.998485. At 48000 Hz one
        // frame's share is about 1.6e-8, less than half a float step just below 1, and a plain
        // float subtraction would never move it.
        EXPECT_NEAR(state->shared[18], 1.0 - seconds / (22.0 * 60.0), 1e-6);
        // The phase wraps at two pi. Two seconds add only about 0.06 rad, so a negative difference
        // means exactly one wrap.
        double advanced = state->shared[17] - startPhase;
        if (advanced < 0.0)
            advanced += twoPi;
        EXPECT_NEAR(advanced, seconds * twoPi / 211.0, 1e-5);
    }
}

TEST(VinylEngine, MetersDescribeTheBlockAndTheSharedState)
{
    VinylEngine::Params params;
    params.textureAmount = 2.0f;
    auto engine = preparedEngine(48000.0, params);
    Block block{std::vector<float>(4800, 0.5f), std::vector<float>(4800, -0.25f)};
    run(*engine, block);
    const auto m = engine->meters().values;
    const auto state = inspectVinylEngineForTesting(*engine)->shared;
    // The mean magnitude over both channels: (0.5 + 0.25) / 2. A root mean square would read about
    // 0.395.
    EXPECT_FLOAT_EQ(m[0], 0.375f);
    EXPECT_GT(m[1], 0.0f);
    EXPECT_EQ(m[4], 1.5f);
    float peak = 0.0f;
    for (size_t i = 0; i < 4800; ++i)
        peak = std::max({peak, std::abs(block.left[i]), std::abs(block.right[i])});
    // block holds the processed samples by now, so this meter is the peak of the output, not of
    // the input.
    EXPECT_EQ(m[5], peak);
    // Meters 6 to 21 copy sixteen state entries in order, leaving out S4: meter 9 reads S3 and
    // meter 10 reads S5.
    const size_t sharedForMeter[16] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (size_t k = 0; k < 16; ++k)
        EXPECT_EQ(m[6 + k], state[sharedForMeter[k]]) << "M" << 6 + k;
    EXPECT_GE(m[2], 0.99f);
    EXPECT_LE(m[2], 1.01f);

    // An empty block clears the block measures and refreshes the rest.
    engine->process(block.left.data(), block.right.data(), 0);
    const auto empty = engine->meters().values;
    EXPECT_EQ(empty[0], 0.0f);
    EXPECT_EQ(empty[1], 0.0f);
    EXPECT_EQ(empty[5], 0.0f);
    for (size_t k = 2; k < 22; ++k)
    {
        if (k == 5)
            continue;
        EXPECT_EQ(empty[k], m[k]) << "M" << k;
    }
}

TEST(VinylEngine, OutputNeverExceedsTheLimiterCeiling)
{
    VinylEngine::Params params;
    params.outputGainDb = 24.0f;
    params.motionAmount = 1.5f;
    params.textureAmount = 1.5f;
    auto engine = preparedEngine(96000.0, params);
    auto block = noiseBlock(96000, 4.0f, 8);
    run(*engine, block);
    for (size_t i = 0; i < block.left.size(); ++i)
    {
        // Equality is allowed because tanh rounds to 1 far above the threshold, which puts the
        // sample on the ceiling itself.
        ASSERT_LE(std::abs(block.left[i]), 0.9995f);
        ASSERT_LE(std::abs(block.right[i]), 0.9995f);
    }
    EXPECT_LE(engine->meters().values[5], 0.9995f);
}

// Runs a fixed programme through one math form and returns a hash of each output sample and the
// final meters. Seeds, block sizes, draw order and hashing order all enter the result, so changing
// one of them means new expected digests.
std::string goldenDigest(VinylMath math)
{
    FixedSeeds seeds({0x1234u, 0x5678u, 0x9abcu});
    auto engine = createVinylEngineV90Reference(math);
    engine->prepare(48000.0, 512);
    engine->reset();

    // Three seconds of two detuned tones over noise, in uneven blocks, with a loud passage.
    Stimulus stimulus(77);
    // The usual FNV-1a 64-bit starting value; each later call continues from the digest so far.
    uint64_t digest = 0xcbf29ce484222325ull;
    size_t frame = 0;
    const size_t blockSizes[] = {512, 1, 479, 0, 1024, 333};
    size_t which = 0;
    while (frame < 3 * 48000)
    {
        // The sizes repeat in turn and the last block is cut to end at frame 144000. The empty
        // block leaves frame where it is, but which still advances, so the loop cannot stall.
        const size_t frames = std::min(blockSizes[which++ % 6], 3 * 48000 - frame);
        Block block{std::vector<float>(frames), std::vector<float>(frames)};
        for (size_t i = 0; i < frames; ++i)
        {
            // Time comes from the absolute frame, so the tones run on smoothly across block
            // borders.
            const double t = static_cast<double>(frame + i) / 48000.0;
            const float loud = (frame + i) > 96000 && (frame + i) < 110000 ? 3.0f : 1.0f;
            block.left[i] = loud * static_cast<float>(0.3 * std::sin(twoPi * 220.0 * t)) + 0.05f * stimulus.noise();
            block.right[i] = loud * static_cast<float>(0.25 * std::sin(twoPi * 331.0 * t)) + 0.05f * stimulus.noise();
        }
        engine->process(block.left.data(), block.right.data(), frames);
        digest = fnv1a(block.left.data(), frames * sizeof(float), digest);
        digest = fnv1a(block.right.data(), frames * sizeof(float), digest);
        frame += frames;
    }
    const auto meters = engine->meters();
    digest = fnv1a(meters.values.data(), sizeof(meters.values), digest);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// Both forms give the same bits here: the fast one's tanh (within 6e-11 of the library's, a
// tenth of it passed on), its exp for the rumble poles (within an ulp), its sines (correctly
// rounded floats, doubles within 3e-15) and its level power (the correctly rounded float) round
// no output sample differently.
TEST(VinylEngine, FixedSeedGoldenDigestAt48000)
{
    EXPECT_EQ(goldenDigest(VinylMath::libm), "0xaf11d1c88c8b2a92");
    EXPECT_EQ(goldenDigest(VinylMath::fast), "0xaf11d1c88c8b2a92");
}
