/*
 * Checks the circuit's building blocks one at a time against hand-computed values and limits:
 * coefficients, grid and plate current, curve tables, supply, transformer, harmonic shaper and
 * speaker load. Pure functions are called directly, while the stateful stages need prepare() first
 * and then run on a copy of the model's state. The copy lets a test restart a stage from its
 * prepared condition. Plate current comes from a valid curve table when that model is selected,
 * otherwise from the closed form.
 */
#include "engines/tube/TubeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace lumentide::tube;

// The tolerance scales with the expected value, so small coefficients are held as tightly as large
// ones; an expected value of zero would demand an exact match. A NaN result fails, because the
// comparison is then false.
void expectRelative(double actual, double expected, double tolerance = 1e-6)
{
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected)) << actual << " vs " << expected;
}

// Returns the built-in model loaded but not prepared, so a test can still change parameters before
// prepare() derives values from them.
TubeModel presetModel()
{
    TubeModel model;
    model.load(TubeModel::builtInId);
    return model;
}

TEST(TubeStages, OnePoleCoefficients)
{
    // The coefficient is 1 - exp(-x) with x = 1 / (rate * time). Here x = 1 / 13440, about
    // 7.4405e-5, and the second-order term brings it down to 7.44020e-5.
    expectRelative(onePoleCoefficient(96000.0, 0.14), 7.44020e-5);
    expectRelative(onePoleCoefficient(100.0, 0.005), 0.864665);
    // Both forms meet closely at the switch-over point.
    const double x = 0.01;
    // The series x * (1 - x / 2) drops a term of about x^3 / 6, which is 1.67e-7 at x = 0.01 and
    // just inside the limit.
    EXPECT_LT(std::fabs(x * (1.0 - x / 2.0) - (1.0 - std::exp(-x))), 2e-7);
    EXPECT_DOUBLE_EQ(stepCoefficient(1.0 / 96000.0, 0.14), onePoleCoefficient(96000.0, 0.14));
    // This variant takes the step length in place of the rate: 0.01 / 0.005 gives an exponent of
    // 2.
    EXPECT_DOUBLE_EQ(stepCoefficient(0.01, 0.005), 1.0 - std::exp(-2.0));
    // Floors on rate and time.
    EXPECT_DOUBLE_EQ(onePoleCoefficient(0.0, 0.5), onePoleCoefficient(1.0, 0.5));
    // With a time of zero the floored divisor is so small that the exponential vanishes, and a
    // follower would reach its target in one step.
    EXPECT_DOUBLE_EQ(onePoleCoefficient(48000.0, 0.0), 1.0);
}

TEST(TubeStages, ClampAndFlushFollowTheirOrder)
{
    EXPECT_EQ(clampValue(5.0, 0.0, 1.0), 1.0);
    EXPECT_EQ(clampValue(-5.0, 0.0, 1.0), 0.0);
    // The lower bound is applied first and the upper one last: 0.5 rises to 2.0, then falls to
    // 1.0.
    EXPECT_EQ(clampValue(0.5, 2.0, 1.0), 1.0) << "high wins when the bounds cross";
    EXPECT_EQ(flushDenormal(9e-31), 0.0);
    EXPECT_EQ(flushDenormal(-9e-31), 0.0);
    EXPECT_EQ(flushDenormal(2e-30), 2e-30);
}

TEST(TubeStages, FeedbackCoefficientFromGlobalDb)
{
    struct Case
    {
        double db;
        double expected;
    };
    // With g = 10^(dB / 20) the coefficient is (g - 1) / (g + 1), held within 0 to 0.7. At 20 dB,
    // g = 10 gives 9 / 11 = 0.818, which is cut to 0.7; a negative setting would give a negative
    // value and becomes 0.
    for (const Case c : {Case{1.2, 0.068968}, Case{0.3, 0.017268}, Case{-3.0, 0.0}, Case{20.0, 0.7}, Case{40.0, 0.7}})
    {
        TubeModel model;
        model.global_db = c.db;
        model.prepare(48000.0);
        EXPECT_NEAR(model.feedbackCoefficient, c.expected, 5e-7) << c.db;
    }
    TubeModel model = presetModel();
    model.prepare(48000.0);
    const double g = std::pow(10.0, 1.2 / 20.0);
    expectRelative(model.feedbackCoefficient, (g - 1.0) / (g + 1.0), 1e-12);
}

