/*
 * Runs the modulation blocks directly on a TubeModel and an array of control values, without an
 * engine around them. The block tables name each block's amounts through member pointers, so the
 * tests open, close or overdrive whole groups in a loop and then compare drive, load, grid, swing
 * or supply voltage. Running a block also updates its followers in the value array, so a later
 * call on the same array starts from what the earlier one left.
 */
#include "engines/tube/ModulationNetwork.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace lumentide::tube;
using namespace lumentide::tube::modulation;

// Fills the slots with distinct nonzero values, such as 0.36 in slot 15, so a slot that reads zero
// afterwards must have been cleared by the network.
Values busyValues()
{
    Values v{};
    for (size_t i = 0; i < 97; ++i)
        v[i] = 0.3 + 0.004 * static_cast<double>(i);
    // The named sources are set after the loop so that their values win wherever a slot lies in
    // the filled range.
    v[Src::levelFast] = 0.4;
    v[Src::levelMid] = 0.35;
    v[Src::stereoSpread] = 0.2;
    v[Src::levelSlow] = 0.3;
    v[Src::lastOutput] = 0.25;
    v[Src::loadDev] = 0.05;
    return v;
}

TEST(ModulationNetwork, ClosedBlocksRestAtZeroAndLeaveTheDrive)
{
    TubeModel model;
    model.body_focus_amt = 0.0;
    // A negative amount counts as closed just like zero, so the first block has neither amount
    // open and its slots 15 to 17 are cleared.
    model.center_stability_amt = -0.5;
    Values v = busyValues();
    double drive = 1.5;
    runFollowerBlocks(model, v, drive, 1.0 / 96000.0);
    EXPECT_EQ(v[15], 0.0);
    EXPECT_EQ(v[16], 0.0);
    EXPECT_EQ(v[17], 0.0);
    EXPECT_NE(v[18], 0.0) << "the next block is open";

    // With every amount of the network closed, nothing moves the drive.
    TubeModel silent;
    // Both members of each pair are zeroed through the table's member pointers, so a block added
    // to the table is covered without touching this test.
    for (const auto& block : followerBlocks)
        silent.*block.first = silent.*block.second = 0.0;
    Values w = busyValues();
    double untouched = 1.5;
    runFollowerBlocks(silent, w, untouched, 1.0 / 96000.0);
    // Exact equality is intended: a closed network must not add even a rounding error to the
    // drive.
    EXPECT_EQ(untouched, 1.5);
    for (const auto& block : followerBlocks)
        EXPECT_EQ(w[static_cast<size_t>(block.fastSlot)], 0.0);
}

TEST(ModulationNetwork, SecondAmountAloneUpdatesFollowersButNotTheDrive)
{
    TubeModel model;
    for (const auto& block : followerBlocks)
        model.*block.first = model.*block.second = 0.0;
    // One open amount is enough to run the block's followers, but with the first amount at zero
    // the drive stays at exactly 1.5.
    model.center_stability_amt = 0.1; // second amount of the first block
    Values v = busyValues();
    double drive = 1.5;
    runFollowerBlocks(model, v, drive, 1.0 / 96000.0);
    EXPECT_EQ(drive, 1.5);
    EXPECT_GT(v[15], 0.0);
    EXPECT_GT(v[17], 0.0);
}

TEST(ModulationNetwork, AmountsAboveTheLimitActAsTheLimit)
{
    TubeModel capped;
    TubeModel over;
    for (const auto& block : followerBlocks)
    {
        // The limit is 0.25, so 3.0 in the other model must give bit-identical results.
        capped.*block.first = 0.25;
        over.*block.first = 3.0;
    }
    for (const auto& block : outputBlocks)
    {
        capped.*block.first = capped.*block.second = 0.25;
        over.*block.first = over.*block.second = 3.0;
    }
    // Both runs start from equal values, so a difference in a later comparison can only come from
    // the amounts.
    Values a = busyValues();
    Values b = busyValues();
    double driveA = 1.5;
    double driveB = 1.5;
    runFollowerBlocks(capped, a, driveA, 1.0 / 48000.0);
    runFollowerBlocks(over, b, driveB, 1.0 / 48000.0);
    EXPECT_EQ(driveA, driveB);
    EXPECT_EQ(runOutputBlocks(capped, a, 0.8), runOutputBlocks(over, b, 0.8));
    double loadA = 3600.0, loadB = 3600.0, gridA = -5.0, gridB = -5.0;
    for (const auto& block : loadGridBlocks)
    {
        capped.*block.first = capped.*block.second = 0.25;
        over.*block.first = over.*block.second = 3.0;
    }
    // The load and the grid value are passed by reference and changed in place, so each model
    // needs its own pair.
    runLoadGridBlocks(capped, a, loadA, gridA);
    runLoadGridBlocks(over, b, loadB, gridB);
    EXPECT_EQ(loadA, loadB);
    EXPECT_EQ(gridA, gridB);
    EXPECT_EQ(magneticMemoryContribution(capped, a), magneticMemoryContribution(over, b));
}

