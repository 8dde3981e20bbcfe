/*
 * Computes the per-sample arithmetic of a valve stage model: static valve laws, the loudspeaker
 * load, the supply voltage and the transformer. The static laws depend only on their arguments and
 * the model's parameters. The step functions instead advance a state record owned by the caller,
 * so each expects one call per sample, in sample order, with the record's coefficients already
 * set. Plate current comes from a bilinear table or a closed formula. The speaker load is written
 * once as a template and runs on one channel or on two side by side.
 */
#include "engines/tube/TubeModel.h"
#include "engines/tube/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace lumentide::tube
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// The index of the first axis value above v, found by bisection.
size_t upperIndex(const std::vector<double>& axis, double v)
{
    // The axis must be ascending. The result is 0 below the first value and axis.size() at or
    // above the last, so callers clamp v and the index.
    return static_cast<size_t>(std::upper_bound(axis.begin(), axis.end(), v) - axis.begin());
}

// Moves state by the given fraction of its distance to target: 0 holds it, 1 jumps. From 0 towards
// 1 with 0.25 it goes 0.25, then 0.4375.
void follow(double& state, double target, double coefficient)
{
    state = flushDenormal(state + (target - state) * coefficient);
}

bool strictlyAscendingFinite(const std::vector<double>& axis)
{
    for (size_t i = 0; i < axis.size(); ++i)
    {
        if (!std::isfinite(axis[i]))
            return false;
        // Written as a negated comparison so that equal neighbours fail too; the table lookup
        // divides by these differences.
        if (i > 0 && !(axis[i] > axis[i - 1]))
            return false;
    }
    return true;
}
} // namespace

// Per-sample smoothing fraction for a time constant in seconds, between 0 and 1. The floors on
// both arguments keep the divisions finite.
double onePoleCoefficient(double sampleRate, double seconds)
{
    const double x = (1.0 / std::max(sampleRate, 1.0)) / std::max(seconds, 1e-9);
    // For small x, 1 - exp(-x) loses digits to cancellation, so two series terms replace it, with
    // an error of about x^3 / 6, below 2e-7 here. At 48000 Hz and 0.01 s, x is 0.002083 and the
    // result 0.002081.
    if (x < 0.01)
        return x * (1.0 - x / 2.0);
    return 1.0 - std::exp(-x);
}

double harmonicShaper(double x, double h2, double h3)
{
    // Both sines vanish at whole x, so -1, 0 and 1 pass through unchanged apart from rounding, and
    // h2 and h3 bend only what lies between.
    const double y = x + h2 * std::sin(twoPi * x) + h3 * std::sin(3.0 * 3.141592653589793 * x);
    return clampValue(y, -1.5, 1.5);
}

bool PlateCurves::isValid() const
{
    // Empty axes are refused here because the ascending check accepts them, while the lookup reads
    // front() and back(). Rows follow Vg and columns follow Va.
    if (Va.empty() || Vg.empty() || Ia_mA.size() != Vg.size())
        return false;
    for (const auto& row : Ia_mA)
        if (row.size() != Va.size())
            return false;
    return strictlyAscendingFinite(Va) && strictlyAscendingFinite(Vg);
}

double PlateCurves::lookup(double plateVolts, double gridVolts) const
{
    return isValid() ? lookupValid(plateVolts, gridVolts) : 0.0;
}

// Bilinear interpolation, held at the table's edges. It checks nothing itself: the table must have
// passed isValid().
double PlateCurves::lookupValid(double plateVolts, double gridVolts) const
{
    const double v = std::min(std::max(plateVolts, Va.front()), Va.back());
    const double g = std::min(std::max(gridVolts, Vg.front()), Vg.back());

    // After clamping, v is at least the first value, so i is at least 1 and lo cannot wrap. On the
    // axis 0, 100, 200, v = 150 gives lo 1, hi 2 and ta 0.5. At the last value lo equals hi, and
    // the 1e-12 turns 0 / 0 into 0.
    const size_t i = upperIndex(Va, v);
    const size_t lo = i - 1;
    const size_t hi = std::min(i, Va.size() - 1);
    const double ta = (v - Va[lo]) / (Va[hi] - Va[lo] + 1e-12);

    const size_t j = upperIndex(Vg, g);
    const size_t jlo = j - 1;
    const size_t jhi = std::min(j, Vg.size() - 1);
    const double tg = (g - Vg[jlo]) / (Vg[jhi] - Vg[jlo] + 1e-12);

    const auto& r0 = Ia_mA[jlo];
    const auto& r1 = Ia_mA[jhi];
    return (ta * r0[hi] + (1.0 - ta) * r0[lo]) * (1.0 - tg) + (ta * r1[hi] + (1.0 - ta) * r1[lo]) * tg;
}