TEST(TubeStages, GridConductionAboveThreshold)
{
    const TubeModel model;
    EXPECT_EQ(model.gridConduction(0.7), 0.7);
    EXPECT_EQ(model.gridConduction(-12.0), -12.0);
    // The excess over the 0.7 threshold is 0.3, or 2 knee widths of 0.15. The drop is ln(1 + e^2)
    // * 0.15 * 0.0001 * 6800 = 0.217, leaving 0.783.
    const double expected = 1.0 - std::log(1.0 + std::exp(2.0)) * 0.15 * 0.0001 * 6800.0;
    expectRelative(model.gridConduction(1.0), expected);
    EXPECT_NEAR(model.gridConduction(1.0), 0.783, 5e-4);
    // Far above the knee the soft term turns linear.
    const double far = 0.7 + 0.15 * 30.0;
    expectRelative(model.gridConduction(far), far - 30.0 * 0.0001 * 0.15 * 6800.0);
}

TEST(TubeStages, BuiltInPlateCurrentWindowAt410Volts)
{
    const TubeModel model = presetModel();
    EXPECT_EQ(model.plateCurrent(410.0, -36.5), 0.0) << "the exponent overflows";
    EXPECT_EQ(model.plateCurrent(410.0, -5.0), 0.0);
    EXPECT_LT(model.plateCurrent(410.0, -37.30), 1e-9);
    EXPECT_LT(model.plateCurrent(410.0, -50.0), 1e-9);
    // At 410 V the closed form conducts only in a narrow window of grid voltage. Below it the
    // current fades under 1e-9; above it the overflow yields zero, so a less negative grid does
    // not mean more current.
    for (const double grid : {-37.27, -37.0, -36.7, -36.61})
    {
        const double current = model.plateCurrent(410.0, grid);
        EXPECT_GE(current, 1e-9) << grid;
        // Infinity would satisfy the lower bound, so finiteness needs its own check.
        EXPECT_TRUE(std::isfinite(current));
    }
}

TEST(TubeStages, CurveTableLookup)
{
    TubeModel model;
    model.model = "curves";
    // Rows follow the grid axis and columns the plate axis, so plate 200 at grid -20 reads row 0,
    // column 1.
    model.curves = {{100, 200, 300}, {-20, 0}, {{1, 2, 3}, {10, 20, 30}}};
    ASSERT_TRUE(model.curves.isValid());
    EXPECT_DOUBLE_EQ(model.curves.lookup(200, -20), 2.0);
    EXPECT_NEAR(model.curves.lookup(150, -10), 0.25 * (1 + 2 + 10 + 20), 1e-9);
    EXPECT_NEAR(model.curves.lookup(50, -40), 1.0, 1e-9) << "clamped at the edges, no extrapolation";
    EXPECT_NEAR(model.curves.lookup(900, 40), 30.0, 1e-9);
    // The table holds milliamps and plateCurrent returns amps: 30 becomes 0.030.
    EXPECT_NEAR(model.plateCurrent(300, 0), 0.030, 1e-12);

    model.curves.Ia_mA[0][0] = -3.0;
    EXPECT_EQ(model.plateCurrent(100, -20), 0.0) << "never negative";

    // A single point leaves nothing to interpolate between, yet it is a valid table that answers 7
    // for other coordinates too.
    PlateCurves single{{250}, {-10}, {{7}}};
    EXPECT_TRUE(single.isValid());
    EXPECT_DOUBLE_EQ(single.lookup(400, 5), 7.0);
}

TEST(TubeStages, MalformedCurveTablesAreInvalid)
{
    const PlateCurves cases[] = {
        {{}, {-10}, {{}}},
        {{100, 200}, {-10, 0}, {{1, 2}}},         // one row too few
        {{100, 200}, {-10}, {{1, 2, 3}}},         // row too long
        {{100, 200}, {-10}, {{}}},                // empty row
        {{200, 100}, {-10}, {{1, 2}}},            // descending plate axis
        {{100, 200}, {0, -10}, {{1, 2}, {3, 4}}}, // descending grid axis
        {{100, 100}, {-10}, {{1, 2}}},            // repeated value
        {{100, std::numeric_limits<double>::quiet_NaN()}, {-10}, {{1, 2}}},
        {{100, 200}, {-std::numeric_limits<double>::infinity()}, {{1, 2}}},
    };
    for (const auto& curves : cases)
    {
        EXPECT_FALSE(curves.isValid());
        EXPECT_EQ(curves.lookup(150, -10), 0.0);
        TubeModel model = presetModel();
        model.model = "curves";
        model.curves = curves;
        const TubeModel koren = presetModel();
        // Grid -37 lies inside the closed form's conducting window, so its current is not zero and
        // differs from the 0 that the refused table's lookup returns.
        EXPECT_EQ(model.plateCurrent(410.0, -37.0), koren.plateCurrent(410.0, -37.0))
            << "falls back to the closed form";
    }
}

