/*
 * Pins the rate plan to worked values: planForRate turns a sample rate and thread count into a
 * quality tier, circuit decimation, circuit rate, solver depth and per-rate variation. Thread
 * count alone sets the tier, which then limits solver depth. The forced thread count outlives a
 * call, so the test that sets it must also clear it.
 */
#include "engines/tube/TubeRatePlan.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace lumentide::tube;

TEST(TubeRatePlan, DecimationTierAndDepthPerRate)
{
    struct Case
    {
        double rate;
        unsigned threads;
        int tier;
        int decimation;
        double circuitRate;
        float depth;
    };
    // The listed decimations equal rate / 96000 rounded to the nearest integer, at least 1: 705600
    // / 96000 = 7.35 gives 7 and a circuit at 100800. Rates of 5000, zero, NaN and infinity all
    // end at 8000.
    const Case cases[] = {
        {44100, 16, 2, 1, 44100, 16},
        {44100, 8, 1, 1, 44100, 8},
        {44100, 2, 0, 1, 44100, 4},
        {48000, 32, 3, 1, 48000, 16},
        {88200, 16, 2, 1, 88200, 8},
        {96000, 16, 2, 1, 96000, 8},
        {96000, 4, 0, 1, 96000, 4},
        {176400, 16, 2, 2, 88200, 4},
        {192000, 16, 2, 2, 96000, 4},
        {352800, 16, 2, 4, 88200, 4},
        {384000, 24, 3, 4, 96000, 4},
        {705600, 16, 2, 7, 100800, 4},
        {768000, 16, 2, 8, 96000, 4},
        {5000, 16, 2, 1, 8000, 16},
        {0, 16, 2, 1, 8000, 16},
        {std::numeric_limits<double>::quiet_NaN(), 16, 2, 1, 8000, 16},
        {std::numeric_limits<double>::infinity(), 16, 2, 1, 8000, 16},
    };
    for (const auto& c : cases)
    {
        const TubeRatePlan plan = planForRate(c.rate, c.threads);
        EXPECT_EQ(plan.qualityTier, c.tier) << c.rate;
        EXPECT_EQ(plan.circuitDecimation, c.decimation) << c.rate;
        EXPECT_EQ(plan.circuitRate, c.circuitRate) << c.rate;
        EXPECT_EQ(plan.solverDepth, c.depth) << c.rate;
        EXPECT_LT(plan.circuitRate, 144000.0);
    }
    EXPECT_EQ(planForRate(5000, 16).sampleRate, 8000.0);
}

TEST(TubeRatePlan, TierFromThreadCount)
{
    // The pairs straddle the steps at 8, 12 and 24 threads; a count of zero gets the lowest tier.
    const std::pair<unsigned, int> cases[] = {{0, 0},  {1, 0},  {7, 0},  {8, 1},  {11, 1},
                                              {12, 2}, {23, 2}, {24, 3}, {128, 3}};
    for (const auto& [threads, tier] : cases)
        EXPECT_EQ(qualityTierForThreads(threads), tier) << threads;
}

TEST(TubeRatePlan, PerRateVariationValues)
{
    const TubeRatePlan at48 = planForRate(48000, 8);
    EXPECT_EQ(at48.rateHash, 1066818105u);
    EXPECT_NEAR(at48.variationBias, 0.45573, 5e-6);
    EXPECT_NEAR(at48.variationOffset, 0.000106, 5e-7);
    EXPECT_NEAR(at48.oscillatorPhase, 3.6902, 5e-5);

    const TubeRatePlan at44 = planForRate(44100, 8);
    EXPECT_EQ(at44.rateHash, 3527952061u);
    EXPECT_NEAR(at44.variationBias, 0.43290, 5e-6);
    EXPECT_NEAR(at44.variationOffset, -0.000261, 5e-7);
    EXPECT_NEAR(at44.oscillatorPhase, 1.7739, 5e-5);
}

TEST(TubeRatePlan, ForcedThreadCountOverridesTheMachine)
{
    forceHardwareThreadCountForTesting(3);
    EXPECT_EQ(hardwareThreadCount(), 3u);
    // Zero ends the forcing. The check above is an EXPECT, so this runs even when it fails.
    forceHardwareThreadCountForTesting(0);
}
} // namespace