// Compares a string and walks both axes, so a caller in a loop can ask once and pass the answer to
// the three-argument plateCurrent.
bool TubeModel::usesCurveTable() const { return model == "curves" && curves.isValid(); }

double TubeModel::plateCurrent(double plateVolts, double gridVolts) const
{
    return plateCurrent(plateVolts, gridVolts, usesCurveTable());
}

double TubeModel::plateCurrent(double plateVolts, double gridVolts, bool useCurves) const
{
    // The table is in milliamperes, hence the 0.001. useCurves may be true only for a valid table,
    // since lookupValid does not check.
    if (useCurves)
        return std::max(curves.lookupValid(plateVolts, gridVolts), 0.0) * 0.001;
    // The plate voltage counts for 1 / mu of the grid voltage: 250 V with mu 100 and a grid at
    // -1.5 V gives z = 1.
    const double z = plateVolts / (mu + 1e-9) + gridVolts;
    const double u = Kg1 * z;
    // Above 710 the exponential overflows, and with a positive exponent so do the logarithm and the
    // power: the law is not finite and gives 0, as below, without the three library calls.
    if (u > 710.0 && Ex > 0.0)
        return 0.0;
    const double current = Kp * std::pow(std::log(1.0 + std::exp(u)), Ex);
    if (!std::isfinite(current))
        return 0.0;
    return std::max(current, 0.0);
}

double TubeModel::gridConduction(double gridVolts) const
{
    if (gridVolts <= grid_cond_threshold_v)
        return gridVolts;
    // Above the threshold a softplus, scaled by the knee width, sets how much voltage is lost
    // across the driver resistance. Beyond 20 knees the logarithm differs from c by about 2e-9, so
    // c is used directly, which also keeps exp from overflowing; the loss then grows in proportion
    // to the excess over the threshold.
    const double k = std::max(grid_cond_knee_v, 1e-6);
    const double c = (gridVolts - grid_cond_threshold_v) / k;
    const double s = c > 20.0 ? c : std::log(1.0 + std::exp(c));
    return gridVolts - s * grid_cond_gain * k * driver_r_ohm;
}

