#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"
#include "tests/engines/tube/TubeTestSignals.h"
#include "tests/engines/tube/ModelFileFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace lumentide::tube;
using lumentide::tube::test::Digest;

// The largest magnitude the finishing stage can produce, per unit of output_level.
const double finishingBound = std::tanh(1.1375) / std::tanh(0.85);

using TubeSolver = lumentide::tube::test::ModelFileFixture;

// Runs the circuit the way the engine schedules it: every D-th output frame, scaled by 0.56.
template <typename Check>
void runScheduled(TubeModel& model, const test::StereoSignal& signal, int decimation, Check check)
{
    for (size_t i = 0; i < signal.left.size(); i += static_cast<size_t>(decimation))
    {
        const double inL = 0.56 * signal.left[i];
        const double inR = 0.56 * signal.right[i];
        const auto [outL, outR] = model.processFrame(inL, inR);
        check(inL, inR, outL, outR);
    }
}

TEST_F(TubeSolver, BuiltInCalibrationHandsItsInputThrough)
{
    for (const double rate : {44100.0, 96000.0, 192000.0})
    {
        const TubeRatePlan plan = planForRate(rate, 8);
        TubeModel model = test::rebuiltCircuit(TubeModel::builtInId, plan);
        const auto signal = test::sweepWithNoise(rate, 0.6);
        size_t mismatches = 0;
        runScheduled(model, signal, plan.circuitDecimation,
                     [&](double inL, double inR, double outL, double outR)
                     {
                         // The cut-off exit returns the scaled input itself, bit for bit.
                         if (outL != 1.2 * inL || outR != 1.2 * inR)
                             ++mismatches;
                     });
        EXPECT_EQ(mismatches, 0u) << rate;
        EXPECT_EQ(model.lastOutput[0], 0.0);
        EXPECT_EQ(model.lastOutput[1], 0.0);
        // The supply never stepped: the solve ended before it.
        EXPECT_EQ(model.powerSupply.clock, 0.0);
        // The slow layer still followed the programme.
        EXPECT_NE(model.pushpull_amt, 0.1);
    }
}

TEST_F(TubeSolver, CutOffCurveTableHandsItsInputThrough)
{
    const std::string json =
        R"({"curves": {"Va": [0, 500], "Vg": [-60, 10], "Ia_mA": [[0.0000001, 0.0000009], [0.0000005, 0.0000009]]},
                                "model": "curves"})";
    const TubeRatePlan plan = planForRate(48000.0, 8);
    TubeModel model = test::rebuiltCircuit(writeModel(json), plan);
    ASSERT_TRUE(model.curves.isValid());
    const auto signal = test::sweepWithNoise(48000.0, 0.3);
    runScheduled(model, signal, 1,
                 [&](double inL, double inR, double outL, double outR)
                 {
                     ASSERT_EQ(outL, 1.2 * inL);
                     ASSERT_EQ(outR, 1.2 * inR);
                 });
}

// The bound under which a frame is cut off whatever the followers hold. The built-in model's covers
// full scale at the engine's largest input gain (+12 dB, into the circuit at 0.56) at every rate,
// and the last output's feedback narrows it; a curve table, or a closed form that rests in its
// conducting range, has none.
TEST_F(TubeSolver, CutOffBoundCoversFullScaleForTheBuiltInModelOnly)
{
    const double fullScale = 0.56 * std::pow(10.0, 12.0 / 20.0);
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0, 768000.0})
    {
        TubeModel model = test::rebuiltCircuit(TubeModel::builtInId, planForRate(rate, 8));
        const double limit = model.cutOffInputLimit();
        EXPECT_GT(limit, fullScale) << rate;
        model.lastOutput = {0.5, -1.0};
        EXPECT_LT(model.cutOffInputLimit(), limit) << rate;
        EXPECT_GT(model.cutOffInputLimit(), fullScale) << rate;
    }
    const TubeRatePlan plan = planForRate(48000.0, 8);
    EXPECT_EQ(test::rebuiltCircuit(writeModel(test::conductingCurveModelJson()), plan).cutOffInputLimit(), 0.0);
    TubeModel resting = test::rebuiltCircuit(TubeModel::builtInId, plan);
    resting.grid_bias_v = -37.28;
    EXPECT_EQ(resting.cutOffInputLimit(), 0.0);
}

