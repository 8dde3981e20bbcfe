/*
 * Checks what TubeModel::prepare derives from the circuit fields and a sample rate, and how the
 * analyser and the regulator then move the amounts frame by frame. The prepare call limits the
 * inputs, computes the filter coefficients and sets the regulator's bases; after it, each frame
 * measures the signal, updates the regulator and applies the slow state. Many expected values are
 * recomputed from the formula with the limited input, so the tests pin down the limits as well as
 * the results.
 */
#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeModelTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace lumentide::tube;

constexpr double twoPi = 6.283185307179586;

// Finds a row by its member pointer, so tests need not know positions. For an unknown field it
// records a failure and returns 0, a valid index, and the calling test runs on but is marked
// failed.
size_t regulatedIndex(AmountField field)
{
    for (size_t k = 0; k < regulatedAmounts.size(); ++k)
        if (regulatedAmounts[k].field == field)
            return k;
    ADD_FAILURE() << "not a regulated amount";
    return 0;
}

TEST(TubePreparation, FilterFrequenciesAreLimited)
{
    TubeModel model;
    // Each of these settings is out of range: 1 Hz is raised to 5 Hz, 80000 Hz is cut to 0.45 of
    // the rate, which is 19845 Hz, and a ratio of 0.5 is raised to 1.
    model.hpf_hz = 1.0;
    model.lpf_hz = 80000.0;
    model.turns_ratio = 0.5;
    model.prepare(44100.0);
    const auto& t = model.transformer[0];
    EXPECT_DOUBLE_EQ(t.highPassCoef, std::exp(-twoPi * 5.0 / 44100.0));
    EXPECT_DOUBLE_EQ(t.lowPassPole, std::exp(-twoPi * 0.45 * 44100.0 / 44100.0));
    EXPECT_DOUBLE_EQ(t.inverseTurns, 1.0);
    EXPECT_EQ(model.transformer[1].lowPassPole, t.lowPassPole);

    struct LoadCase
    {
        double resHz, tilt, expectedRes, expectedTilt;
    };
    // The first case meets the lower resonance limit and the upper tilt limit, the second the
    // opposite pair, and the third lies inside both ranges.
    for (const LoadCase c : {LoadCase{10, 2, 25, 9000}, LoadCase{500, -1, 180, 1200}, LoadCase{72, 0.16, 72, 2572}})
    {
        TubeModel m;
        m.load_res_hz = c.resHz;
        m.load_hf_tilt = c.tilt;
        m.prepare(96000.0);
        EXPECT_NEAR(m.speakerLoad[0].resonanceCoef, 1.0 - std::exp(-twoPi * c.expectedRes / 96000.0), 1e-15);
        EXPECT_NEAR(m.speakerLoad[1].tiltCoef, 1.0 - std::exp(-twoPi * c.expectedTilt / 96000.0), 1e-12);
    }
}

TEST(TubePreparation, SupplyAndAnalyserStartAtRest)
{
    TubeModel model;
    model.load(TubeModel::builtInId);
    model.prepare(96000.0);
    EXPECT_EQ(model.circuitRate, 96000.0);
    EXPECT_EQ(model.powerSupply.voltage, 410.0);
    // The field is in microfarads and the supply works in farads, so 120 becomes 120e-6; with 85
    // ohms the time constant is 0.0102 s.
    EXPECT_DOUBLE_EQ(model.powerSupply.capacitance, 120e-6);
    EXPECT_DOUBLE_EQ(model.powerSupply.currentCoef, onePoleCoefficient(96000.0, 85.0 * 120e-6));
    EXPECT_DOUBLE_EQ(model.powerSupply.rippleOmega, twoPi * 100.0);
    EXPECT_DOUBLE_EQ(model.analyser.fastCoef, onePoleCoefficient(96000.0, 0.002));
    EXPECT_DOUBLE_EQ(model.analyser.sideCoef, onePoleCoefficient(96000.0, 0.03));
    EXPECT_EQ(model.slowUpdateInterval, 1u);

    TubeModel slow;
    // A rate of 4000 is below the minimum, so the analyser and the regulator both run with 8000.
    slow.prepare(4000.0);
    EXPECT_EQ(slow.analyser.sampleRate, 8000.0);
    EXPECT_EQ(slow.regulator.sampleRate, 8000.0);
}

TEST(TubePreparation, RegulatorTableSpotValues)
{
    // Stops the test here if the size is wrong, since the row checks below would then only
    // mislead.
    ASSERT_EQ(regulatedAmounts.size(), 41u);
    const auto& first = regulatedAmounts.front();
    EXPECT_EQ(first.field, &TubeModel::bias_living_amt);
    EXPECT_EQ(first.cap, 0.5);
    EXPECT_EQ(first.sustain, -0.1);
    EXPECT_EQ(first.seconds, 0.14);
    const auto& last = regulatedAmounts.back();
    EXPECT_EQ(last.field, &TubeModel::release_memory_amt);
    EXPECT_EQ(last.lo, 0.0002);
    EXPECT_EQ(last.balanceNegative, 0.08);
    EXPECT_EQ(last.seconds, 0.82);
    const auto& pushpull = regulatedAmounts[regulatedIndex(&TubeModel::pushpull_amt)];
    EXPECT_EQ(pushpull.hi, 0.16);
    EXPECT_EQ(pushpull.low, 0.12);
    // Read from a model that was never prepared, so the time constants are in place from
    // construction.
    EXPECT_EQ(TubeModel{}.regulator.timeConstant[16], 0.28);
}