TEST(TubeStages, SupplyStaysWithinItsBounds)
{
    TubeModel model = presetModel();
    model.prepare(96000.0);
    PowerSupplyState supply = model.powerSupply;
    for (int i = 0; i < 20000; ++i)
        EXPECT_GE(powerSupplyStep(supply, model, 1e6, 1.0 / 96000.0), 0.5 * 410.0);
    // The huge load must bring the voltage exactly onto the floor of 205 V, not merely keep it
    // above.
    EXPECT_DOUBLE_EQ(supply.voltage, 0.5 * 410.0);
    // Start again from the prepared state, otherwise the second run would begin at the floor.
    supply = model.powerSupply;
    for (int i = 0; i < 20000; ++i)
        EXPECT_LE(powerSupplyStep(supply, model, -1e6, 1.0 / 96000.0), 1.05 * 410.0);
    EXPECT_DOUBLE_EQ(supply.voltage, 1.05 * 410.0);
    // At rest the supply sits at B+ plus its ripple.
    supply = model.powerSupply;
    const double v = powerSupplyStep(supply, model, 0.0, 1.0 / 96000.0);
    // The ripple is computed from the clock as it stands after the step, with an amplitude of 410
    // * 0.0085 = 3.485 V.
    EXPECT_NEAR(v, 410.0 + std::sin(supply.clock * supply.rippleOmega) * 410.0 * 0.0085, 1e-9);
}

TEST(TubeStages, TransformerRemovesDc)
{
    TubeModel model = presetModel();
    model.prepare(44100.0);
    TransformerState state = model.transformer[0];
    double out = 1.0;
    for (int i = 0; i < 44100 * 4; ++i)
        out = transformerStep(state, 0.5, model, 0.01);
    EXPECT_LT(std::fabs(out), 1e-6);
    // Guards against a stage that passes the DC check by returning silence: the jump from 0.5 to
    // -0.5 must show at the output.
    EXPECT_GT(std::fabs(transformerStep(state, -0.5, model, 0.01)), 0.01) << "a step still passes";
}

TEST(TubeStages, HarmonicShaperWithoutHarmonicsIsALimiter)
{
    for (const double x : {-3.0, -1.5, -0.2, 0.0, 0.7, 1.49, 2.0})
        EXPECT_DOUBLE_EQ(harmonicShaper(x, 0.0, 0.0), clampValue(x, -1.5, 1.5));
}

TEST(TubeStages, SpeakerLoadStaysNearUnity)
{
    TubeModel model;
    model.prepare(96000.0);
    SpeakerLoadState state = model.speakerLoad[0];
    double lowest = 2.0;
    double highest = 0.0;
    for (int i = 0; i < 96000; ++i)
    {
        // A 0.5 spike on every 97th sample adds abrupt jumps to the smooth sine.
        const double input = 0.8 * std::sin(i * 0.01) + ((i % 97) == 0 ? 0.5 : 0.0);
        const double factor = speakerLoadStep(state, model, input, 0.01);
        lowest = std::min(lowest, factor);
        highest = std::max(highest, factor);
    }
    // 1 + 0.12 * (0.52 * reactance + 0.16 + ...), reactance within -1..1.
    EXPECT_GE(lowest, 1.0 + 0.12 * (-0.52 + 0.16 - 0.08));
    // The two limits work out to 0.9472 and 1.0936.
    EXPECT_LE(highest, 1.0 + 0.12 * (0.52 + 0.16 + 0.1));
    EXPECT_GE(state.phase, 0.0);
    // The phase has to stay wrapped within one turn, 0 to 2 pi, however long the stage runs.
    EXPECT_LE(state.phase, 6.283185307179586);
}
} // namespace
