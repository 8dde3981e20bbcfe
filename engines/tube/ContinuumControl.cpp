/*
 * Turns one stereo input sample into seven control factors by stepping a network of one-pole
 * followers held in one Control array. CoefficientBank::compute has to run first, and again when
 * the rate changes, because the network takes its coefficients from the bank. Within a sample the
 * statements run in a fixed order: a value read above its own update is still that of the previous
 * sample, so moving a line changes the result. Both entry points run the same template. The one
 * that flushes nothing as it goes relies on flushControl being called once a block.
 */
#include "engines/tube/Continuum.h"
#include "engines/tube/FastTanh.h"
#include "engines/tube/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumentide::tube::continuum
{
namespace
{
using tube::Float4;
using tube::interleaveHigh;
using tube::pick;
using tube::shiftUp;
constexpr float twoPi = 6.2831853f;

// Expects x in 0 to 1, so callers clamp first. It maps 0, 0.25, 0.5 and 1 to 0, 0.156, 0.5 and 1,
// but outside that range it runs away: 2 would give -4.
float smoothstep(float x) { return x * x * (3.0f - 2.0f * x); }

// How the network's followers store their next value: through followStep (Flush), or as computed,
// the caller flushing the whole network once a block instead (flushControl).
template <bool Flush>
void step(float& s, float target, float k)
{
    // Either way the state moves the fraction k of the way to its target: from 0.2 towards 1 with
    // k = 0.25 it lands on 0.4. With k between 0 and 1 it cannot overshoot, which keeps a follower
    // inside the range of its clamped targets.
    if constexpr (Flush)
        followStep(s, target, k);
    else
        s = s + (target - s) * k;
}

// step on four values at once.
template <bool Flush>
Float4 smooth4(Float4 state, Float4 target, Float4 k)
{
    // The operations stand in the same order as in step, so that a lane rounds like the scalar
    // form.
    const Float4 next = add(state, mul(sub(target, state), k));
    if constexpr (Flush)
        return flushTiny(next);
    else
        return next;
}

// Two neighbouring values in the low lanes (the upper two are zero), and back.
Float4 load2(const float* p)
{
#if defined(__SSE2__) || defined(_M_X64)
    // Reads just the eight bytes at p. The cast only satisfies the signature of the intrinsic.
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
#else
    return float4(p[0], p[1], 0.0f, 0.0f);
#endif
}
// Writes two floats and no more. Callers broadcast into all four lanes, so the upper ones may hold
// leftovers that must not reach p[2] and p[3], which belong to other followers.
void store2(float* p, Float4 v)
{
#if defined(__SSE2__) || defined(_M_X64)
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
#else
    p[0] = lane(v, 0);
    p[1] = lane(v, 1);
#endif
}
} // namespace

// The band analysis loads these six corners by position, four from index 0 and four from index 2,
// so a reordered table would silently swap bands. These checks stop the build instead.
static_assert(indexOf(cornerFrequencies, 70.0) == 0 && indexOf(cornerFrequencies, 180.0) == 1
              && indexOf(cornerFrequencies, 520.0) == 2 && indexOf(cornerFrequencies, 1500.0) == 3
              && indexOf(cornerFrequencies, 4200.0) == 4 && indexOf(cornerFrequencies, 9500.0) == 5);

void CoefficientBank::compute(double sampleRate)
{
    // The engine asks once a block; the coefficients change only with the rate.
    if (sampleRate == computedRate)
        return;
    // Remembered first, so later calls at this rate return at once and leave the bank as it is.
    computedRate = sampleRate;
    fs = static_cast<float>(sampleRate);
    // The floor of 1 keeps the divisions below finite for a zero or negative rate.
    const double rate = std::max(sampleRate, 1.0);
    // At 48 kHz this is about 7.6e-7 radians a sample. A float near 6 has a spacing of about
    // 4.8e-7, so accumulating such steps in single precision would round them badly; hence the
    // double arithmetic.
    phaseStep = 2.0 * std::numbers::pi / (rate * 173.0);
    // The 14 s time constant makes the coefficient about 1.5e-6 at 48 kHz. Subtracting an
    // exponential that close to 1 would cancel most of its digits, while expm1 keeps them.
    slowSmoothing = -std::expm1(-1.0 / std::max(14.0 * rate, 1.0));
    // Seconds per sample, by which the hold time of the solver depth is counted down.
    samplePeriod = 1.0f / std::max(fs, 1.0f);
    // Higher rates get a lower ceiling: 16 at 48 kHz, 8 at 96 kHz and 4 at 192 kHz. These are the
    // three depths the switching logic knows, so a new value here would need a branch there.
    depthCap = fs >= 176400.0f ? 4.0f : (fs >= 88200.0f ? 8.0f : 16.0f);
    // Time constants are positive, so -1 equals none of them and the value left from the former
    // rate is dropped.
    lastTau = -1.0f;
    for (size_t i = 0; i < timeConstants.size(); ++i)
        time[i] = timeCoefficient(static_cast<float>(timeConstants[i]), fs);
    // One-pole low-pass coefficients. For 520 Hz at 48 kHz the exponent is -0.068, which gives
    // about 0.066.
    for (size_t i = 0; i < cornerFrequencies.size(); ++i)
        corner[i] = 1.0f - std::exp(-twoPi * static_cast<float>(cornerFrequencies[i]) / fs);
}

// The fraction of the gap closed per sample, so that about 63 % is closed after tau seconds. With
// tau = 0.01 at 48 kHz that is 1/480, about 0.0021. The floor of one sample limits the result to
// 0.632, even for tau = 0.
float timeCoefficient(float tau, float fs) { return 1.0f - std::exp(-1.0f / std::max(tau * fs, 1.0f)); }

namespace
{
// Forced inline into both entry points, so that the body is compiled separately within each of
// them. Followers read one another freely, and several are stepped or corrected more than once per
// sample; which pass a reader comes after is part of the behaviour.
template <bool Flush>
__attribute__((always_inline)) inline SampleFactors runNetwork(Control& c, const CoefficientBank& kb,
                                                               const SampleInput& in)
{
    // follow: separate rising and falling coefficients; smooth: one coefficient.
    const auto follow = [&c](size_t i, float v, float rising, float falling)
    { step<Flush>(c[i], v, selectGreater(v, c[i], rising, falling)); };
    const auto smooth = [&c](size_t i, float v, float k) { step<Flush>(c[i], v, k); };
    // The same on two neighbouring followers that do not read each other, one per lane, each lane
    // computing what the scalar form computes.
    const Float4 zero2 = broadcast(0.0f);
    const Float4 one2 = broadcast(1.0f);
    const auto unitLanes = [&](Float4 v) { return minOf(one2, maxOf(v, zero2)); };
    const auto followPair = [&c](size_t i, Float4 v, Float4 rising, Float4 falling)
    {
        // Both values are loaded before either is stored, so the second lane cannot see the first
        // one's new value. A pair whose second target depends on the first has to be written as
        // two scalar calls.
        const Float4 s = load2(&c[i]);
        const Float4 next = smooth4<Flush>(s, v, tube::selectGreater(v, s, rising, falling));
        store2(&c[i], next);
        // Handing back the new values lets a caller go on with them without a reload, as is done
        // below for the pairs at 46 and 138.
        return next;
    };
    // Two lanes' values, and a term of two lanes' sums: a weight times a value in each.
    const auto both = [](float a, float b) { return float4(a, b, 0.0f, 0.0f); };
    // The arguments go lane by lane: terms(0.12, a, 0.08, b) gives 0.12 a in lane 0 and 0.08 b in
    // lane 1.
    const auto terms = [&both](float w0, float v0, float w1, float v1) { return mul(both(w0, w1), both(v0, v1)); };
    const auto smoothPair = [&c](size_t i, Float4 v, Float4 k)
    {
        const Float4 next = smooth4<Flush>(load2(&c[i]), v, k);
        store2(&c[i], next);
        return next;
    };
    // The slow oscillator: one cycle in 173 s at any rate. Its sine is a library call, taken before
    // the network holds any values in registers that the call would make it save and load again.
    c.slow.advance(kb.phaseStep);
    // The sine is taken from this single-precision copy, while the phase itself goes on
    // accumulating in c.slow. The result is not used until the oscillator is smoothed in section
    // 8.
    c[index::oscillatorPhase] = static_cast<float>(c.slow.phase);
    const float sine = kb.phaseSine(c[index::oscillatorPhase]);
    const float amt = in.amt;
    const float xL = in.xL;
    const float xR = in.xR;
    // The raw mean drives the level followers and the bands, the gained mean mg the polarity
    // followers. Opposite channels cancel here: 0.5 and -0.5 give 0, so the levels fall as in
    // silence while the width measure further down still sees the difference.
    const float m = (in.rawLeft + in.rawRight) / 2.0f;
    const float r = std::fabs(m);
    const float mg = (xL + xR) / 2.0f;

    // 1. Levels and onsets.
    follow(182, r, kb.k<0.004>(), kb.k<0.72>());
    smooth(0, r, kb.k<0.0018>());
    // Follows the value just updated, not the input, so it trails c[0]; their difference is what
    // reveals an onset.
    smooth(1, c[0], kb.k<0.01>());
    smoothPair(2, broadcast(r), both(kb.k<0.06>(), kb.k<0.85>()));
    // Positive only while the faster level leads the slower one. A lead of 0.083 already gives 1,
    // and a falling level gives 0.
    const float onset = c01((c[0] - c[1]) * 12.0f);
    // The 60 ms level against 28 % of the 1.8 ms one. At an onset c[0] leads and this stays at 0;
    // at a steady level of 0.1 it settles at 0.072 * 3.6, about 0.26.
    const float a2 = c01((c[2] - 0.28f * c[0]) * 3.6f);
    const float a3 = c01(2.0f * c[2] + 1.25f * c[3]);
    // 4 to 7 as the lanes of one follower (a smooth one with equal coefficients).
    {
        const Float4 s = load4(&c[4]);
        const Float4 v = float4(onset, a2, a3, onset);
        const Float4 rising = float4(kb.k<0.012>(), kb.k<0.095>(), kb.k<0.21>(), kb.k<0.018>());
        // Only the last lane falls more slowly than it rises: c[7] holds an onset for about 180
        // ms, while c[4], fed with the same onset, lets go within 12 ms.
        const Float4 falling = float4(kb.k<0.012>(), kb.k<0.095>(), kb.k<0.21>(), kb.k<0.18>());
        store4(&c[4], smooth4<Flush>(s, v, tube::selectGreater(v, s, rising, falling)));
    }
    follow(8, c01(0.46f * c[3] + 0.3f + 0.24f * c[5]), kb.k<3.8>(), kb.k<8.0>());
    // With c[8] in 0 to 1 this stays between 0.74 and 1.
    const float dens = 0.26f * c[8] + 0.74f;

    // 2. Filter bank on the gained input.
    // Values 11 to 20, left and right alternately, four at a time (17 and 18 computed twice alike).
    {
        const Float4 x = float4(xL, xR, xL, xR);
        // All three loads must come before the stores. c[17] and c[18] lie in both the second and
        // the third group, so storing one before loading the other would step them twice in one
        // sample.
        const Float4 a = load4(&c[11]);
        const Float4 b = load4(&c[15]);
        const Float4 d = load4(&c[17]);
        const float k24 = kb.k<0.024>();
        const float w5000 = kb.w<5000.0>();
        const float w8500 = kb.w<8500.0>();
        const float w115 = kb.w<115.0>();
        const float w2700 = kb.w<2700.0>();
        store4(&c[17], smooth4<Flush>(d, x, float4(w115, w115, w2700, w2700)));
        store4(&c[15], smooth4<Flush>(b, x, float4(w8500, w8500, w115, w115)));
        store4(&c[11], smooth4<Flush>(a, x, float4(k24, k24, w5000, w5000)));
    }
    // A 24 ms one-pole passes little above about 7 Hz, so this measures very slow movement. The
    // magnitudes are added, so channels of opposite sign do not cancel: 0.3 and -0.3 give 0.57.
    const float lf = c01((std::fabs(c[11]) + std::fabs(c[12])) * 0.95f);

    // 3. Drive.
    const float th = ((c[172] - 0.5f) * 0.0022f + 1.0f + (c[175] - 0.5f) * 0.001f) * ((1.0f - c[8]) * 0.045f + 0.075f);
    const Float4 x2 = float4(xL, xR, 0.0f, 0.0f);
    // Each channel's excess over the threshold th, which sinks from about 0.12 to 0.075 as c[8]
    // goes from 0 to 1. It is caught in 2.5 ms and released in 85 ms.
    const Float4 over = followPair(46, maxOf(zero2, sub(magnitude(x2), broadcast(th))), broadcast(kb.k<0.0025>()),
                                   broadcast(kb.k<0.085>()));
    // Reaches 1 at a mean excess of 0.3125; an excess of 0.2 in both channels gives 0.64.
    const float drv = c01((c[46] + c[47]) / 2.0f * 3.2f);
    smoothPair(48, add(magnitude(load2(&c[13])), mul(broadcast(0.35f), over)), broadcast(kb.k<0.12>()));
    const float da = c01(0.3f * c[5] + 0.34f * lf + 0.2f * c[2] + 0.16f * drv);

    // 4. Tone and balance.
    const float db = 0.72f * c[5] + 0.6f + 0.3f * c[72] + 0.18f * c[66];
    followPair(59,
               unitLanes(mul(add(add(broadcast(0.12f * c[62]), mul(broadcast(0.22f), magnitude(x2))),
                                 mul(broadcast(0.66f), magnitude(load2(&c[13])))),
                             broadcast(db))),
               broadcast(kb.k<0.055>()), broadcast(kb.k<0.52>()));
    follow(66, c01(0.3f * c[5] + 0.46f * c[3] + 0.24f * c[6]), kb.k<0.32>(), kb.k<1.85>());
    smooth(62, da, kb.k<0.18>());
    follow(61, da, kb.k<0.07>(), kb.k<0.88>());
    smooth(63, 0.6f * da + 0.4f * c[66], kb.k<2.6>());

    // 5. Gain reduction group.
    const float env0 = clampf(1.0f - 0.76f * c[9], 0.24f, 1.0f);
    const float dz = c01((0.58f * c[183] + 0.42f) * (1.0f - da) * (0.45f * c[77] + 0.55f));
    follow(83, c01((0.24f * c[62] + 0.52f * da + 0.14f * c[61] + 0.1f * drv) * (0.38f * amt + 0.62f)), kb.k<0.022>(),
           kb.k<0.41>());
    // Drops within 36 ms and recovers over 240 ms. This is the first of two steps per sample; the
    // second follows once c[131] and c[132] are known.
    follow(84, clampf(0.5f * dz + 0.5f - 0.24f * c[83], 0.18f, 1.0f), kb.k<0.24>(), kb.k<0.036>());
    follow(85, c01(0.38f * c[83] + 0.28f * c[62] + 0.2f * drv + 0.14f * c[82]), kb.k<0.06>(), kb.k<0.52>());
    const float gr = (0.45f * c[85] + 0.55f) * 0.032f * c[83];
    {
        // With da, amt and env0 at 1 and gr at its maximum of 0.032 the target is 0.828; at da = 0
        // and without gr it is 0.965.
        const float target = 1.0f - (0.105f * da + 0.035f) * amt * env0 - gr;
        // The state is compared with the target, the reverse of follow, so the first time applies
        // when the gain has to fall. That takes 24 to 34 ms, and recovery 0.42 to 0.68 s. Both
        // move with c[84], so no fixed coefficient will do.
        const float tau = selectGreater(c[50], target, (1.0f - c[84]) * 0.01f + 0.024f, 0.26f * c[84] + 0.42f);
        step<Flush>(c[50], target, kb.variable(tau));
    }
    const float dM = c01((0.55f * amt + 0.45f) * da);
    follow(51, dM, kb.k<1.8>(), kb.k<7.0>());
    // 52 and 53 compare dM itself with their values.
    {
        // The comparison decides only the speed, not the direction. With dM = 0.6 and c[52] = 0.5
        // the target is 0.45 and the value falls, yet with the 4 s coefficient, because dM is the
        // greater.
        const Float4 s = load2(&c[52]);
        store2(&c[52], smooth4<Flush>(s, mul(both(0.75f, 0.55f), broadcast(dM)),
                                      tube::selectGreater(broadcast(dM), s, both(kb.k<4.0>(), kb.k<6.0>()),
                                                          both(kb.k<13.0>(), kb.k<18.0>()))));
    }
    // Reads c[50] after its first step only, whereas the trim at the end sees it after the second.
    const float driveRange = clampf((0.34f * c[51] + 0.78f) * (0.22f * c[50] + 0.78f), 0.55f, 1.2f);
    follow(58, c01(0.22f * c[7] + 0.62f * c[6] + 0.16f * drv), kb.k<0.018>(), kb.k<0.23>());
    follow(9, c01(0.28f * c[7] + 0.62f * c[6] + 0.1f * lf), kb.k<0.03>(), kb.k<0.28>());
    // From here on env reflects this sample's c[9]; it runs from 1 down to 0.24.
    const float env = clampf(1.0f - 0.76f * c[9], 0.24f, 1.0f);
    const float dZ = c01(0.34f * c[2] + 0.28f * c[3] + 0.22f * lf + 0.16f * c[5]);
    const float d0 = c01((1.0f - 0.68f * c[7]) * (1.0f - c[6]));
    smooth(69, c01(0.36f * c[6] + 0.44f * c[7] + 0.2f * lf), kb.k<0.045>());
    smooth(67, c01(0.24f * dZ + 0.2f * c[5] + 0.18f * c[7] + 0.18f * c[6] + 0.2f * c[66]), kb.k<0.42>());
    // Needs c[69] as just stepped; in the same way c[68] below needs the new c[70], c[71] and
    // c[72], which fixes the order of this group.
    smooth(70, c01((1.0f - 0.55f * c[69]) * (0.45f * c[5] + 0.55f) * d0), kb.k<0.18>());
    smooth(71, c01(0.35f * c[7] + 0.5f * c[6] + 0.15f * c[58]), kb.k<0.18>());
    smooth(72, c01(0.3f * c[66] + 0.52f * c[5] + 0.18f * d0), kb.k<0.42>());
    smooth(68, c01(0.34f * c[72] + 0.4f * c[70] + 0.26f * (1.0f - c[71])), kb.k<0.42>());

    // 6. Release and transient family.
    const float fallP = c01((c[182] - c[0]) * 10.0f);
    const float drop = c01((c[181] - c[0]) * 46.0f);
    // Must come after drop, which is the fall of c[0] since the previous sample: from 0.5 to 0.49
    // it gives 0.46. Stored earlier, the difference would be zero.
    c[181] = c[0];
    const float bal = (c[59] + c[60]) / 2.0f;
    const float calm = c01(1.0f - 0.82f * c[7]);
    const float bodyMix = c01(0.52f * c[70] + 0.3f * c[72] + 0.18f * (1.0f - c[69]));
    // Zero up to drv = 0.18 and 1 from 0.55, with 0.5 midway at 0.365. It serves below mostly to
    // hold back the release values under heavy drive.
    const float ed = smoothstep(c01((drv - 0.18f) / 0.37f));
    const float em = 0.42f * ed;
    const float av = kb.bodyPower(c01(c[70])) * (1.0f - 0.62f * c[71]);
    // A product, so one factor at zero closes it: c[6] at 1 brings the target to 0 whatever the
    // others say.
    follow(77, c01((1.0f - 0.55f * ed) * (1.0f - c[6]) * calm * (0.62f * bodyMix + 0.38f) * (0.42f * av + 0.58f)),
           kb.k<0.055>(), kb.k<0.26>());
    const float el = c01(0.46f * drop + 0.34f * fallP + 0.2f * c01((c[2] - c[0]) * 7.5f));
    follow(79,
           c01(c01((0.7f * c[72] + 0.3f) * (1.0f - em) * (0.54f * c[183] + 0.46f)) * el * (0.66f * bal + 0.34f)
               * (0.58f * c[62] + 0.42f)),
           kb.k<0.018>(), kb.k<0.21>());
    follow(80,
           c01((0.66f * c[70] + 0.34f) * c01(0.3f * drop + 0.44f * fallP + 0.26f * (1.0f - c[7]) * c[66])
               * (0.58f * c[72] + 0.42f) * (0.52f * c[183] + 0.48f) * (1.0f - 0.38f * ed)),
           kb.k<0.075>(), kb.k<0.62>());
    follow(
        81,
        c01((0.4f * el + 0.22f * calm + 0.2f * c[70] + 0.18f * c[72]) * (1.0f - 0.52f * ed) * (0.45f * c[183] + 0.55f)),
        kb.k<0.04>(), kb.k<0.31>());
    follow(82,
           c01((0.66f * ed + 0.34f) * c[6] * (0.56f * c[71] + 0.44f) * (0.44f * c[58] + 0.56f) * (1.0f - 0.46f * el)),
           kb.k<0.055>(), kb.k<0.42>());

    // 7. Seven-band analysis of the raw mono value.
    // The seven bands run as lanes 0 to 3 and 3 to 6 (lane 3 computed twice alike); every value is
    // loaded before any is stored, and the sums add the lanes in band order. The bands and the
    // neighbours' products take their values from the registers: the stores that wrote them cannot
    // be forwarded to loads that straddle them.
    float sumF = 0.0f;
    float sumB = 0.0f;
    float sumG = 0.0f;
    float adjacency = 0.0f;
    {
        const Float4 m4 = broadcast(m);
        // Six low-passes whose successive differences form the bands. The lowest output, the five
        // differences and the remainder m - c[26] add up to m again, so no part of the signal is
        // left out.
        const Float4 low = smooth4<Flush>(load4(&c[21]), m4, load4(&kb.corner[0]));  // 70 Hz to 1.5 kHz
        const Float4 high = smooth4<Flush>(load4(&c[23]), m4, load4(&kb.corner[2])); // 520 Hz to 9.5 kHz
        store4(&c[23], high);
        store4(&c[21], low);
        // c[21], c[22] - c[21], c[23] - c[22], c[24] - c[23], then c[24] - c[23] to m - c[26].
        const Float4 bands[2] = {sub(low, shiftUp(low)), sub(pick<1, 2, 2, 1>(high, interleaveHigh(high, m4)), high)};
        // The second half loads four weights from index 3, which ends exactly at the last of the
        // seven.
        constexpr float bandWeights[7] = {1.55f, 1.38f, 1.24f, 1.18f, 1.28f, 1.45f, 1.7f};
        const Float4 zero = broadcast(0.0f);
        const Float4 one = broadcast(1.0f);
        const auto unit = [&](Float4 v) { return minOf(one, maxOf(v, zero)); };
        Float4 fast[2], slow[2], held[2];
        for (size_t half = 0; half < 2; ++half)
        {
            const size_t b = 3 * half;
            // The weighted magnitude, limited to 1: a lowest band at -0.5 gives 0.775.
            const Float4 e = unit(mul(magnitude(bands[half]), load4(&bandWeights[b])));
            fast[half] = smooth4<Flush>(load4(&c[102 + b]), e, broadcast(kb.k<0.006>()));
            slow[half] = smooth4<Flush>(load4(&c[109 + b]), e, broadcast(kb.k<0.18>()));
            const Float4 previous = load4(&c[95 + b]);
            const Float4 target = unit(add(mul(broadcast(0.62f), slow[half]), mul(broadcast(0.38f), fast[half])));
            // Rises in 24 ms and falls in 420 ms towards a blend of 62 % slow and 38 % fast level.
            held[half] = smooth4<Flush>(
                previous, target,
                tube::selectGreater(target, previous, broadcast(kb.k<0.024>()), broadcast(kb.k<0.42>())));
        }
        alignas(16) float laneF[2][4], laneB[2][4], laneG[2][4];
        // Storing has to wait for this second loop. Both halves contain band 3, in c[98], c[105]
        // and c[112]; stored in the first loop, those would be loaded again and stepped twice.
        for (size_t half = 0; half < 2; ++half)
        {
            const size_t b = 3 * half;
            store4(&c[102 + b], fast[half]);
            store4(&c[109 + b], slow[half]);
            store4(&c[95 + b], held[half]);
            // Limits the fast level to 1.35 times the slow one, so a burst cannot dominate the
            // sum: fast 0.6 over slow 0.2 counts as 0.27.
            store4(laneF[half], minOf(fast[half], mul(broadcast(1.35f), slow[half])));
            store4(laneB[half], held[half]);
            // Near 1 when a band is steady and small during a burst: 0.2 over 0.6 gives 0.33. The
            // floor under the divisor turns silence into 0 rather than an undefined 0/0.
            store4(laneG[half], unit(div(slow[half], maxOf(broadcast(0.015f), fast[half]))));
        }
        // Bands 0 to 3 from the first half, 4 to 6 from the second, added in band order.
        const auto bandSum = [](const float(&lanes)[2][4]) {
            return 0.0f + lanes[0][0] + lanes[0][1] + lanes[0][2] + lanes[0][3] + lanes[1][1] + lanes[1][2]
                   + lanes[1][3];
        };
        sumF = bandSum(laneF);
        sumB = bandSum(laneB);
        sumG = bandSum(laneG);

        // The products of neighbours 95 * 96 to 98 * 99, then 97 * 98 to 100 * 101 (of which the last
        // two are used); held[0] holds c[95] to c[98], held[1] c[98] to c[101].
        alignas(16) float roots[2][4];
        const Float4 from96 = pick<1, 2, 0, 1>(held[0], held[1]);
        const Float4 from97 = pick<2, 3, 1, 2>(held[0], held[1]);
        // A geometric mean, high only when both neighbours are active: 0.64 and 0.25 give 0.4, and
        // one silent band gives 0. The lower limit keeps a negative product from yielding NaN.
        store4(roots[0], squareRoot(maxOf(broadcast(0.0f), mul(held[0], from96))));
        store4(roots[1], squareRoot(maxOf(broadcast(0.0f), mul(from97, held[1]))));
        adjacency = 0.0f + roots[0][0] + roots[0][1] + roots[0][2] + roots[0][3] + roots[1][2] + roots[1][3];
    }
    const float sF = sumF / 7.0f;
    const float sB = sumB / 7.0f;
    const float sG = sumG / 7.0f;
    // Group means without smoothing of their own: the bands below 520 Hz here, then 520 Hz to 4.2
    // kHz, then everything above.
    c[86] = c01((c[95] + c[96] + c[97]) / 3.0f);
    c[87] = c01((c[98] + c[99]) / 2.0f);
    c[88] = c01((c[100] + c[101]) / 2.0f);
    follow(89, c01((0.34f * sF + 0.46f * sB + 0.2f * sG) * (0.52f * c[5] + 0.48f) * (1.0f - 0.18f * el)), kb.k<0.055>(),
           kb.k<0.92>());
    const float adj = adjacency / 6.0f;
    follow(90, c01((0.62f * c[89] + 0.38f) * adj * (0.42f * sG + 0.58f)), kb.k<0.045>(), kb.k<0.72>());
    // Half the channel difference times 4.6: a difference of 0.2 gives 0.46, and identical
    // channels give 0.
    const float wid = c01(std::fabs(in.rawLeft - in.rawRight) / 2.0f * 4.6f);
    follow(91, c01((0.64f * sB + 0.36f) * wid * (0.52f * c[89] + 0.48f)), kb.k<0.055>(), kb.k<0.76>());
    const float wid2 = (0.5f * c[88] + 0.5f) * wid;

    // 8. Second layer.
    follow(177,
           c01((0.24f * c[72] + 0.42f * c[70] + 0.18f * c[77] + 0.16f * c01(wid2)) * (1.0f - 0.52f * c[91])
               * (1.0f - 0.34f * c[90])),
           kb.k<0.095>(), kb.k<0.52>());
    follow(178, clampf(0.18f * c[71] + 0.72f + 0.12f * c[6] + 0.08f * c[136] - 0.06f * c[177], 0.72f, 1.0f),
           kb.k<0.06>(), kb.k<0.36>());
    smoothPair(179,
               minOf(one2, maxOf(sub(add(add(terms(0.12f, c[86], 0.08f, c[146]), both(0.86f, 0.9f)),
                                         terms(0.06f, c[71], 0.05f, c[152])),
                                     terms(0.03f, c[159], 0.05f, c[153])),
                                 both(0.84f, 0.86f))),
               both(kb.k<0.18>(), kb.k<0.24>()));
    const float e1 = c01(sB * (0.42f * sG + 0.58f) * (0.48f * c[89] + 0.52f));
    const float t1 =
        c01(0.24f * sF + 0.28f * sB + 0.2f * c[90] + 0.13f * sG + 0.15f * c01(0.46f * c[86] + 0.54f * c[87]));
    const float t2 = c01(0.24f * t1 + 0.23f * c[89] + 0.24f * c[90] + 0.11f * c[91] + 0.18f * e1);
    // Nothing below 0.012, full from about 0.32; t2 = 0.112 gives 0.325.
    follow(92, c01((t2 - 0.012f) * 3.25f), kb.k<0.038>(), kb.k<0.78>());
    // max(0, mg) and max(0, -mg).
    const Float4 sides = maxOf(zero2, float4(mg, -mg, 0.0f, 0.0f));
    followPair(116, sides, broadcast(kb.k<0.0038>()), broadcast(kb.k<0.026>()));
    // The two polarities are followed separately, so this difference keeps a sign, positive when
    // the upper half of the wave is the larger. It is not clamped to 0 to 1, which is why later
    // uses take its magnitude.
    smooth(119, c[116] - c[117], kb.k<0.045>());
    smooth(120, std::fabs(c[116] - c[117]) + 0.42f * c[7], kb.k<0.095>());
    const float fC = c01(0.3f * da + em + 0.28f * lf);
    follow(118,
           c01(1.45f * c[92] + 0.02f + 0.36f * c[82] + 0.34f * c[90] + 0.27f * c[89] + 0.38f * fC + 0.16f * c[91]
               - 0.41f * c[81] - 0.3f * c[70] - 0.18f * c[72]),
           kb.k<0.055>(), kb.k<0.65>());
    follow(93, c01(1.0f - c[118]), kb.k<0.42>(), kb.k<0.12>());
    // The distance from the middle: 0 when c[118] is 0.5, 1 when it is 0 or 1.
    smooth(94, 2.0f * std::fabs(c[118] - 0.5f), kb.k<0.36>());
    smooth(121, clampf(0.96f - 0.48f * c[118] + 0.12f * c[81], 0.4f, 1.0f), kb.k<0.09>());
    follow(122, c01(0.4f * c[118] + 0.24f * c[90] + 0.2f * c[89] + 0.16f * lf), kb.k<0.045>(), kb.k<0.42>());
    smoothPair(123, mul(broadcast(0.45f * c[118] + 0.55f), sides), broadcast(kb.k<0.018>()));
    const float hw = c01(c[123] + c[124]);
    follow(127,
           c01(0.28f * c01(0.34f * sB + 0.28f * c[89] + 0.22f * c[90] + 0.16f * e1) + 0.34f * da + 0.2f * c[122]
               + 0.18f * c[118]),
           kb.k<0.03>(), kb.k<0.76>());
    const float dd = c01((drv - c[133]) * 5.0f);
    // Stored after dd has read the old value, since dd measures how much drv rose since the
    // previous sample.
    c[133] = drv;
    follow(128, c01(0.24f * dd + 0.46f * c[7] + 0.18f * hw + 0.12f * onset), kb.k<0.0045>(), kb.k<0.095>());
    follow(129, c01(0.24f * c[120] + 0.48f * drv + 0.18f * c[46] + 0.1f * c[47]), kb.k<0.012>(), kb.k<0.54>());
    follow(130, c01(0.54f * c[127] + 0.28f * c[128] + 0.18f * c[129]), kb.k<0.012>(), kb.k<0.56>());
    // 125 adds two zero terms, which change no value that its clamp lets through.
    followPair(125,
               minOf(one2, maxOf(add(add(sub(sub(sub(sub(one2, terms(0.14f, c[127], 0.44f, c[127])),
                                                     terms(0.11f, c[128], 0.2f, c[128])),
                                                 terms(0.12f, c[129], 0.18f, c[129])),
                                             terms(0.08f * c[118], c[90], 0.1f, c[122])),
                                         terms(0.0f, 0.0f, 0.035f, c[84])),
                                     terms(0.0f, 0.0f, 0.055f, c[136])),
                                 both(0.7f, 0.12f * c[136] + 0.42f))),
               both(kb.k<0.31>(), kb.k<0.68>()), both(kb.k<0.028>(), kb.k<0.045>()));
    follow(131, c01(0.24f * c[128] + 0.34f * c[127] + 0.2f * c[129] + 0.12f * (1.0f - c[126]) + 0.1f * (1.0f - c[125])),
           kb.k<0.01>(), kb.k<0.24>());
    follow(132, c01(0.38f * c[127] + 0.2f * c[128] + 0.16f * c[129] + 0.14f * c[131] + 0.08f * c[122] + 0.04f * c[135]),
           kb.k<0.026>(), kb.k<0.62>());
    // Second step of the gain in this sample, starting from the first one's result and now
    // including c[132] and c[126]. The floor is much higher here: da, amt and env0 at 1 with gr =
    // 0.032 would give at most 0.856 while c[136] is 0, but 0.918 is used.
    follow(50,
           clampf(1.0f - (0.086f * da + 0.026f) * amt * env0 - gr - 0.082f * c[132] - 0.036f * (1.0f - c[126])
                      + 0.024f * c[136],
                  0.01f * c[136] + 0.918f, 1.0f),
           kb.k<0.56>(), kb.k<0.018>());
    follow(84, clampf(0.44f * dz + 0.56f - 0.3f * c[132] - 0.12f * c[131], 0.14f, 1.0f), kb.k<0.3>(), kb.k<0.028>());
    // A further pull on a value already followed above, towards 82 % of c[132]; readers below see
    // the combined result.
    c[83] = c01(c[83] + (0.82f * c[132] - c[83]) * kb.k<0.055>());
    smooth(134, 0.38f * (c[64] - c[65]) + 0.62f * c[119], kb.k<0.52>());
    smooth(135, 0.44f * c[122] + 0.34f * c[118] + 0.22f * c[89], kb.k<0.14>());
    // Closed up to a weighted sum of 0.22 and fully open from 0.72; 0.47 gives 0.5. Values above
    // this line that use c[136] see the previous sample's.
    follow(136,
           smoothstep(c01(
               2.0f * (c01(0.3f * c[130] + 0.24f * c[129] + 0.2f * c[118] + 0.16f * c[135] + 0.1f * c[131]) - 0.22f))),
           kb.k<0.085>(), kb.k<0.76>());
    follow(137,
           c01((0.28f * c[118] + 0.42f * std::fabs(c[119]) + 0.18f * c[128] + 0.12f * c[122]) * (0.6f * c[136] + 0.4f)),
           kb.k<0.018>(), kb.k<0.34>());
    const Float4 held46 = load2(&c[46]);
    const Float4 rise =
        followPair(138,
                   unitLanes(add(add(mul(broadcast(0.7f), load2(&c[123])), mul(broadcast(0.18f), held46)),
                                 broadcast(0.12f * c[118]))),
                   broadcast(kb.k<0.85>()), broadcast(kb.k<5.8>()));
    followPair(
        140,
        unitLanes(add(add(add(mul(broadcast(0.44f), held46), mul(broadcast(0.24f), rise)), broadcast(0.2f * c[120])),
                      broadcast(0.12f * c[129]))),
        broadcast(kb.k<0.01>()), broadcast(kb.k<0.62>()));
    follow(143, clampf(1.0f - 0.22f * c[131] - 0.16f * c[130] + 0.08f * c[136], 0.72f, 1.0f), kb.k<0.42>(),
           kb.k<0.008>());
    follow(142, clampf(0.3f * c[143] + 0.55f * c[125] + 0.15f * c[126] - 0.07f * c[129], 0.72f, 1.0f), kb.k<0.26>(),
           kb.k<0.02>());
    follow(156, c01((0.4f * c[130] + 0.28f * drv + 0.18f * c[128] + 0.14f * c[118]) * (1.04f - c[142])), kb.k<0.0015>(),
           kb.k<0.08>());
    follow(158, c01(0.24f * c[123] + 0.46f * c[127] + 0.24f * c[124] + 0.06f * c[63]), kb.k<0.045>(), kb.k<0.78>());
    follow(159, c01(0.26f * c[144] + 0.36f * c[122] + 0.2f * c[86] + 0.18f * c[128]), kb.k<0.008>(), kb.k<0.24>());
    // Stepped in a local copy, because the pair at 161 needs the new value before the correction
    // that depends on that pair. It goes back into c[157] only after c[160] is known.
    float lS = c[157];
    {
        const float target =
            clampf(1.0f - 0.24f * c[129] - 0.18f * c[156] - 0.12f * c[150] + 0.1f * c[126], 0.58f, 1.0f);
        lS = lS + (target - lS) * selectGreater(target, lS, kb.k<0.18>(), kb.k<0.004>());
    }
    followPair(161,
               unitLanes(add(add(add(add(terms(0.42f, c[129], 0.28f, c[122]), terms(0.24f, drv, 0.34f, c[156])),
                                     terms(0.18f, 1.0f - lS, 0.18f, 1.0f - c[142])),
                                 terms(0.1f, c[150], 0.12f, c[130])),
                             terms(0.06f, c[128], 0.08f, c[159]))),
               both(kb.k<0.0022>(), kb.k<0.0045>()), both(kb.k<0.095>(), kb.k<0.21>()));
    follow(163, c01(0.36f * c[145] + 0.24f * c[151] + 0.18f * std::fabs(c[134]) + 0.12f * c[137] + 0.1f * c[135]),
           kb.k<0.018>(), kb.k<0.88>());
    follow(160, c01(0.34f * c[161] + 0.3f * c[162] + 0.22f * c[132] + 0.14f * c[163]), kb.k<0.0065>(), kb.k<0.52>());
    const float F = amt * c[160];
    // These corrections are taken off directly in each sample, without smoothing, so the clamps
    // set where they end. With F and c[161] held at 1, 0.01 a sample would bring c[157] from 1 to
    // its floor of 0.56 in 44 samples if nothing pulled it back.
    c[157] = clampf(lS - 0.01f * F * c[161], 0.56f, 1.0f);
    c[142] = clampf(c[142] - 0.008f * F * c[162] + 0.0035f * amt * c[163] * c[84], 0.7f, 1.0f);
    c[126] = clampf(c[126] - 0.006f * F * c[162] + 0.003f * amt * c[163] * c[136], 0.62f, 1.0f);
    followPair(
        144,
        unitLanes(add(add(add(terms(0.44f, c[128], 0.46f, c[135]), terms(0.24f, c[122], 0.26f, std::fabs(c[134]))),
                          terms(0.18f, c[118], 0.18f, c[137])),
                      terms(0.14f, std::fabs(c[119]), 0.1f, c[130]))),
        both(kb.k<0.006>(), kb.k<0.055>()), both(kb.k<0.19>(), kb.k<1.1>()));
    follow(146, clampf(1.0f - 0.28f * c[130] - 0.18f * c[144] - 0.1f * c[129] + 0.12f * c[136], 0.46f, 1.0f),
           kb.k<0.38>(), kb.k<0.015>());
    smooth(147,
           c01(0.34f * std::fabs(c[140] - c[141]) + 0.28f * c[144] + 0.22f * (1.0f - c[142]) + 0.16f * (1.0f - c[146])),
           kb.k<0.18>());
    followPair(
        148,
        unitLanes(mul(
            add(add(mul(broadcast(0.46f), load2(&c[140])), broadcast(0.34f)), mul(broadcast(0.2f), load2(&c[138]))),
            unitLanes(mul(add(mul(broadcast(0.42f), load2(&c[123])), broadcast(0.58f)), broadcast(std::fabs(mg)))))),
        broadcast(kb.k<0.00055>()), broadcast(kb.k<0.02>()));
    follow(150, c01(0.42f * (c[148] + c[149]) + 0.2f * c[129] + 0.16f * c[144] + 0.12f * c[142] + 0.1f * c[120]),
           kb.k<0.0018>(), kb.k<0.075>());
    follow(151, c01(0.4f * c[145] + 0.24f * std::fabs(c[134]) + 0.2f * c[137] + 0.16f * c[122]), kb.k<0.012>(),
           kb.k<0.94>());
    follow(152, clampf(1.0f - 0.24f * c[144] - 0.18f * c[150] - 0.12f * c[122] + 0.1f * c[136], 0.48f, 1.0f),
           kb.k<0.42>(), kb.k<0.009>());
    follow(153, c01(0.26f * c[129] * c[89] + 0.34f * lf * c[128] + 0.22f * c[148] * c[149] + 0.18f * (1.0f - c[152])),
           kb.k<0.004>(), kb.k<0.16>());
    // Shifts the sine from -1 to 1 into 0 to 1 before the 14 s smoothing.
    c.slow.follow(0.5f * sine + 0.5f, kb.slowSmoothing);
    c[index::oscillatorSmoothed] = static_cast<float>(c.slow.smoothed);
    smooth(175, c01(0.42f * c[63] + 0.26f * c[61] + 0.18f * c[167] + 0.14f * c[158]), kb.k<28.0>());
    follow(164, c01(0.24f * (c[148] + c[149]) + 0.38f * c[150] + 0.18f * c[129] + 0.12f * c[156] + 0.08f * c[122]),
           kb.k<0.0014>(), kb.k<0.06>());
    follow(165, c01(0.22f * c[129] + 0.48f * drv + 0.14f * c[128] + 0.1f * (1.0f - c[157]) + 0.06f * c[164]),
           kb.k<0.0035>(), kb.k<0.21>());
    smooth(166, c01(0.18f * (1.0f - c[165]) + 0.66f * c[121] + 0.1f * c[126] + 0.06f * c[81]), kb.k<0.07>());
    follow(167, c01(0.42f * c[151] + 0.26f * c[145] + 0.14f * c[135] + 0.1f * std::fabs(c[134]) + 0.08f * c[122]),
           kb.k<0.018>(), kb.k<1.25>());
    // 168 to 171 read none of each other: one lane each, the five terms added in order.
    {
        const auto term = [](float w0, float v0, float w1, float v1, float w2, float v2, float w3, float v3)
        { return mul(float4(w0, w1, w2, w3), float4(v0, v1, v2, v3)); };
        // Read the terms by column: lane 0, for c[168], is 0.22 c[165] + 0.3 c[160] + 0.18 c[158]
        // + 0.16 c[63] + 0.14 c[167]. The weights of each lane add up to 1, so a changed weight
        // should be balanced within its own column.
        const Float4 sum = add(add(add(add(term(0.22f, c[165], 0.24f, c[157], 0.36f, c[167], 0.24f, 1.0f - c[143]),
                                           term(0.3f, c[160], 0.36f, c[81], 0.24f, c[151], 0.3f, 1.0f - c[142])),
                                       term(0.18f, c[158], 0.2f, c[126], 0.18f, c[145], 0.2f, c[132])),
                                   term(0.16f, c[63], 0.12f, c[136], 0.12f, std::fabs(c[134]), 0.16f, 1.0f - c[126])),
                               term(0.14f, c[167], 0.08f, c[146], 0.1f, c[163], 0.1f, c[131]));
        store4(&c[168], smooth4<Flush>(load4(&c[168]), unitLanes(sum),
                                       float4(kb.k<1.8>(), kb.k<1.15>(), kb.k<2.4>(), kb.k<1.6>())));
    }
    {
        // With c[172] and c[173] between 0 and 1 the bracket strays from 1 by at most 0.0014, a
        // slight drift on the corrections below.
        const float mod = ((c[172] - 0.5f) * 0.0018f + 1.0f + (c[173] - 0.5f) * 0.001f) * c[168] * amt;
        c[157] = clampf(c[157] - 0.0018f * mod * c[171] + 0.0012f * amt * c[169] * (1.0f - c[165]), 0.56f, 1.0f);
        c[126] = clampf(c[126] - 0.0015f * mod * c[171] + 0.001f * amt * c[170] * c[84], 0.62f, 1.0f);
        c[146] = clampf(c[146] - 0.0012f * amt * c[170] * (1.0f - c[152]) + 0.0008f * amt * c[169], 0.46f, 1.0f);
    }

    // 9. Adaptive solver depth, with hold times so it does not flutter.
    {
        const float complexity = c01(0.3f * drv + 0.24f * c[118] + 0.18f * c[150] + 0.16f * c[151] + 0.12f * c[153]);
        float& depth = c[154];
        float& hold = c[155];
        // Counts in seconds, so the hold lasts equally long at any rate: 0.14 s is 6720 samples at
        // 48 kHz.
        hold = std::max(0.0f, hold - kb.samplePeriod);
        // Exact comparison works because only 4, 8 and 16 are assigned here, and each is exact in
        // a float. A depth of any other value would match no branch and stay.
        if (depth == 16.0f)
        {
            // Above 0.66 the hold is renewed; between 0.52 and 0.66 the depth stays but the hold
            // runs out. Going up to 16 takes more than 0.68, so a value hovering around one
            // threshold cannot toggle the depth.
            if (complexity > 0.66f)
                hold = 0.14f;
            else if (hold <= 0.0f && complexity < 0.52f)
            {
                // Also keeps the next step down, from 8 to 4, waiting for at least 0.22 s. A step
                // up does not wait for the hold.
                hold = 0.22f;
                depth = 8.0f;
            }
        }
        else if (depth == 8.0f)
        {
            if (complexity > 0.68f)
            {
                depth = 16.0f;
                hold = 0.14f;
            }
            else if (complexity > 0.34f)
                hold = 0.26f;
            else if (hold <= 0.0f && complexity < 0.26f)
                depth = 4.0f;
        }
        else if (depth == 4.0f && complexity > 0.34f)
        {
            // Goes up one stage only; a complexity above 0.68 reaches 16 on the next sample.
            depth = 8.0f;
            hold = 0.26f;
        }
        // Applied last, so a step beyond the ceiling is undone in the same sample: at 96 kHz a
        // change to 16 is back at 8 before anyone reads it.
        depth = std::min(depth, kb.depthCap);
    }

    // 10. Late values.
    follow(78,
           c01((0.25f * drop + 0.46f * fallP + 0.18f * c[79] + 0.11f * c[80]) * bal * (0.55f * c[62] + 0.45f)
               * (0.6f * c[77] + 0.4f)),
           kb.k<0.022>(), kb.k<0.36>());
    {
        const float S0 = av;
        const float lx = c01(0.22f * c[62] + 0.32f * c[5] + 0.18f * bal + 0.16f * c[66] + 0.12f * c[72]);
        const float lH = c01(1.0f - 0.9f * c[7]);
        const float Q = c01(0.28f * c[72] + 0.52f * c[70] + 0.2f * (1.0f - drv));
        // Falls from 1 to 0.55 as c[6] goes from 0.3 to 0.75, passing 0.775 at 0.525.
        const float lJ = 1.0f - 0.45f * smoothstep(c01((c[6] - 0.3f) / 0.45f));
        const float lK = c01((0.55f * fallP + 0.45f * drop) * calm * c[183] * (0.7f * c[72] + 0.3f));
        const float lN = clampf(0.72f * c[81] + 0.58f - 0.34f * c[82], 0.28f, 1.28f);
        const float lC = c01((1.0f - 0.48f * c[58]) * env * (1.0f - 0.38f * c[71]));
        const float lG = clampf(0.03f * c[72] + 0.018f + 0.025f * c[183] + 0.02f * c[70], 0.0f, 0.09f);
        const float core =
            ((0.27f * c[77] + 0.02f + 0.22f * S0 + 0.18f * lx) * lH * (0.52f * Q + 0.48f)
             + 0.31f * c[78] * c[183] * (0.55f * c[72] + 0.45f) * (0.65f * S0 + 0.35f) + 0.07f * bal * c[62])
            * lJ;
        const float release =
            (0.12f * lK + 0.1f * c[79] + (0.5f * c[66] + 0.5f) * 0.115f * c[80] * (0.42f * c[70] + 0.58f))
            * (1.0f - 0.46f * ed) * lN;
        // The whole sum is scaled by amt, so with amt = 0 the target is 0 and c[73] fades out at
        // its release speed instead of jumping.
        const float S = c01(((core + release) * lC * (1.0f - 0.3f * c[92]) + lG * lJ * (0.32f * lC + 0.68f)) * amt
                            * (1.0f - 0.12f * ed) * (1.0f - 0.16f * c[82]));
        const float Q2 = c01(0.58f * c[77] + 0.42f * Q);
        // Blends the coefficients, not the times. With Q2 = 0.5 the rise acts like about 56 ms
        // rather than the 74 ms midway between 38 and 110.
        const float coef = selectGreater(S, c[73], kb.k<0.038>() + (kb.k<0.11>() - kb.k<0.038>()) * Q2,
                                         kb.k<0.24>() + (kb.k<0.92>() - kb.k<0.24>()) * Q2);
        step<Flush>(c[73], S, coef);
    }
    // This and the next two are scaled by the c[73] just stepped, so they have to follow it.
    follow(74, c01((0.58f * lf + 0.42f) * c[73] * (0.52f * c[62] + 0.48f) * (1.0f - 0.3f * c[71])), kb.k<0.07>(),
           kb.k<0.48>());
    follow(75, c01(c[73] * c[77] * bodyMix * (0.64f * c[78] + 0.36f) * (1.0f - 0.7f * c[6])), kb.k<0.14>(),
           kb.k<0.76>());
    follow(
        76,
        c01((0.38f * c[61] + 0.44f + 0.18f * c[84]) * c[73] * c[62] * (1.0f - 0.58f * drv) * (0.12f * c[83] + 0.88f)),
        kb.k<0.095>(), kb.k<0.54>());
    // Needs a level below 0.085 that is also well under its recent peak: c[0] = 0.034 with fallP
    // at 1 gives 0.6, while a steady low level gives almost nothing.
    const float quiet = c01((0.085f - c[0]) / 0.085f) * fallP;
    smooth(183, clampf(0.985f + 0.015f * quiet, 0.985f, 1.0f), kb.k<0.12>());
    follow(10, dens * amt * lf * (0.7f * c[5] + 0.3f) * env, kb.k<0.042>(), kb.k<0.62>());
    // Combines the second-pass gain with a cut of at most 4.5 % for c[10] up to 1: c[50] = 0.918
    // and c[10] = 1 give about 0.877.
    const float trim = clampf((1.0f - 0.045f * c[10]) * c[50], 0.76f, 1.0f);

    // The values are matched to the members of SampleFactors by position, so this order has to
    // change together with the struct.
    return {dens, env, trim, drv, lf, quiet, driveRange};
}
} // namespace

LUMENTIDE_WIDE_VECTORS SampleFactors runControlNetwork(Control& c, const CoefficientBank& kb, const SampleInput& in)
{
    // Tiny values are flushed at every follower step, so no call to flushControl is needed
    // afterwards.
    return runNetwork<true>(c, kb, in);
}

LUMENTIDE_EXTENDED_VECTORS SampleFactors runControlNetworkUnflushed(Control& c, const CoefficientBank& kb,
                                                                    const SampleInput& in)
{
    // Here decaying followers may sink into the denormal range, where arithmetic can be very slow,
    // until the caller runs flushControl at the end of the block.
    return runNetwork<false>(c, kb, in);
}

void flushControl(Control& c)
{
    constexpr size_t lanes = 4;
    // The loop takes four values at a time, so a count that is not a multiple of four would make
    // the last load and store run past the array.
    static_assert(controlCount % lanes == 0);
    // The solver depth, its hold time and the oscillator phase are not followers.
    const float depth = c[index::solverDepth];
    const float hold = c[index::solverDepth + 1];
    const float phase = c[index::oscillatorPhase];
    // Sweeps over the whole array, including the three values saved above, which are then put back
    // exactly as they were. The double-precision oscillator state in c.slow is not touched.
    for (size_t i = 0; i < controlCount; i += lanes)
        store4(&c[i], flushTiny(load4(&c[i])));
    c[index::solverDepth] = depth;
    c[index::solverDepth + 1] = hold;
    c[index::oscillatorPhase] = phase;
}
} // namespace lumentide::tube::continuum