TEST(TubePreparation, BasesAreCappedAtPreparation)
{
    TubeModel model;
    model.pp_bias_shift = 0.2;
    model.pushpull_amt = -1.0;
    model.prepare(48000.0);
    // The cap for this amount is 0.05, so 0.2 is cut down to it, while the negative amount below
    // is raised to zero.
    EXPECT_EQ(model.regulator.base[regulatedIndex(&TubeModel::pp_bias_shift)], 0.05);
    EXPECT_EQ(model.regulator.base[regulatedIndex(&TubeModel::pushpull_amt)], 0.0);
    // The live value starts at its base, so the first frames after prepare do not glide up from
    // zero.
    EXPECT_EQ(model.regulator.live[regulatedIndex(&TubeModel::pp_bias_shift)], 0.05);
}

void runSilence(TubeModel& model, double seconds)
{
    // The frame count comes from circuitRate, so the model must be prepared first; 6 seconds at
    // 8000 Hz make 48000 frames.
    const int frames = static_cast<int>(seconds * model.circuitRate);
    for (int i = 0; i < frames; ++i)
    {
        // The order matters: the regulator reads what the analyser has just measured, and the slow
        // state is applied after both.
        model.analyser.update(0.0, 0.0);
        model.regulator.update(model.analyser);
        model.applySlowState();
    }
}

TEST(TubePreparation, SilenceSettlesEveryAmountWithinItsBounds)
{
    TubeModel model;
    model.bias_living_amt = 0.0;
    model.pushpull_amt = 0.4;
    model.prepare(8000.0);
    // Preparing caps the regulator's base but leaves the field itself at 0.4; it moves only once
    // frames run.
    EXPECT_EQ(model.pushpull_amt, 0.4);
    runSilence(model, 6.0);
    EXPECT_NEAR(model.bias_living_amt, 0.03, 1e-6) << "a zero amount rises to lo";
    EXPECT_NEAR(model.pushpull_amt, 0.16, 1e-6) << "a base above hi settles at hi";
    const TubeModel defaults;
    for (size_t k = 0; k < regulatedAmounts.size(); ++k)
    {
        const auto& row = regulatedAmounts[k];
        // From the inside out: not below zero, not above the cap, then at least lo and at most hi.
        // A base of 0.4 with a hi of 0.16 ends at 0.16, and a base of 0 with a lo of 0.03 ends at
        // 0.03.
        const double expected =
            std::min(row.hi, std::max(row.lo, std::min(row.cap, std::max(0.0, defaults.*row.field))));
        // These two were changed before prepare and are checked above, so their defaults do not
        // predict the result.
        if (row.field == &TubeModel::bias_living_amt || row.field == &TubeModel::pushpull_amt)
            continue;
        // The tolerance is absolute for amounts up to one and grows in proportion above that.
        EXPECT_NEAR(model.*row.field, expected, 1e-6 * std::max(1.0, expected)) << k;
    }
}

TEST(TubePreparation, AnalyserMeasuresConstantAndOppositeInputs)
{
    TubeModel model;
    model.prepare(8000.0);
    // Four seconds are long compared with the analyser's time constants of 2 ms and 30 ms, so the
    // measures have settled.
    for (int i = 0; i < 8000 * 4; ++i)
        model.analyser.update(1.0, 1.0);
    const auto& a = model.analyser;
    EXPECT_NEAR(a.levelMeasure, 1.0, 1e-6);
    EXPECT_NEAR(a.lowMeasure, 1.0, 1e-6);
    EXPECT_NEAR(a.sustainMeasure, 0.86, 1e-6);
    EXPECT_NEAR(a.transientMeasure, 0.0, 1e-6);
    EXPECT_NEAR(a.balanceMeasure, -1.0, 1e-6);

    // The second run relies on prepare to discard what the first one left in the analyser.
    model.prepare(8000.0);
    for (int i = 0; i < 8000 * 4; ++i)
        model.analyser.update(1.0, -1.0);
    // Equal and opposite channels cancel in their sum, so these measures are exactly zero and need
    // no tolerance.
    EXPECT_EQ(model.analyser.levelMeasure, 0.0);
    EXPECT_EQ(model.analyser.lowMeasure, 0.0);
    EXPECT_EQ(model.analyser.transientMeasure, 0.0);
    EXPECT_EQ(model.analyser.balanceMeasure, 0.0);
    EXPECT_NEAR(model.analyser.sustainMeasure, 0.14, 1e-6);
}
} // namespace