TEST(ModulationNetwork, LimitedChainKeepsSwingWithinTwo)
{
    TubeModel model;
    for (const auto& block : chainBlocks)
        model.*block.first = model.*block.second = 0.25;
    Values v = busyValues();
    // The swings lie far outside the range, on its edge and just inside it; at 1.99 even a small
    // contribution could carry the result past 2.
    for (const double swing : {-50.0, -2.0, -0.3, 0.0, 1.99, 2.0, 7.0})
    {
        const double out = runLimitedChain(model, v, swing);
        EXPECT_GE(out, -2.0);
        EXPECT_LE(out, 2.0);
    }
}

TEST(ModulationNetwork, SupplyBlocksStayWithinTheSupplyLimits)
{
    TubeModel model;
    // The preset sets B_plus to 410, which makes the limits 205 and 430.5.
    model.load(TubeModel::builtInId);
    for (const auto& block : supplyBlocks)
        model.*block.first = 0.25;
    Values v = busyValues();
    // Starting on the lower limit means that any further drop has to be caught by the clamp.
    const double low = runSupplyBlocks(model, v, 0.5 * model.B_plus);
    EXPECT_GE(low, 0.5 * model.B_plus);
    EXPECT_EQ(model.powerSupply.voltage, low) << "stored back as the supply voltage";
    // The second call starts on the upper limit, where a rise has to be caught in the same way.
    EXPECT_LE(runSupplyBlocks(model, v, 1.05 * model.B_plus), 1.05 * model.B_plus);
}

// The fast order flushes the followers once, at the end of the network: in a silence that lets
// every follower decay, none is ever subnormal, and they come to rest at zero.
TEST(ModulationNetwork, FastOrderDecaysToZeroWithoutSubnormals)
{
    TubeModel model;
    for (const auto& block : followerBlocks)
        model.*block.first = model.*block.second = 0.2;
    model.silence_authority_amt = model.human_micro_life_amt = 0.2;
    model.fastDriveNetwork = true;
    // The network's followers busy, everything they read from outside the network silent.
    const Values busy = busyValues();
    PairValues v;
    v.fill(DoublePair(0.0));
    for (const auto& block : followerBlocks)
        for (const int slot : {block.fastSlot, block.slowSlot, block.settleSlot})
            if (slot >= 0)
                v[static_cast<size_t>(slot)] =
                    DoublePair(busy[static_cast<size_t>(slot)], 0.5 * busy[static_cast<size_t>(slot)]);
    bool subnormal = false;
    // At a step of 1/500 s the 100000 frames cover 200 seconds of decay, and the loop ends early
    // at the first subnormal value.
    for (int frame = 0; frame < 100000 && !subnormal; ++frame)
    {
        // The drive is made new for each frame, so the network's own output never returns as input
        // and the followers can only decay.
        DoublePair drive(0.0);
        runDriveNetwork(model, v, drive, 1.0 / 500.0);
        for (const DoublePair& value : v)
            subnormal = subnormal || std::fpclassify(value.left()) == FP_SUBNORMAL
                        || std::fpclassify(value.right()) == FP_SUBNORMAL;
    }
    EXPECT_FALSE(subnormal);
    for (const auto& block : followerBlocks)
    {
        EXPECT_EQ(v[static_cast<size_t>(block.fastSlot)].left(), 0.0);
        // The settle slot is used here without the sign test of the filling loop, so every
        // follower block must have one.
        EXPECT_EQ(v[static_cast<size_t>(block.settleSlot)].right(), 0.0);
    }
}

TEST(ModulationNetwork, MacroGroupTwoRestsWhenClosed)
{
    TubeModel model;
    // These nine amounts are closed together, while those of group one keep their defaults and
    // still raise the drive.
    model.silence_authority_amt = model.black_continuity_step10_amt = model.void_tension_amt = 0.0;
    model.human_micro_life_amt = model.inflection_truth_amt = model.micro_gesture_amt = 0.0;
    model.afterglow_truth_amt = model.emotional_decay_amt = model.release_memory_amt = 0.0;
    Values v = busyValues();
    double drive = 1.0;
    runMacroGroups(model, v, drive, 1.0 / 96000.0);
    // These slots start nonzero from busyValues, so zero shows that closed blocks are cleared and
    // not merely skipped.
    EXPECT_EQ(v[88], 0.0);
    EXPECT_EQ(v[91], 0.0);
    EXPECT_EQ(v[92], 0.0);
    EXPECT_GT(drive, 1.0) << "group one still acts";
}
} // namespace