namespace
{
// The loudspeaker load's running values for one channel (T = double) or both (T = DoublePair, left
// and right in the two lanes), read from the channels' records and written back.
template <typename T>
struct SpeakerLoadLanes
{
    T envelope, envelopeSlow, deviation, deviationSlow, reactance, slope, previousInput, phase, coupling;
    T resonanceCoef, envelopeSlowCoef, tiltCoef, deviationSlowCoef, reactanceCoef, sampleRate;
};

// The one field list behind all four load and store helpers. A member added to SpeakerLoadLanes
// must be added here too, or it is used uninitialised and never written back. The last entry has
// no semicolon because the place of use supplies it.
#define LUMENTIDE_SPEAKER_LOAD_FIELDS(X)                                                                               \
    X(envelope);                                                                                                       \
    X(envelopeSlow);                                                                                                   \
    X(deviation);                                                                                                      \
    X(deviationSlow);                                                                                                  \
    X(reactance);                                                                                                      \
    X(slope);                                                                                                          \
    X(previousInput);                                                                                                  \
    X(phase);                                                                                                          \
    X(coupling);                                                                                                       \
    X(resonanceCoef);                                                                                                  \
    X(envelopeSlowCoef);                                                                                               \
    X(tiltCoef);                                                                                                       \
    X(deviationSlowCoef);                                                                                              \
    X(reactanceCoef);                                                                                                  \
    X(sampleRate)

__attribute__((always_inline)) inline SpeakerLoadLanes<double> lanesOf(const SpeakerLoadState& state)
{
    SpeakerLoadLanes<double> l;
#define LUMENTIDE_READ(field) l.field = state.field
    LUMENTIDE_SPEAKER_LOAD_FIELDS(LUMENTIDE_READ);
#undef LUMENTIDE_READ
    return l;
}

__attribute__((always_inline)) inline void storeLanes(const SpeakerLoadLanes<double>& l, SpeakerLoadState& state)
{
#define LUMENTIDE_WRITE(field) state.field = l.field
    LUMENTIDE_SPEAKER_LOAD_FIELDS(LUMENTIDE_WRITE);
#undef LUMENTIDE_WRITE
}

__attribute__((always_inline)) inline SpeakerLoadLanes<DoublePair>
lanesOf(const std::array<SpeakerLoadState, 2>& states)
{
    SpeakerLoadLanes<DoublePair> l;
#define LUMENTIDE_READ(field) l.field = DoublePair(states[0].field, states[1].field)
    LUMENTIDE_SPEAKER_LOAD_FIELDS(LUMENTIDE_READ);
#undef LUMENTIDE_READ
    return l;
}

__attribute__((always_inline)) inline void storeLanes(const SpeakerLoadLanes<DoublePair>& l,
                                                      std::array<SpeakerLoadState, 2>& states)
{
// The comma expression keeps both assignments in one statement, as the field list expects.
#define LUMENTIDE_WRITE(field) (states[0].field = l.field.left(), states[1].field = l.field.right())
    LUMENTIDE_SPEAKER_LOAD_FIELDS(LUMENTIDE_WRITE);
#undef LUMENTIDE_WRITE
}
#undef LUMENTIDE_SPEAKER_LOAD_FIELDS

double sineOf(double phase) { return std::sin(phase); }

// The channels' phases advance alike from the same start, so one sine usually serves both.
DoublePair sineOf(DoublePair phase)
{
    const double left = std::sin(phase.left());
    return DoublePair(left, phase.right() == phase.left() ? left : std::sin(phase.right()));
}

// T is deduced from all three arguments, so constants must be wrapped as T(0.22) for the pair form
// to compile.
template <typename T>
__attribute__((always_inline)) inline void followLane(T& state, T target, T coefficient)
{
    state = flushDenormal(state + (target - state) * coefficient);
}

template <typename T>
__attribute__((always_inline)) inline T clampLane(T value, double low, double high)
{
    if constexpr (std::is_same_v<T, double>)
        return clampValue(value, low, high);
    else
        return minOf(maxOf(value, T(low)), T(high));
}

// Advances the load by one sample and returns a factor around 1. It is forced inline, like its
// helpers, so that it is compiled for the instruction set of each clone of the calling step
// function.
template <typename T>
__attribute__((always_inline)) inline T speakerLoadLanes(SpeakerLoadLanes<T>& s, const TubeModel& model, T input,
                                                         double coupling)
{
    // The order matters: each slower follower takes the value just updated above it, and the slope
    // needs the old previousInput before it is overwritten.
    followLane(s.envelope, magnitudeOf(input), s.resonanceCoef);
    followLane(s.envelopeSlow, s.envelope, s.envelopeSlowCoef);
    followLane(s.deviation, magnitudeOf(input - s.envelope), s.tiltCoef);
    followLane(s.deviationSlow, s.deviation, s.deviationSlowCoef);
    followLane(s.slope, input - s.previousInput, T(0.22));
    s.previousInput = input;

    const double q = clampValue(model.load_q, 0.35, 1.6);
    const double f = clampValue(model.load_res_hz, 25.0, 180.0);
    // One subtraction suffices to wrap as long as the sample rate exceeds f, which is at most 180
    // Hz. At 80 Hz and 48000 Hz the phase advances 0.0105 a sample and wraps after about 600.
    s.phase = s.phase + T(twoPi * f) / s.sampleRate;
    // phase > 2 pi ? phase - 2 pi : phase, lane by lane.
    s.phase = selectGreater(s.phase, T(twoPi), s.phase - T(twoPi), s.phase);

    const T body = clampLane((s.envelopeSlow - T(0.55) * s.deviationSlow) * T(0.22 * q + 0.85), -1.0, 1.0);
    const T tilt =
        clampLane((T(0.7) * magnitudeOf(s.slope) + s.deviationSlow) * T(0.7 * model.load_hf_tilt + 0.7), 0.0, 1.0);
    // The target takes the raw coupling at once, whereas the returned factor uses the smoothed
    // s.coupling.
    const T target =
        clampLane(sineOf(s.phase) * body * T(0.08 * q + 0.1) + body + T(0.28) * tilt + T(0.22 * coupling), -1.0, 1.0);
    followLane(s.coupling, T(coupling), T(0.08));
    followLane(s.reactance, target, s.reactanceCoef);
    // With load_reactive_amt at 0 the factor is 1, though the state still advances. At the 0.5
    // limit, with reactance 1 and no coupling or tilt, it is 1 + 0.5 * 0.68 = 1.34.
    return T(1.0)
           + T(clampValue(model.load_reactive_amt, 0.0, 0.5))
                 * (T(0.52) * s.reactance + T(0.16) + T(0.1) * s.coupling - T(0.08) * tilt);
}
} // namespace

LUMENTIDE_WIDE_VECTORS double speakerLoadStep(SpeakerLoadState& state, const TubeModel& model, double input,
                                              double coupling)
{
    SpeakerLoadLanes<double> lanes = lanesOf(state);
    const double factor = speakerLoadLanes(lanes, model, input, coupling);
    storeLanes(lanes, state);
    return factor;
}

