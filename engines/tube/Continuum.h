#pragma once

#include "engines/SoftLimiter.h"

#include "engines/ListeningModeEngines.h"
#include "engines/tube/TubeRatePlan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include "engines/tube/ScalarLane.h"
#endif

// The Continuum processing that surrounds the valve circuit in the TUBE mode: a network of about
// 180 slowly moving control values (single precision) steered by the programme.
namespace lumentide::tube::continuum
{
inline constexpr size_t controlCount = 184;

// Clamp as the network writes it: a value that is not a number yields the upper bound.
inline float clampf(float v, float lo, float hi)
{
#if defined(__SSE2__) || defined(_M_X64)
    // std::max(v, lo) is (v < lo) ? lo : v, which maxss(lo, v) computes; std::min(hi, m) is
    // (m < hi) ? m : hi, which minss(m, hi) computes. The compiler would branch on each.
    const __m128 atLeast = _mm_max_ss(tube::lowLane(lo), tube::lowLane(v));
    return _mm_cvtss_f32(_mm_min_ss(atLeast, tube::lowLane(hi)));
#else
    return std::min(hi, std::max(v, lo));
#endif
}

inline float c01(float v) { return clampf(v, 0.0f, 1.0f); }

// a > b ? x : y. GCC selects without a branch here (one blend where the caller is compiled for AVX,
// masks otherwise): the comparisons of attack and release followers change with the programme and
// would defeat branch prediction.
inline float selectGreater(float a, float b, float x, float y) { return a > b ? x : y; }

// One step of a one-pole follower, s += (target - s) k. Magnitudes below 1e-30 are stored as 0, so a
// long silence leaves exact zeros behind instead of subnormal values that would slow the audio
// thread down.
// followStep, returning the value as computed: a reader in the same sample need not wait for the
// flush (a magnitude below 1e-30 reaches no output), and the state keeps the flushed value.
inline float followStepAhead(float& s, float target, float k)
{
    const float next = s + (target - s) * k;
#if defined(__SSE2__) || defined(_M_X64)
    // As a mask: the compiler would branch, and this runs some 150 times a sample.
    const __m128 v = tube::lowLane(next);
    const __m128 tiny = _mm_cmplt_ss(_mm_andnot_ps(tube::lowLane(-0.0f), v), tube::lowLane(1e-30f));
    s = _mm_cvtss_f32(_mm_andnot_ps(tiny, v));
#else
    s = std::fabs(next) < 1e-30f ? 0.0f : next;
#endif
    return next;
}

inline void followStep(float& s, float target, float k) { followStepAhead(s, target, k); }

// The slow oscillator (one cycle in 173 s at any rate) and its 14 s smoother. A sample's step of
// either is below a float's resolution at high rates (and a sizeable share of one at 44.1 kHz), so
// both advance in double; the network reads them rounded into their control values.
struct SlowOscillator
{
    double phase = 0.0; // radians, within one turn
    double smoothed = 0.0;

    // One sample's phase step; a turn is taken off past 2 pi.
    void advance(double step)
    {
        constexpr double turn = 6.283185307179586;
        phase += step;
        if (phase > turn)
            phase -= turn;
    }
    void follow(double target, double k) { smoothed += (target - smoothed) * k; }
};

struct Control : std::array<float, controlCount>
{
    SlowOscillator slow;
};

// Indices of the control values that other parts name.
namespace index
{
inline constexpr size_t solverDepth = 154;
inline constexpr size_t variationBias = 172;
inline constexpr size_t oscillatorSmoothed = 173;
inline constexpr size_t variationOffset = 174;
inline constexpr size_t oscillatorPhase = 176;
} // namespace index

// The rate-dependent coefficients of one block: k(tau) = 1 - exp(-1 / max(tau fs, 1)) for every time
// constant the network uses and w(f) = 1 - exp(-2 pi f / fs) for its corner frequencies.
inline constexpr std::array<double, 91> timeConstants{
    0.00055, 0.0014, 0.0015, 0.0018, 0.0022, 0.0025, 0.0035, 0.0038, 0.004, 0.0045, 0.006, 0.0065, 0.008,
    0.009,   0.01,   0.012,  0.015,  0.018,  0.02,   0.022,  0.024,  0.026, 0.028,  0.03,  0.032,  0.036,
    0.038,   0.04,   0.042,  0.045,  0.055,  0.06,   0.07,   0.075,  0.08,  0.085,  0.09,  0.095,  0.11,
    0.12,    0.14,   0.16,   0.18,   0.19,   0.21,   0.23,   0.24,   0.25,  0.26,   0.28,  0.3,    0.31,
    0.32,    0.33,   0.34,   0.36,   0.38,   0.41,   0.42,   0.48,   0.52,  0.54,   0.56,  0.62,   0.65,
    0.68,    0.72,   0.76,   0.78,   0.85,   0.88,   0.92,   0.94,   1.1,   1.15,   1.25,  1.6,    1.8,
    1.85,    2.4,    2.6,    3.8,    4.0,    5.8,    6.0,    7.0,    8.0,   13.0,   14.0,  18.0,   28.0};
// The band analysis loads its two sets of four corners whole: 70 Hz to 1.5 kHz and 520 Hz to 9.5 kHz.
inline constexpr std::array<double, 10> cornerFrequencies{70, 180, 520, 1500, 4200, 9500, 115, 2700, 5000, 8500};

template <size_t N>
consteval size_t indexOf(const std::array<double, N>& list, double value)
{
    for (size_t i = 0; i < N; ++i)
        if (list[i] == value)
            return i;
    throw "not in the coefficient bank";
}

// k(tau) = 1 - exp(-1 / max(tau fs, 1)) in single precision.
float timeCoefficient(float tau, float fs);

// f(x) with its last argument and value remembered: control values stand still for stretches (at
// high rates the slow oscillator's phase, rounded to float, moves only every few samples), and a
// library call costs more than the rest of its follower's work.
// F is a template argument so that the call is a direct one, not one through a stored pointer.
template <float (*F)(float)>
struct Remembered
{
    float lastArgument = std::numeric_limits<float>::quiet_NaN();
    float lastValue = std::numeric_limits<float>::quiet_NaN();