// Inputs up to the bound are handed through bit for bit whatever the followers hold: every slot and
// level set to arbitrary values within [-1, 1] now and then, inputs at the bound with either sign or
// anywhere within it, both forms of the frame (the paired one with the fast drive network).
TEST_F(TubeSolver, InputsWithinTheCutOffBoundAreHandedThrough)
{
    for (const double rate : {44100.0, 96000.0, 768000.0})
    {
        const TubeRatePlan plan = planForRate(rate, 8);
        for (const bool paired : {false, true})
        {
            TubeModel model = test::rebuiltCircuit(TubeModel::builtInId, plan);
            model.fastDriveNetwork = paired;
            model.lastOutput = {0.3, -0.2};
            const double limit = model.cutOffInputLimit();
            test::FixedNoise noise(7);
            const auto input = [&](int kind) { return kind == 0 ? limit * noise.next() : (kind > 0 ? limit : -limit); };
            for (int frame = 0; frame < 20000; ++frame)
            {
                if (frame % 500 == 0)
                {
                    for (auto& channel : model.channel)
                        for (size_t k = 0; k < followerSlotCount; ++k)
                            channel.slot[k] = noise.next();
                    model.levelFast = std::fabs(noise.next());
                    model.levelMid = std::fabs(noise.next());
                    model.stereoSpread = std::fabs(noise.next());
                    model.levelSlow = std::fabs(noise.next());
                    // The paired form takes the scrambled records in when it next pairs them.
                    model.processFrame(0.0, 0.0);
                }
                const double inL = input(frame % 3 - 1);
                const double inR = input((frame / 3) % 3 - 1);
                const auto [outL, outR] = paired ? model.processFramePaired(inL, inR) : model.processFrame(inL, inR);
                ASSERT_EQ(outL, 1.2 * inL) << rate << " frame " << frame;
                ASSERT_EQ(outR, 1.2 * inR) << rate << " frame " << frame;
            }
        }
    }
}

TEST_F(TubeSolver, MalformedCurveTableFallsBackToTheClosedForm)
{
    // The plate axis runs backwards: the table is refused and the EL34 constants cut the valve off.
    std::string json = test::conductingCurveModelJson();
    const std::string va = "\"Va\": [";
    const size_t at = json.find(va);
    json.replace(at, va.size(), "\"Va\": [9000, ");
    const TubeRatePlan plan = planForRate(48000.0, 8);
    TubeModel model;
    model.load(TubeModel::builtInId);
    ASSERT_TRUE(model.load(writeModel(json)));
    model.circuitInputGain = 1.2;
    model.h2 = model.h3 = 0.0;
    model.prepare(plan.circuitRate);
    EXPECT_FALSE(model.curves.isValid());
    const auto signal = test::sweepWithNoise(48000.0, 0.3);
    runScheduled(model, signal, 1, [&](double inL, double, double outL, double) { ASSERT_EQ(outL, 1.2 * inL); });
}

TEST_F(TubeSolver, ConductingCurveModelDrivesTheCircuit)
{
    const std::string path = writeModel(test::conductingCurveModelJson());
    struct Golden
    {
        double rate;
        const char* digest;
    };
    const Golden goldens[] = {
        {44100.0, "011e431d8920ff7a"},
        {96000.0, "df9a81d767303424"},
        {192000.0, "e0565f1924e7429c"},
    };
    for (const auto& golden : goldens)
    {
        const TubeRatePlan plan = planForRate(golden.rate, 8);
        TubeModel model = test::rebuiltCircuit(path, plan);
        ASSERT_TRUE(model.curves.isValid());
        const auto signal = test::sweepWithNoise(golden.rate, 1.0);
        Digest digest;
        size_t differing = 0;
        double largest = 0.0;
        bool finite = true;
        runScheduled(model, signal, plan.circuitDecimation,
                     [&](double inL, double inR, double outL, double outR)
                     {
                         digest.add(outL);
                         digest.add(outR);
                         differing += (outL != 1.2 * inL) + (outR != 1.2 * inR);
                         finite = finite && std::isfinite(outL) && std::isfinite(outR);
                         largest = std::max({largest, std::fabs(outL), std::fabs(outR)});
                     });
        EXPECT_TRUE(finite);
        EXPECT_GT(differing, signal.left.size() / static_cast<size_t>(plan.circuitDecimation)) << "the valve conducts";
        EXPECT_LE(largest, 0.9 * finishingBound + 1e-12);
        EXPECT_GT(model.powerSupply.clock, 0.0);
        EXPECT_EQ(digest.hex(), golden.digest) << golden.rate;
    }
}

