/*
 * Prepares the tube model's coefficients and state for a circuit rate, and runs the slow loop that
 * adjusts its amounts to the programme. prepare() hands the amounts found in the model's fields to
 * the regulator as their base. Each frame then feeds the analyser, whose measures scale that base
 * in the regulator, and applySlowState() writes the results over the same fields. The loaded
 * amounts must therefore be back in those fields before prepare() is called again.
 */
#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeModelTables.h"
#include "engines/tube/DoublePair.h"
#include "engines/tube/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumentide::tube
{
namespace
{
constexpr double twoPi = 6.283185307179586;

double clamp01(double v) { return clampValue(v, 0.0, 1.0); }
} // namespace

void TubeModel::prepare(double rate)
{
    circuitRate = rate;
    // Fixed here for later plate solves, which read the stored choice instead of asking again.
    curveLaw = usesCurveTable();

    powerSupply.voltage = B_plus;
    powerSupply.averageCurrent = 0.0;
    powerSupply.clock = 0.0;
    powerSupply.capacitance = cap_uF * 1e-6;
    powerSupply.sagResistance = sag_res_ohm;
    // The time constant is R times C: 100 ohm and 50 uF give 0.005 s. The floor keeps it above
    // zero when either is zero.
    powerSupply.currentCoef = onePoleCoefficient(rate, std::max(1e-6, sag_res_ohm * powerSupply.capacitance));
    powerSupply.rippleOmega = twoPi * ripple_hz;

    transformer[0].prepare(*this, rate);
    transformer[1].prepare(*this, rate);

    // Decibels become a linear gain g, then a feedback share: 6 dB gives g = 1.995 and 0.995 /
    // 2.995 = 0.33. At 0 dB or below the share is 0, and 20 dB would give 0.82, so it stops at
    // 0.7.
    const double g = std::pow(10.0, global_db / 20.0);
    feedbackCoefficient = std::min(0.7, std::max(0.0, (g - 1.0) / (g + 1.0)));
    lastOutput = {0.0, 0.0};

    speakerLoad[0].prepare(*this, rate);
    speakerLoad[1].prepare(*this, rate);

    levelFast = levelMid = stereoSpread = levelSlow = 0.0;

    const double analyserRate = std::max(circuitRate, 8000.0);
    // The fresh object drops the old envelopes and measures. It replaces the coefficients too, so
    // they have to be set after it.
    analyser = ProgramAnalyser{};
    analyser.sampleRate = analyserRate;
    analyser.fastCoef = onePoleCoefficient(analyserRate, 0.002);
    analyser.mediumCoef = onePoleCoefficient(analyserRate, 0.025);
    analyser.slowCoef = onePoleCoefficient(analyserRate, 0.18);
    analyser.lowPassCoef = onePoleCoefficient(analyserRate, 0.02);
    analyser.bandCoef = onePoleCoefficient(analyserRate, 0.006);
    analyser.sideCoef = onePoleCoefficient(analyserRate, 0.03);

    slowUpdateCounter = 0;
    // With an interval of 1, frameLevels() steps the regulator on every frame. The regulator's
    // coefficients are computed for that pace, so a longer interval would stretch its time
    // constants.
    slowUpdateInterval = 1;

    // Index k means the same row of regulatedAmounts here, in the regulator's arrays and in
    // applyLiveValues(), so the table's order ties them together.
    std::array<double, regulatedAmountCount> amounts{};
    for (size_t k = 0; k < amounts.size(); ++k)
        amounts[k] = this->*regulatedAmounts[k].field;
    regulator.initialise(circuitRate, amounts);
}

namespace
{
// The comma fold expands to one assignment per table row.
template <size_t... K>
void applyLiveValues(TubeModel& model, std::index_sequence<K...>)
{
    ((model.*regulatedAmounts[K].field = model.regulator.live[K]), ...);
}
} // namespace

// Unrolled, so that every field is written at a constant offset.
void TubeModel::applySlowState() { applyLiveValues(*this, std::make_index_sequence<regulatedAmounts.size()>{}); }

void TransformerState::prepare(const TubeModel& model, double rate)
{
    // Both corners become one-pole decay factors, exp(-2 pi f / rate). The high-pass corner is at
    // least 5 Hz, and the low-pass corner stays under half the rate: at 48000 Hz it is held to
    // 21600 Hz.
    highPassCoef = std::exp(-twoPi * std::max(model.hpf_hz, 5.0) / rate);
    lowPassPole = std::exp(-twoPi * std::min(model.lpf_hz, 0.45 * rate) / rate);
    knee = model.sat_knee;
    softness = model.sat_soft;
    // A ratio below 1 counts as 1, so the division is defined and the result never exceeds 1.
    inverseTurns = 1.0 / std::max(model.turns_ratio, 1.0);
    memoryFollowCoef = onePoleCoefficient(rate, 0.004);
    memoryLevelCoef = onePoleCoefficient(rate, 0.007);
    phaseFollowCoef = onePoleCoefficient(rate, 0.0017);
    lifeLevelCoef = onePoleCoefficient(rate, 0.01);
    lifeSettleCoef = onePoleCoefficient(rate, 0.03);
    memoryFollow = memoryLevel = phaseFollow = lifeLevel = lifeSettle = 0.0;
}

void SpeakerLoadState::prepare(const TubeModel& model, double rate)
{
    sampleRate = rate;
    const double resonance = std::min(std::max(model.load_res_hz, 25.0), 180.0);
    // This is the share of the remaining distance covered per step, one minus the decay factor,
    // unlike the transformer's coefficients, which are the decay factors themselves.
    resonanceCoef = 1.0 - std::exp(-twoPi * resonance / rate);
    envelopeSlowCoef = onePoleCoefficient(rate, 0.11);
    // A tilt of 0 gives 1900 Hz and a tilt of 1 gives 6100 Hz; a tilt of 2 would reach 10300 Hz
    // and is held at 9000 Hz.
    const double tilt = std::min(std::max(4200.0 * model.load_hf_tilt + 1900.0, 1200.0), 9000.0);
    tiltCoef = 1.0 - std::exp(-twoPi * tilt / rate);
    deviationSlowCoef = onePoleCoefficient(rate, 0.02);
    reactanceCoef = onePoleCoefficient(rate, 0.03);
    envelope = envelopeSlow = deviation = deviationSlow = reactance = slope = previousInput = phase = coupling = 0.0;
}

// Turns the table's rows into columns, so that regulate() can load the same property of
// neighbouring amounts in one go. The time constants must be in place before initialise() reads
// them.
SlowRegulator::SlowRegulator()
{
    for (size_t k = 0; k < timeConstant.size(); ++k)
    {
        const RegulatedAmount& row = regulatedAmounts[k];
        timeConstant[k] = row.seconds;
        columns.cap[k] = row.cap;
        columns.lo[k] = row.lo;
        columns.hi[k] = row.hi;
        columns.transient[k] = row.transient;
        columns.level[k] = row.level;
        columns.low[k] = row.low;
        columns.sustain[k] = row.sustain;
        columns.balancePositive[k] = row.balancePositive;
        columns.balanceNegative[k] = row.balanceNegative;
    }
}

void SlowRegulator::initialise(double rate, const std::array<double, regulatedAmountCount>& amounts)
{
    sampleRate = std::max(rate, 8000.0);
    for (size_t k = 0; k < amounts.size(); ++k)
    {
        // The base is kept within 0 and the row's cap. The live value starts on it, so the
        // follower begins at rest rather than gliding up from zero.
        base[k] = std::min(regulatedAmounts[k].cap, std::max(0.0, amounts[k]));
        live[k] = base[k];
        coefficient[k] = onePoleCoefficient(sampleRate, std::max(timeConstant[k], 0.0001));
    }
}

namespace
{
// One amount (T = double), or two or more neighbouring amounts (DoublePair, DoubleLanes), of the
// regulator's step.
template <typename T>
__attribute__((always_inline)) inline void regulate(SlowRegulator& r, size_t k, const T& p, const T& q,
                                                    const T& lowMeasure, const T& s, const T& bp, const T& bn)
{
    const SlowRegulator::Columns& c = r.columns;
    // With all measures at 0 the factor is 1 and the target is the base itself, within its limits.
    // A transient weight of 0.5 at p = 0.4, with nothing else contributing, gives 1.2.
    const T factor = T(1.0) + loadAt<T>(c.transient, k) * p + loadAt<T>(c.level, k) * q
                     + loadAt<T>(c.low, k) * lowMeasure + loadAt<T>(c.sustain, k) * s
                     + loadAt<T>(c.balancePositive, k) * bp + loadAt<T>(c.balanceNegative, k) * bn;
    const T target = minOf(loadAt<T>(c.hi, k), maxOf(loadAt<T>(c.lo, k), loadAt<T>(r.base, k) * factor));
    const T live = loadAt<T>(r.live, k);
    // Moves a fraction of the way to the target: from 0.1 towards 0.12 with a coefficient of 0.25
    // gives 0.105. The cap is applied afterwards, so it holds even where hi lies above it.
    T v = live + (target - live) * loadAt<T>(r.coefficient, k);
    v = minOf(loadAt<T>(c.cap, k), maxOf(T(0.0), v));
    storeAt(r.live, k, flushDenormal(v));
}
} // namespace

namespace
{
// All 41 amounts: Lanes at a time in the wide forms (four in AVX2's registers, eight in AVX-512's),
// then two at a time as the baseline runs them all.
template <size_t Lanes>
__attribute__((always_inline)) inline void regulateAll(SlowRegulator& r, const ProgramAnalyser& analyser)
{
    const double p = clampValue(analyser.transientMeasure, 0.0, 1.0);
    const double q = clampValue(analyser.levelMeasure, 0.0, 1.0);
    const double lowMeasure = clampValue(analyser.lowMeasure, 0.0, 1.0);
    const double s = clampValue(analyser.sustainMeasure, 0.0, 1.0);
    const double b = clampValue(analyser.balanceMeasure, -1.0, 1.0);
    // The signed balance is split so that each direction has its own weight: -0.3 gives bp = 0 and
    // bn = 0.3.
    const double bp = std::max(b, 0.0);
    const double bn = std::max(-b, 0.0);
    size_t k = 0;
#if defined(__GNUC__)
    if constexpr (Lanes > 0)
    {
        using Wide = DoubleLanes<Lanes>;
        const Wide pw(p), qw(q), rw(lowMeasure), sw(s), bpw(bp), bnw(bn);
        // The test adds to k instead of subtracting from the unsigned size, which could wrap. With
        // 41 amounts, both wide forms cover indices 0 to 39 and leave the last one to the scalar
        // loop.
        for (; k + Lanes - 1 < r.live.size(); k += Lanes)
            regulate<Wide>(r, k, pw, qw, rw, sw, bpw, bnw);
    }
#endif
    for (; k + 1 < r.live.size(); k += 2)
        regulate<DoublePair>(r, k, p, q, lowMeasure, s, bp, bn);
    for (; k < r.live.size(); ++k)
        regulate<double>(r, k, p, q, lowMeasure, s, bp, bn);
}

#ifdef LUMENTIDE_AVX2_ONLY
LUMENTIDE_AVX2_ONLY void regulateWide(SlowRegulator& r, const ProgramAnalyser& analyser)
{
    regulateAll<4>(r, analyser);
}

LUMENTIDE_AVX512_ONLY void regulateExtended(SlowRegulator& r, const ProgramAnalyser& analyser)
{
    regulateAll<8>(r, analyser);
}
#endif
} // namespace

// Tries the widest form first. Each branch returns, since falling through would step the followers
// twice in one update.
void SlowRegulator::update(const ProgramAnalyser& analyser)
{
#ifdef LUMENTIDE_AVX2_ONLY
    if (extendedVectorsAvailable())
    {
        regulateExtended(*this, analyser);
        return;
    }
    if (wideVectorsAvailable())
    {
        regulateWide(*this, analyser);
        return;
    }
#endif
    regulateAll<0>(*this, analyser);
}

// Like every follower of the engines, the analyser stores magnitudes below 1e-30 as 0.
void ProgramAnalyser::update(double left, double right)
{
    const double mid = (left + right) * 0.5;
    const double side = (left - right) * 0.5;
    const double a = std::fabs(mid);

    fastEnvelope = flushDenormal(fastEnvelope + (a - fastEnvelope) * fastCoef);
    mediumEnvelope = flushDenormal(mediumEnvelope + (a - mediumEnvelope) * mediumCoef);
    slowEnvelope = flushDenormal(slowEnvelope + (a - slowEnvelope) * slowCoef);

    midLowPass = flushDenormal(midLowPass + (mid - midLowPass) * lowPassCoef);
    // What the low-pass leaves behind. Smoothing this signed remainder into bandResidue keeps the
    // band between the two filters.
    const double h = mid - midLowPass;
    bandResidue = flushDenormal(bandResidue + (h - bandResidue) * bandCoef);
    sideEnvelope = flushDenormal(sideEnvelope + (std::fabs(side) - sideEnvelope) * sideCoef);

    // Weighs the jump since the last frame, the fast envelope's lead over the medium one, and the
    // quickest part of the signal. The low and sustain targets below subtract the updated
    // transient measure, so this step comes first.
    double t = 0.8 * std::fabs(mid - previousMid) + 0.15 * std::max(fastEnvelope - mediumEnvelope, 0.0)
               + 0.05 * std::fabs(h - bandResidue);
    transientMeasure = flushDenormal(transientMeasure + (clamp01(t) - transientMeasure) * fastCoef);

    // The weights add up to 1, so a steady mid magnitude of 0.5 settles at a level of 0.5.
    t = 0.38 * slowEnvelope + 0.62 * mediumEnvelope;
    levelMeasure = flushDenormal(levelMeasure + (clamp01(t) - levelMeasure) * mediumCoef);

    t = 1.8 * std::fabs(midLowPass) + 0.35 * slowEnvelope - 0.1 * transientMeasure;
    lowMeasure = flushDenormal(lowMeasure + (clamp01(t) - lowMeasure) * mediumCoef);

    t = 0.18 * std::max(mediumEnvelope - transientMeasure, 0.0) + 0.68 * slowEnvelope
        + 0.14 * std::max(sideEnvelope - 0.5 * fastEnvelope, 0.0);
    sustainMeasure = flushDenormal(sustainMeasure + (clamp01(t) - sustainMeasure) * slowCoef);

    // Positive when the band outweighs the lows: 0.4 against 0.2 gives 2.4 * (0.4 - 0.15) = 0.6.
    t = 2.4 * (std::fabs(bandResidue) - 0.75 * std::fabs(midLowPass));
    balanceMeasure = flushDenormal(balanceMeasure + (clampValue(t, -1.0, 1.0) - balanceMeasure) * mediumCoef);

    // Stored last, because the transient target above needs the preceding frame's value.
    previousMid = mid;
}
} // namespace lumentide::tube