    float operator()(float x)
    {
        // Equal arguments give equal values (-0 and +0 compare equal: the network does not tell
        // their sines or powers apart).
        if (x != lastArgument)
        {
            lastArgument = x;
            lastValue = F(x);
        }
        return lastValue;
    }
};

struct CoefficientBank
{
    std::array<float, timeConstants.size()> time{};
    std::array<float, cornerFrequencies.size()> corner{};
    float fs = 48000.0f;
    double phaseStep = 0.0;     // of the slow oscillator, one cycle in 173 s
    double slowSmoothing = 0.0; // k(14 s) of the oscillator's smoother
    float samplePeriod = 0.0f;  // in seconds, for the solver depth's hold times
    float depthCap = 16.0f;     // the solver depth the rate allows
    double computedRate = std::numeric_limits<double>::quiet_NaN();
    mutable float lastTau = -1.0f;
    mutable float lastCoefficient = 0.0f;
    static float sine(float phase) { return std::sin(phase); }
    static float power(float body) { return std::pow(body, 1.18f); }
    mutable Remembered<sine> phaseSine;
    mutable Remembered<power> bodyPower;

    void compute(double sampleRate);

    // k(tau) for a time constant that varies from sample to sample; the last one is remembered,
    // since it often repeats once the values behind it have settled.
    float variable(float tau) const
    {
        if (tau != lastTau)
        {
            lastTau = tau;
            lastCoefficient = timeCoefficient(tau, fs);
        }
        return lastCoefficient;
    }

    // k(tau) of a listed time constant; an unlisted one does not compile.
    template <double Tau>
    float k() const
    {
        constexpr size_t i = indexOf(timeConstants, Tau);
        return time[i];
    }
    template <double Hz>
    float w() const
    {
        constexpr size_t i = indexOf(cornerFrequencies, Hz);
        return corner[i];
    }
};

// One sample's inputs to the control network.
struct SampleInput
{
    float rawLeft, rawRight; // before the input gain
    float xL, xR;            // after it
    float amt;               // the shaped amount
};

// Per-sample factors the processing reads after the network ran.
struct SampleFactors
{
    float dens, env, trim, drv, lf, quiet, driveRange;
};

// Advances the whole control network by one sample.
SampleFactors runControlNetwork(Control& control, const CoefficientBank& bank, const SampleInput& in);
// The same with the followers' values stored as computed; flushControl, once a block, then sets
// every magnitude below 1e-30 to zero (within the block no value can decay from there into the
// subnormal range that would slow the thread down).
SampleFactors runControlNetworkUnflushed(Control& control, const CoefficientBank& bank, const SampleInput& in);
void flushControl(Control& control);

// The per-channel harmonic stage: x the gained input, lp its 5 kHz low-pass, y the interpolated
// circuit output; channel 0 is left, 1 right.
float harmonicStage(Control& control, const CoefficientBank& bank, const SampleFactors& factors, float amt, float x,
                    float lp, float y, int channel);

// The harmonic stage in three steps (ContinuumHarmonic.h), so that its tanh work can be done for
// both channels at once:
// the four solves of one channel (push-pull pair P1, P2, single-ended pair S1, S0) share their
// settings and differ in a, b and c; solve(a, b, c) is y = tanh(a + b), then `iterations` times
// y = tanh((a - fb1 y - c fb2 y) gain + b).
struct HarmonicSolves
{
    std::array<float, 4> a, b, c;
    int iterations;
    float gain, fb1, fb2;
    float g;
};
struct HarmonicResult
{
    float Z, g, h;
    float output(float tanhOf1p5Z) const { return tanhOf1p5Z * g * 0.0055f * h + Z / (0.065f * h * h + 1.0f); }
};

// The output saturator of one channel (its residual follower is control[40 + channel]).
float saturate(Control& control, const CoefficientBank& bank, float drv, float amt, float x, int channel);
// The same in two steps (saturatorCurve and saturateFrom in ContinuumHarmonic.h): the curve's bias
// b and drive c are the same for both channels; the caller supplies d0 = tanh(b c) and
// d1 = tanh((b + x) c).
struct SaturatorCurve
{
    float b, c;
};

// Block maxima that feed the meters.
struct BlockMaxima
{
    float inputLeft = 0.0f, inputRight = 0.0f, outputLeft = 0.0f, outputRight = 0.0f;
    float composite = 0.0f, recombination = 0.0f, transient = 0.0f;
    float body = 0.0f, low = 0.0f, presence = 0.0f;
    float drive = 0.0f, driveRange = 0.0f;
    float hfAmount = 0.0f, hfLimit = 0.0f, gainTransient = 0.0f;
    float lastDrive = 0.0f;
};
void writeMeters(TubeEngine::Meters& meters, const Control& control, const BlockMaxima& maxima, int32_t qualityTier);

// Rest values after clear; the per-rate entries and the solver depth come from the plan.
void restControl(Control& control, const TubeRatePlan& plan);
// What a freshly constructed engine holds before its first prepare.
void constructionControl(Control& control);

// The meter record's rest values, with the quality tier.
TubeEngine::Meters restMeters(int32_t qualityTier);
} // namespace lumentide::tube::continuum