// The paired form keeps both channels' values side by side between frames: the same bits as the
// per-channel form, frame after frame and across switches from one form to the other, whether the
// valve conducts (each channel solved on its record) or is cut off.
TEST_F(TubeSolver, PairedFramesGiveTheChannelRecordsBits)
{
    for (const std::string& pathOrId :
         {writeModel(test::conductingCurveModelJson()), std::string(TubeModel::builtInId)})
    {
        const TubeRatePlan plan = planForRate(96000.0, 8);
        TubeModel channels = test::rebuiltCircuit(pathOrId, plan);
        TubeModel paired = channels;
        const auto signal = test::sweepWithNoise(96000.0, 0.4);
        size_t differing = 0;
        for (size_t i = 0; i < signal.left.size(); ++i)
        {
            const double l = 0.56 * signal.left[i];
            const double r = 0.56 * signal.right[i];
            const auto expected = channels.processFrame(l, r);
            // A stretch on the per-channel form in the middle of the run.
            const bool switched = i >= 9000 && i < 9500;
            const auto got = switched ? paired.processFrame(l, r) : paired.processFramePaired(l, r);
            ASSERT_EQ(got.first, expected.first) << pathOrId << " " << i;
            ASSERT_EQ(got.second, expected.second) << pathOrId << " " << i;
            differing += got.first != 1.2 * l;
        }
        if (pathOrId != TubeModel::builtInId)
        {
            EXPECT_GT(differing, signal.left.size() / 2) << "the valve conducts";
        }
        paired.processFrame(0.0, 0.0);
        channels.processFrame(0.0, 0.0);
        EXPECT_EQ(paired.channel[0].slot, channels.channel[0].slot);
        EXPECT_EQ(paired.channel[1].slot, channels.channel[1].slot);
    }
}

// The drive network's fast order against the exact one on a conducting valve at every rate: the
// outputs within -120 dBFS, the two paired frames still the same bits, and after the programme a
// second of silence after which no value of the channels is subnormal.
TEST_F(TubeSolver, FastDriveNetworkStaysWithin120DecibelsOfTheExactOne)
{
    const std::string path = writeModel(test::conductingCurveModelJson());
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0, 352800.0, 768000.0})
    {
        const TubeRatePlan plan = planForRate(rate, 8);
        TubeModel exact = test::rebuiltCircuit(path, plan);
        TubeModel fast = exact;
        fast.fastDriveNetwork = true;
        TubeModel fastChannels = fast;
        const auto signal = test::sweepWithNoise(rate, 1.0);
        double worst = 0.0;
        size_t differing = 0;
        const auto frame = [&](double l, double r)
        {
            const auto expected = exact.processFrame(l, r);
            const auto got = fast.processFramePaired(l, r);
            ASSERT_EQ(fastChannels.processFrame(l, r), got) << rate;
            worst = std::max({worst, std::fabs(got.first - expected.first), std::fabs(got.second - expected.second)});
            differing += got != expected;
        };
        for (size_t i = 0; i < signal.left.size(); i += static_cast<size_t>(plan.circuitDecimation))
            frame(0.56 * signal.left[i], 0.56 * signal.right[i]);
        for (int i = 0; i < static_cast<int>(plan.circuitRate); ++i)
            frame(0.0, 0.0);
        EXPECT_LT(worst, 1e-6) << rate;
        EXPECT_GT(differing, 0u) << rate << " the fast order is in use";
        RecordProperty("worst_dbfs_" + std::to_string(static_cast<int>(rate)),
                       std::to_string(20.0 * std::log10(std::max(worst, 1e-300))));
        fast.processFrame(0.0, 0.0);
        for (const auto& channel : fast.channel)
            for (const double value : channel.slot)
                EXPECT_NE(std::fpclassify(value), FP_SUBNORMAL) << rate;
    }
}

TEST_F(TubeSolver, SilenceLeavesOnlyTheFinishingOffset)
{
    const TubeRatePlan plan = planForRate(48000.0, 8);
    TubeModel model = test::rebuiltCircuit(writeModel(test::conductingCurveModelJson()), plan);
    std::pair<double, double> out;
    for (int i = 0; i < 48000; ++i)
        out = model.processFrame(0.0, 0.0);
    const double bound = std::tanh(0.65 * 0.18 * std::tanh(1.05 * 0.023) * 1.01) / std::tanh(0.85) * 0.9;
    EXPECT_LE(std::fabs(out.first), bound);
    EXPECT_LE(std::fabs(out.second), bound);
}

TEST_F(TubeSolver, FinalValueStaysWithinTheFinishingBound)
{
    // Drive the conducting circuit far beyond full scale with a loud square wave, through a
    // transformer that does not step the voltage down.
    std::string json = test::conductingCurveModelJson();
    json.insert(json.rfind('}'), ", \"transformer\": {\"turns_ratio\": 1}");
    TubeModel model = test::rebuiltCircuit(writeModel(json), planForRate(96000.0, 8));
    ASSERT_EQ(model.turns_ratio, 1.0);
    double largest = 0.0;
    for (int i = 0; i < 96000; ++i)
    {
        const double x = ((i / 40) % 2 == 0 ? 6.0 : -6.0);
        const auto [l, r] = model.processFrame(x, -x);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        largest = std::max({largest, std::fabs(l), std::fabs(r)});
    }
    EXPECT_LE(largest, model.output_level * finishingBound + 1e-12);
    EXPECT_GT(largest, 0.5 * model.output_level);
}
} // namespace
