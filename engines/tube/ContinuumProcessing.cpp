/*
 * Runs the harmonic stage and the saturator for one channel and one sample with std::tanh, and
 * copies control state into the meters. Both audio functions call the inline steps of
 * ContinuumHarmonic.h in their default exact form and supply the tanh values those steps leave to
 * the caller. They write follower slots in Control, some of which writeMeters later reads, such as
 * 27 to 30, 64 and 65.
 */
#include "engines/tube/Continuum.h"
#include "engines/tube/ContinuumHarmonic.h"

#include <algorithm>
#include <cmath>

namespace lumentide::tube::continuum
{
namespace
{
// The tanh feedback solver of the harmonic stage.
float solve(const HarmonicSolves& settings, float a, float b, float c)
{
    // Fixed-point iteration seeded without feedback or gain. The number of passes is fixed and
    // there is no convergence test, so changing it changes the sound as well as the cost.
    float y = std::tanh(a + b);
    for (int i = 0; i < settings.iterations; ++i)
        y = std::tanh((a - settings.fb1 * y - c * settings.fb2 * y) * settings.gain + b);
    return y;
}
} // namespace

float harmonicStage(Control& k, const CoefficientBank& kb, const SampleFactors& f, float amt, float x, float lp,
                    float y, int channel)
{
    const HarmonicSolves solves = harmonicPrepare(k, kb, f, amt, x, lp, y, channel);
    std::array<float, 4> solved{};
    for (size_t i = 0; i < solved.size(); ++i)
        solved[i] = solve(solves, solves.a[i], solves.b[i], solves.c[i]);
    // Must come after harmonicPrepare for the same sample and channel, since it reuses the g
    // stored in solves.
    const HarmonicResult r = harmonicCombine(k, kb, f, solves, solved, lp, channel);
    return r.output(std::tanh(1.5f * r.Z));
}

float saturate(Control& k, const CoefficientBank& kb, float drv, float amt, float x, int channel)
{
    const SaturatorCurve curve = saturatorCurve(k, drv);
    return saturateFrom(k, kb, amt, x, channel, curve, std::tanh(curve.b * curve.c),
                        std::tanh((curve.b + x) * curve.c));
}

// Slots 10, 14, 18 and 19 are not written here and keep what the caller's meters held.
void writeMeters(TubeEngine::Meters& meters, const Control& k, const BlockMaxima& mx, int32_t qualityTier)
{
    auto& m = meters.values;
    m[0] = mx.inputLeft;
    m[1] = mx.inputRight;
    m[2] = mx.outputLeft;
    m[3] = mx.outputRight;
    const float activity = c01(0.3f * mx.composite + 0.2f * k[37] + 0.2f * k[10] + 0.3f * k[33]);
    m[4] = activity;
    m[5] = c01((k[29] + k[30]) / 2.0f);
    m[6] = c01(1.0f - k[50]);
    m[7] = activity;
    m[8] = c01(k[6]);
    m[9] = c01(k[4]);
    m[11] = static_cast<float>(qualityTier);
    m[12] = (mx.inputLeft > 1.0f || mx.inputRight > 1.0f) ? 1.0f : 0.0f;
    m[13] = (mx.outputLeft > 1.0f || mx.outputRight > 1.0f) ? 1.0f : 0.0f;
    m[15] = c01((k[27] + k[28]) / 2.0f);
    m[16] = c01((k[123] + k[124]) * 0.52f + k[130] * 0.3f + 0.18f * mx.drive);
    m[17] = c01(k[50]);
    m[20] = c01(k[93]);
    // Positive decibels of reduction: k[50] = 1 gives 0, 0.5 gives about 6.02. The floor of 1e-6
    // avoids the logarithm of zero and caps the reading at 120.
    m[21] = -20.0f * std::log10(std::max(1e-6f, k[50]));
    m[22] = 620.0f;
    m[23] = c01(mx.composite);
    m[24] = c01(k[7] * 0.008f + 0.992f);
    m[25] = c01(k[37]);
    m[26] = c01(k[8]);
    m[27] = c01(mx.recombination);
    m[28] = c01(mx.transient);
    m[29] = c01(k[5]);
    m[30] = c01(1.0f - k[9] * 0.76f);
    m[31] = c01(mx.body);
    m[32] = c01(mx.low);
    m[33] = c01(mx.presence);
    m[34] = c01(mx.drive);
    m[35] = c01(mx.driveRange / 1.2f);
    m[36] = c01(k[50]);
    m[37] = c01(k[52]);
    m[38] = c01(mx.hfAmount);
    m[39] = c01(mx.hfLimit);
    m[40] = c01(mx.gainTransient);
    m[41] = mx.lastDrive;
    m[42] = c01((k[48] + k[49]) / 2.0f);
    m[43] = c01((k[59] + k[60]) / 2.0f);
    m[44] = c01(k[61]);
    m[45] = c01(k[62]);
    m[46] = c01(k[63]);
    m[47] = c01(std::fabs(k[64]) + std::fabs(k[65]));
    m[48] = c01(k[66]);
    // Averages the eight slots 41 to 48, so they must be filled first. Slot 41 is stored
    // unclamped, hence the clamp on the mean.
    float sum = 0.0f;
    for (size_t i = 41; i <= 48; ++i)
        sum += m[i];
    m[49] = c01(sum / 8.0f);
    for (size_t i = 0; i <= 18; ++i)
        m[50 + i] = c01(k[67 + i]);
    m[69] = c01(k[87] * 0.48f + k[86] * 0.27f + k[88] * 0.25f);
    // k[93] lands in slot 74 here, the one restMeters presets to 0.72.
    for (size_t i = 0; i <= 5; ++i)
        m[70 + i] = c01(k[89 + i]);
    m[76] = c01(k[118]);
    // Maps -1..1 onto 0..1, so a control value of 0 reads as 0.5; slot 91 does the same.
    m[77] = c01(k[119] * 0.5f + 0.5f);
    for (size_t i = 0; i <= 12; ++i)
        m[78 + i] = c01(k[120 + i]);
    m[91] = c01(k[134] * 0.5f + 0.5f);
    for (size_t i = 0; i <= 12; ++i)
        m[92 + i] = c01(k[135 + i]);
    m[105] = k[154];
    for (size_t i = 0; i <= 5; ++i)
        m[106 + i] = c01(k[148 + i]);
    m[112] = k[154];
    for (size_t i = 0; i <= 3; ++i)
        m[113 + i] = c01(k[156 + i]);
    for (size_t i = 0; i <= 3; ++i)
        m[117 + i] = c01(k[177 + i]);
    m[121] = c01(k[183]);
    m[122] = c01(k[183]);
    for (size_t i = 0; i <= 13; ++i)
        m[123 + i] = c01(k[160 + i]);
    m[137] = k[174];
    m[138] = c01(k[175]);
}
} // namespace lumentide::tube::continuum