// Runs the same template as the single-channel form, with channel 0 in the left lane and channel 1
// in the right; both share the model and the coupling.
LUMENTIDE_EXTENDED_VECTORS DoublePair speakerLoadStep(std::array<SpeakerLoadState, 2>& states, const TubeModel& model,
                                                      DoublePair input, double coupling)
{
    SpeakerLoadLanes<DoublePair> lanes = lanesOf(states);
    const DoublePair factor = speakerLoadLanes(lanes, model, input, coupling);
    storeLanes(lanes, states);
    return factor;
}

double powerSupplyStep(PowerSupplyState& state, const TubeModel& model, double plateCurrent, double stepSeconds)
{
    state.clock += stepSeconds;
    // The supply sags with the smoothed current, not the instantaneous one. With B_plus 300, an
    // average of 0.05 and a resistance of 1000, the voltage is 250 before ripple, within limits of
    // 150 and 315.
    state.averageCurrent = (1.0 - state.currentCoef) * state.averageCurrent + state.currentCoef * plateCurrent;
    double v = model.B_plus - state.averageCurrent * state.sagResistance
               + std::sin(state.clock * state.rippleOmega) * model.B_plus * model.ripple_level;
    v = std::min(std::max(v, 0.5 * model.B_plus), 1.05 * model.B_plus);
    state.voltage = v;
    return v;
}

double transformerStep(TransformerState& state, double input, const TubeModel& model, double magneticMemory)
{
    // High-pass step: a constant input decays by highPassCoef each call. It needs the previous
    // input and output, so both are replaced only afterwards.
    const double h = (input + state.highPassOut - state.previousInput) * state.highPassCoef;
    state.previousInput = input;
    state.highPassOut = h;

    state.lowPassOut = flushDenormal(state.lowPassOut + (1.0 - state.lowPassPole) * (h - state.lowPassOut));
    double g = state.lowPassOut;

    double knee = state.knee;
    double soft = state.softness;
    const double m = magneticMemory;
    if (m > 0.0)
    {
        follow(state.memoryFollow, g, state.memoryFollowCoef);
        follow(state.memoryLevel, std::fabs(g), state.memoryLevelCoef);
        const double r = clampValue(state.memoryLevel, 0.0, 1.5);
        // Adds a share of the slow follower, then closes 2 percent of the remaining gap to it at m
        // = 1.
        g = g + 0.1 * m * state.memoryFollow;
        g = g - (g - state.memoryFollow) * 0.02 * m;
        // With m = 1 and r at its limit of 1.5 the knee drops by 6.75 percent; the 0.78 floor only
        // matters for m above about 3.2.
        knee = std::max(knee * (1.0 - 0.045 * m * r), 0.78 * knee);
        soft = soft * (1.0 + 0.02 * m * r);
    }
    else
    {
        // Clearing the followers makes the memory start from zero when it is next turned on.
        state.memoryFollow = 0.0;
        state.memoryLevel = 0.0;
    }

    const double life = clampValue(model.xfmr_life_amt, 0.0, 0.4);
    const double phase = clampValue(model.xfmr_phase_amt, 0.0, 0.3);
    const double bloom = clampValue(model.xfmr_bloom_amt, 0.0, 0.3);

    // These followers run even when life is 0. Every use of them below is multiplied by life, so
    // at 0 they leave the output alone but stay current.
    follow(state.phaseFollow, g, state.phaseFollowCoef);
    follow(state.lifeLevel, std::fabs(g), state.lifeLevelCoef);
    follow(state.lifeSettle, state.lifeLevel, state.lifeSettleCoef);

    soft = soft * (1.0 + (0.6 * bloom + 0.4 * phase) * 0.03 * life * state.lifeLevel);
    g = g + 0.05 * phase * (g - state.phaseFollow) * life;
    knee = knee * (1.0 - 0.028 * life * state.lifeSettle);
    // Bounds the memory and life reductions together, measured against the configured knee.
    const double e = std::max(knee, 0.76 * state.knee);

    // The sign makes the bloom offset push away from zero equally for both polarities.
    const double s = g >= 0.0 ? 1.0 : -1.0;
    const double y = std::tanh((0.04 * bloom * life * state.lifeSettle * s + g) / (e + 1e-9) * soft);
    // Dividing by tanh(soft) maps g = e back to e when there is no bloom offset, so soft must not
    // be 0. With e = 1 and soft = 1, large inputs level off at 1.313 before the turns ratio.
    return y / std::tanh(soft) * e * state.inverseTurns;
}
} // namespace lumentide::tube
