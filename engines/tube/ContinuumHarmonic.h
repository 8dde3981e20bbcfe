/*
 * Turns one channel's sample into four tanh equations and mixes their solutions into a shaped
 * value; a separate pair of steps adds a small tanh residual to a sample. harmonicPrepare advances
 * two followers and returns the coefficients, the caller solves them, and harmonicCombine takes
 * the same HarmonicSolves with the four results and advances two more followers. saturatorCurve
 * and saturateFrom are split the same way, with the caller computing the two tanh values in
 * between. Follower state lives in paired Control slots, one per channel, so repeating a step for
 * the same sample would move that channel's followers twice.
 */
#pragma once

#include "engines/tube/Continuum.h"

#include <algorithm>
#include <array>
#include <cmath>

// The harmonic stage's and the output saturator's steps (declared in Continuum.h), inline so that
// each caller compiles them for its own vector width and shares what the two channels' calls have
// in common.
namespace lumentide::tube::continuum
{
// Exact as the reference reads its slow follower; otherwise the follower's value before its flush.
template <bool Exact = true>
__attribute__((always_inline)) inline HarmonicSolves harmonicPrepare(Control& k, const CoefficientBank& kb,
                                                                     const SampleFactors& f, float amt, float x,
                                                                     float lp, float y, int channel)
{
    const bool left = channel == 0;
    float& bias = k[left ? 27 : 28];
    float& slow = k[left ? 31 : 32];
    const float cA = k[left ? 138 : 139];
    const float cB = k[left ? 140 : 141];
    const float cE = k[left ? 148 : 149];
    const float t = k[left ? 59 : 60];

    const float g = f.dens * amt * (k[5] * 0.8f + 0.2f) * f.env;
    const float biasTarget = c01(k[3] * 0.26f + k[5] * 0.52f + k[8] * 0.1f);
    // The coefficient depends on direction: k<0.04> while the target is above the bias, k<0.41>
    // when it is equal or below. Nothing else in this function reads the bias; writeMeters
    // averages both channels' slots.
    followStep(bias, biasTarget, selectGreater(biasTarget, bias, kb.k<0.04>(), kb.k<0.41>()));
    float slowNow = 0.0f;
    if constexpr (Exact)
    {
        followStep(slow, lp - 0.3f * x, kb.k<0.085>());
        slowNow = slow;
    }
    else
        slowNow = followStepAhead(slow, lp - 0.3f * x, kb.k<0.085>());

    const float u = (k[50] * 0.22f + 0.78f) * (k[51] * 0.34f + 0.78f);
    const float v = k[84] * 0.1f + 0.94f - k[85] * 0.08f;
    // D is the drive into the solves: exactly 1 when g is 0, growing linearly with g. The clamps
    // on u and v bound how far those two factors can scale that growth.
    const float D = 1.0f
                    + (k[62] * 0.15f + 0.69f + k[66] * 0.09f + k[74] * 0.17f + k[76] * 0.12f + t * 0.14f + k[83] * 0.1f)
                          * g * ((1.0f - k[6]) * 0.28f + 0.72f) * clampf(u, 0.55f, 1.2f) * clampf(v, 0.82f, 1.06f)
                          * (1.0f - k[58] * 0.34f);
    const float A = ((1.0f - k[7]) * 0.021f + 0.009f) * g * (k[8] * 0.28f + 0.72f) + (k[46] + k[47]) * 0.5f * 0.004f
                    + k[76] * 0.01f + (1.0f - k[84] * 0.55f) * k[83] * 0.0045f;
    // A and B are offsets: B shifts the last two solves alike, while A enters the first two with
    // the same sign in both.
    const float B = (k[93] * 0.32f + 1.1f) * A;
    const float s = 0.15f * (y - x) + 0.64f * lp + 0.11f * slowNow;

    HarmonicSolves settings{};
    settings.g = g;
    // The depth slot is a float compared by threshold: 16 and above gives 4 passes, 8 up to 16
    // gives 3, anything lower gives 2.
    settings.iterations = k[154] >= 16.0f ? 4 : (k[154] >= 8.0f ? 3 : 2);
    settings.gain =
        clampf(cA * 0.12f + 0.94f - cB * 0.1f - k[153] * 0.07f
                   - (((1.0f - k[166]) * 0.45f + 0.55f) * k[165] * 0.02f + k[156] * 0.08f + (1.0f - k[157]) * 0.06f)
                   + k[158] * 0.045f,
               0.7f, 1.16f);
    settings.fb1 = cB * 0.05f + 0.035f;
    settings.fb2 = cE * 0.04f + 0.02f + k[164] * 0.018f;

    // N and M read both channels' slots, so left and right get the same values. Equal slots 138
    // and 139 leave N at 1; a difference of 0.5 gives 0.95.
    const float N = clampf(1.0f - std::fabs(k[138] - k[139]) * 0.1f, 0.88f, 1.0f);
    const float M = clampf(1.0f - (k[140] + k[141]) * 0.065f, 0.84f, 1.0f);
    const float Q = (k[118] * 0.12f + 0.18f) * k[120] + (k[118] * 0.1f + 0.13f) * k[119];
    const float O = (k[125] * 0.07f + 0.88f + k[142] * 0.05f + k[157] * 0.06f - k[160] * 0.018f * k[161])
                    * (k[118] * 0.31f + 0.92f) * D * (k[126] * 0.16f + 0.88f)
                    * (k[131] * 0.06f + 0.94f + k[143] * 0.04f) * N * M;
    const float V = (k[122] * 0.34f + 1.0f + k[132] * 0.1f + k[137] * 0.09f + k[144] * 0.08f + k[145] * 0.06f
                     + k[159] * 0.07f + k[162] * 0.045f - k[163] * 0.018f * k[136])
                    * (k[150] * 0.1f + 1.0f + k[151] * 0.07f + k[164] * 0.045f);

    // Solves 0 and 1 take s - Q with opposite signs around a shared 0.24 A, and c flips their
    // second feedback term. Solves 2 and 3 differ only by the input D s, so at s = 0 they are
    // equal and S1 - S0 in harmonicCombine cancels what the offset B alone produces.
    settings.a = {(0.24f * A + s - Q) * O / V, (0.24f * A - s + Q) * O / V, D * s, 0.0f};
    settings.b = {0.1f * A, 0.1f * A, B, B};
    settings.c = {1.0f, -1.0f, 1.0f, 1.0f};
    return settings;
}

// Exact keeps the reference's order of operations; otherwise the solved values meet the factors
// that do not depend on them only once they are multiplied together, one product instead of six
// after the solves.
template <bool Exact = true>
__attribute__((always_inline)) inline HarmonicResult
harmonicCombine(Control& k, const CoefficientBank& kb, const SampleFactors& f, const HarmonicSolves& solves,
                const std::array<float, 4>& solved, float lp, int channel)
{
    const bool left = channel == 0;
    float& env1 = k[left ? 29 : 30];
    float& env2 = k[left ? 64 : 65];
    const float t = k[left ? 59 : 60];
    const float g = solves.g;
    const float P1 = solved[0];
    const float P2 = solved[1];
    const float S1 = solved[2];
    const float S0 = solved[3];

    const float e = c01((g * 0.28f + 0.42f) * std::fabs(lp));
    // Order matters: env2 follows the env1 just updated, so swapping the steps would delay it by
    // one call. The new env1 is also returned as h.
    followStep(env1, e, kb.k<0.032>());
    followStep(env2, env1, kb.k<0.24>());
    const float h = env1;

    // W crossfades the two pairs of solves: 0 keeps only P1 - P2, 1 only S1 - S0. At 0.72 the
    // first pair weighs 0.28 and the second 0.72.
    const float W = c01(k[93]);
    const float X2 = k[152];
    const float gain125 = k[125] * 0.045f + 0.955f + k[142] * 0.035f;
    const float gain119 =
        1.0f - std::fabs(k[119]) * k[118] * 0.075f + k[137] * 0.02f * k[136] - k[167] * 0.01f * (1.0f - X2);
    const float gain146 = k[146] * 0.06f + 0.94f;
    const float gain152 = X2 * 0.08f + 0.92f;
    float Z = Exact ? (P1 - P2) * 0.5f * gain125 * gain119 * gain146 * gain152 * (1.0f - W) + (S1 - S0) * W
                    : (P1 - P2) * (0.5f * gain125 * gain119 * gain146 * gain152 * (1.0f - W)) + (S1 - S0) * W;
    // A squared term, scaled by g, bends positive and negative halves differently. The right side
    // uses Z from before the addition: Z = 0.5 contributes 0.25 - 0.1 = 0.15 times the factor,
    // while Z = 0 contributes -0.1 times it.
    Z += (k[8] * 0.048f + 0.036f + k[63] * 0.03f + k[74] * 0.07f + k[76] * 0.055f + k[75] * 0.02f + t * 0.034f
          + (k[84] * 0.6f + 0.4f) * k[83] * 0.03f)
         * g * (1.0f - k[58] * 0.58f) * (1.0f - k[6] * 0.24f) * (Z * Z - 0.1f);
    const float drop = (1.0f - k[136] * 0.55f) * k[153] * 0.012f;
    Z -= Exact ? drop * Z * std::fabs(lp) : Z * (drop * std::fabs(lp));
    Z *= f.trim;
    return {Z, g, h};
}

// Depends on neither the channel nor the input sample, so one curve can serve both channels when
// they share drv. With drv, k[76], k[62] and k[8] at 0 and k[93] at 0.72, the two values are
// 0.1146 and 1.48.
__attribute__((always_inline)) inline SaturatorCurve saturatorCurve(const Control& k, float drv)
{
    const float w = c01(k[93]);
    return {k[76] * 0.012f + w * 0.055f + 0.075f, drv * 0.16f + k[62] * 0.18f + 1.48f + k[8] * 0.1f};
}

// Expects d0 = tanh(b c) and d1 = tanh((b + x) c) from the same curve. The state advances even
// when amt is 0, although the output is then x.
template <bool Exact = true>
__attribute__((always_inline)) inline float saturateFrom(Control& k, const CoefficientBank& kb, float amt, float x,
                                                         int channel, const SaturatorCurve& curve, float d0, float d1)
{
    float& state = k[channel == 0 ? 40 : 41];
    const float w = c01(k[93]);
    const float c = curve.c;
    // The derivative of tanh((b + x) c) at x = 0. Dividing by it gives the curve unit gain for
    // small signals, so r holds only the departure from x; the floor of 0.2 keeps a nearly flat
    // curve from blowing r up.
    const float slope = (1.0f - d0 * d0) * c;
    const float r = (d1 - d0) / std::max(slope, 0.2f) - x;
    float stateNow = 0.0f;
    if constexpr (Exact)
    {
        followStep(state, r, kb.k<0.12>());
        stateNow = state;
    }
    else
        stateNow = followStepAhead(state, r, kb.k<0.12>());
    const float h = (1.0f - k[164] * 0.22f) * (k[86] * 0.055f + 0.965f) * (1.0f - k[144] * 0.1f);
    const float gm =
        clampf((1.0f - k[58] * 0.48f) * (w * 0.035f + 0.075f) * (k[84] * 0.14f + 0.86f) * clampf(h, 0.82f, 1.05f),
               0.025f, 0.115f);
    // Subtracting the follower takes the slowly varying part, such as a constant offset, out of
    // the residual before it is added.
    return x + gm * amt * (r - stateNow);
}
} // namespace lumentide::tube::continuum
