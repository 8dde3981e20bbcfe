#pragma once

#include "engines/tube/DoublePair.h"
#include "engines/tube/ModulationNetwork.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The drive network's rows, for the two files that run them: the exact order with its products and
// sums apart, and the fast order compiled where they may fuse. Internal to each file that includes
// it, so neither file's compiled form stands in for the other's.
namespace lumentide::tube::modulation
{
namespace
{
inline double clamp01(double x) { return clampValue(x, 0.0, 1.0); }

inline double limitAmount(double amount) { return clampValue(amount, 0.0, 0.25); }

inline bool gateOpen(const TubeModel& model, AmountField first, AmountField second)
{
    return model.*first > 0.0 || model.*second > 0.0;
}

// The table rows are unrolled at compile time: each weighted sum becomes straight-line code,
// added left to right exactly as evaluate() does (the fast order below plans its own order).
template <size_t Row, int Which>
struct FollowerMix
{
    static constexpr const Mix& get()
    {
        if constexpr (Which == 0)
            return followerBlocks[Row].target;
        else if constexpr (Which == 1)
            return followerBlocks[Row].settle;
        else
            return followerBlocks[Row].driveTerm;
    }
};

// Both the one-channel form (T = double) and the two-channel form (T = DoublePair, left and right
// in one register) run this code, so they compute the same values bit for bit.
template <typename T>
using ValuesOf = std::array<T, Src::count>;

template <typename M, size_t I, typename T>
__attribute__((always_inline)) inline T termAt(const ValuesOf<T>& v)
{
    constexpr Term t = M::get().terms[I];
    if constexpr (t.op == Op::value)
        return T(t.w) * v[t.a];
    else if constexpr (t.op == Op::absOf)
        return T(t.w) * magnitudeOf(v[t.a]);
    else if constexpr (t.op == Op::absDiff)
        return T(t.w) * magnitudeOf(v[t.a] - v[t.b]);
    else
        return T(t.w) * maxOf(T(0.0), v[t.a] - v[t.b]);
}

template <typename M, typename T, size_t... I>
__attribute__((always_inline)) inline T sumTerms(const ValuesOf<T>& v, std::index_sequence<I...>)
{
    return (... + termAt<M, I, T>(v));
}

template <typename M, typename T>
__attribute__((always_inline)) inline T evaluateStatic(const ValuesOf<T>& v)
{
    constexpr size_t count = M::get().count;
    if constexpr (count == 0)
        return T(0.0);
    else
        return sumTerms<M, T>(v, std::make_index_sequence<count>{});
}

// The fast order of the paired network. Each row's sums add the values the frame made latest
// last, and the followers leave their flush to the end of the network, so the chain from one row
// to the next is a few operations shorter; the last bits differ from the exact order.

// Where in the frame a value is made, as steps of the rows' chains: a row's u, fast, slow and settle
// followers, its d and then its drive. Values not written earlier in the frame are ready at 0.
enum Step : int
{
    stepU = 0,
    stepFast,
    stepSlow,
    stepSettle,
    stepD,
    stepDrive,
    stepsPerRow
};

constexpr int stepAt(int row, int step) { return 1 + row * stepsPerRow + step; }

// The step at which source s is ready for row `row`: before its follower updates (the target and
// an early settle mix, updated = false) or after them.
constexpr int readyStep(size_t row, bool updated, Source s)
{
    const int r = static_cast<int>(row);
    if (s == Src::drive)
        return r == 0 ? 0 : stepAt(r - 1, stepDrive);
    if (s == Src::u)
        return r >= 2 ? stepAt(2, stepU) : 0;
    if (s == Src::dPos || s == Src::dNeg)
        return updated ? stepAt(r, stepD) : 0;
    for (size_t k = 0; k <= row && k < followerBlocks.size(); ++k)
    {
        const FollowerBlock& block = followerBlocks[k];
        if (k == row && !updated)
            break;
        const int kr = static_cast<int>(k);
        if (s == block.fastSlot)
            return stepAt(kr, stepFast);
        if (block.slowSlot >= 0 && s == block.slowSlot)
            return stepAt(kr, stepSlow);
        if (s == block.settleSlot)
            return stepAt(kr, stepSettle);
    }
    return 0;
}

// Cycles, roughly: a step of a row's chain, one addition, and each kind of term.
constexpr int stepCycles = 16;
constexpr int addCycles = 4;
constexpr int termCycles(const Term& t)
{
    return t.op == Op::value ? 4 : t.op == Op::absOf ? 5 : t.op == Op::absDiff ? 9 : 12;
}

// A sum's order: the leaves (terms) are nodes 0 to count - 1, and step k adds two nodes into node
// count + k. The two nodes ready first are always added first, so the values made latest come in
// at the end.
struct SumPlan
{
    size_t count = 0;
    std::array<std::array<uint8_t, 2>, 9> add{};
};

constexpr SumPlan planSum(const Mix& mix, size_t row, bool updated)
{
    SumPlan plan;
    plan.count = mix.count;
    std::array<int, 19> ready{};
    std::array<bool, 19> open{};
    for (size_t i = 0; i < mix.count; ++i)
    {
        const Term& t = mix.terms[i];
        ready[i] = stepCycles * std::max(readyStep(row, updated, t.a), readyStep(row, updated, t.b)) + termCycles(t);
        open[i] = true;
    }
    for (size_t k = 0; k + 1 < mix.count; ++k)
    {
        int first = -1;
        int second = -1;
        for (int n = 0; n < static_cast<int>(mix.count + k); ++n)
        {
            if (!open[n])
                continue;
            if (first < 0 || ready[n] < ready[first])
            {
                second = first;
                first = n;
            }
            else if (second < 0 || ready[n] < ready[second])
                second = n;
        }
        const size_t into = mix.count + k;
        open[first] = open[second] = false;
        open[into] = true;
        ready[into] = std::max(ready[first], ready[second]) + addCycles;
        plan.add[k] = {static_cast<uint8_t>(std::min(first, second)), static_cast<uint8_t>(std::max(first, second))};
    }
    return plan;
}

template <typename M, size_t Row, bool Updated>
struct PlannedMix
{
    static constexpr SumPlan plan = planSum(M::get(), Row, Updated);
};

template <typename P, typename T, size_t Count, size_t... K>
__attribute__((always_inline)) inline T addPlanned(std::array<T, 2 * Count - 1>& n, std::index_sequence<K...>)
{
    ((n[Count + K] = n[P::plan.add[K][0]] + n[P::plan.add[K][1]]), ...);
    return n[2 * Count - 2];
}

template <typename M, size_t Row, bool Updated, typename T, size_t... I>
__attribute__((always_inline)) inline T sumPlanned(const ValuesOf<T>& v, std::index_sequence<I...>)
{
    constexpr size_t count = sizeof...(I);
    std::array<T, 2 * count - 1> n;
    ((n[I] = termAt<M, I, T>(v)), ...);
    return addPlanned<PlannedMix<M, Row, Updated>, T, count>(n, std::make_index_sequence<count - 1>{});
}

template <typename M, size_t Row, bool Updated, typename T>
__attribute__((always_inline)) inline T evaluatePlanned(const ValuesOf<T>& v)
{
    constexpr size_t count = M::get().count;
    if constexpr (count == 0)
        return T(0.0);
    else
        return sumPlanned<M, Row, Updated, T>(v, std::make_index_sequence<count>{});
}

template <typename M, size_t Row, bool Updated, bool Fast, typename T>
__attribute__((always_inline)) inline T mixOf(const ValuesOf<T>& v)
{
    if constexpr (Fast)
        return evaluatePlanned<M, Row, Updated, T>(v);
    else
        return evaluateStatic<M, T>(v);
}

// Values that are never negative: the followers (of targets clamped to 0..1, or of magnitudes),
// the frame's levels and u.
constexpr bool neverNegative(Source s)
{
    if (s == Src::levelFast || s == Src::levelMid || s == Src::stereoSpread || s == Src::levelSlow || s == Src::u)
        return true;
    for (const int slot : {1, 3, 8, 11, 12, 14})
        if (s == slot)
            return true;
    for (const FollowerBlock& block : followerBlocks)
        if (s == block.fastSlot || s == block.slowSlot || s == block.settleSlot)
            return true;
    return false;
}

// Whether a mix is a sum of terms that are never negative, so its clamp needs no lower bound.
constexpr bool neverNegative(const Mix& mix)
{
    for (size_t i = 0; i < mix.count; ++i)
    {
        const Term& t = mix.terms[i];
        if (t.w < 0.0 || (t.op == Op::value && !neverNegative(t.a)))
            return false;
    }
    return true;
}

// clampOf(x, 0, 1); in the fast order only min(x, 1) where x cannot be below 0.
template <typename M, bool Fast, typename T>
__attribute__((always_inline)) inline T unitOf(T x)
{
    if constexpr (Fast && neverNegative(M::get()))
        return minOf(x, T(1.0));
    else
        return clampOf(x, T(0.0), T(1.0));
}

// A row's settle mix as the weights of its own fast and slow followers, read after their update,
// and the rest of its terms; linear when those are plain values, so the fast order can carry them
// through the followers' updates.
struct SettleSplit
{
    double fast = 0.0, slow = 0.0;
    bool linear = true;
    Mix rest;
};

constexpr SettleSplit splitSettle(const FollowerBlock& block)
{
    SettleSplit split;
    for (size_t i = 0; i < block.settle.count; ++i)
    {
        const Term& t = block.settle.terms[i];
        const bool own = t.a == block.fastSlot || t.b == block.fastSlot
                         || (block.slowSlot >= 0 && (t.a == block.slowSlot || t.b == block.slowSlot));
        if (!own)
            split.rest.terms[split.rest.count++] = t;
        else if (t.op != Op::value)
            split.linear = false;
        else if (t.a == block.fastSlot)
            split.fast += t.w;
        else
            split.slow += t.w;
    }
    split.linear = split.linear && !block.settleBefore && (split.fast != 0.0 || split.slow != 0.0);
    return split;
}

template <size_t Row>
struct SettleRest
{
    static constexpr SettleSplit split = splitSettle(followerBlocks[Row]);
    static constexpr const Mix& get() { return split.rest; }
};

// The fast order's coefficients of a row (TubeModel::fastDriveCoefficients): the followers' as
// state (1 - c) + target c, and the settle mix's own fast and slow terms carried through them.
enum FastCoefficient : size_t
{
    attackAt,
    attackKeep,
    releaseAt,
    releaseKeep,
    settleAt,
    settleKeep,
    slowInSettle,        // ws (1 - release), on the slow follower before its update
    attackInSettle,      // w attack, with w = wf + ws release
    attackKeepInSettle,  // w (1 - attack)
    releaseInSettle,     // w release
    releaseKeepInSettle, // w (1 - release)
    // d = fast - k x as dFast fast - dKeep x_old - dAt m, x the slow follower (m then 0) or the
    // settle follower (dFast then 1, m the settle follower's target)
    dFast,
    dKeep,
    dAt,
    fastCoefficientsPerRow = 16
};
static_assert(fastCoefficientsPerRow * followerBlocks.size() == fastDriveCoefficientCount);

template <size_t... Rows>
void makeFastCoefficients(const std::array<double, driveCoefficientCount>& in,
                          std::array<double, fastDriveCoefficientCount>& out, std::index_sequence<Rows...>)
{
    const auto row = [&](const double* c, const FollowerBlock& block, const SettleSplit& split, double* into)
    {
        const double w = split.fast + split.slow * c[1];
        into[attackAt] = c[0];
        into[attackKeep] = 1.0 - c[0];
        into[releaseAt] = c[1];
        into[releaseKeep] = 1.0 - c[1];
        into[settleAt] = c[2];
        into[settleKeep] = 1.0 - c[2];
        into[slowInSettle] = split.slow * (1.0 - c[1]);
        into[attackInSettle] = w * c[0];
        into[attackKeepInSettle] = w * (1.0 - c[0]);
        into[releaseInSettle] = w * c[1];
        into[releaseKeepInSettle] = w * (1.0 - c[1]);
        const bool threeSlots = block.slowSlot >= 0;
        into[dFast] = threeSlots ? 1.0 - block.k * c[1] : 1.0;
        into[dKeep] = block.k * (threeSlots ? 1.0 - c[1] : 1.0 - c[2]);
        into[dAt] = threeSlots ? 0.0 : block.k * c[2];
    };
    (row(&in[3 * Rows], followerBlocks[Rows], SettleRest<Rows>::split, &out[fastCoefficientsPerRow * Rows]), ...);
}

// 1 + a (w1 x1 + w2 x2) as (1 + a w1 x1) + a w2 x2, x2 the row's d: the d enters one
// multiplication and addition before the drive's.
template <typename M, size_t Row, typename T>
__attribute__((always_inline)) inline T driveFactor(const ValuesOf<T>& v, double a)
{
    constexpr Mix mix = M::get();
    constexpr bool lastIsD = mix.terms[1].a == Src::dPos || mix.terms[1].a == Src::dNeg;
    constexpr Term early = mix.terms[lastIsD ? 0 : 1];
    constexpr Term late = mix.terms[lastIsD ? 1 : 0];
    if constexpr (mix.count == 2 && early.op == Op::value && late.op == Op::value
                  && (late.a == Src::dPos || late.a == Src::dNeg))
        return (T(1.0) + T(a * early.w) * v[early.a]) + T(a * late.w) * v[late.a];
    else
        return T(1.0) + T(a) * evaluatePlanned<M, Row, true, T>(v);
}

// Fast: the fast order of the paired network (the per-channel form and the exact order pass false).
template <size_t Row, bool Fast, typename T>
__attribute__((always_inline)) inline void runFollowerBlock(const TubeModel& model, ValuesOf<T>& v, T& drive,
                                                            const double* coefficients)
{
    constexpr const FollowerBlock& block = followerBlocks[Row];
    using Target = FollowerMix<Row, 0>;
    using Settle = FollowerMix<Row, 1>;
    using DriveTerm = FollowerMix<Row, 2>;
    T& fast = v[static_cast<size_t>(block.fastSlot)];
    T& settle = v[static_cast<size_t>(block.settleSlot)];
    constexpr bool threeSlots = block.slowSlot >= 0;
    if (!gateOpen(model, block.first, block.second))
    {
        fast = T(0.0);
        settle = T(0.0);
        if constexpr (threeSlots)
            v[static_cast<size_t>(block.slowSlot)] = T(0.0);
        return;
    }
    const T zero(0.0);
    const T one(1.0);
    const double a = limitAmount(model.*block.first);
    v[Src::drive] = drive;
    if constexpr (Row == 2 && Fast)
        v[Src::u] = clampOf((T(0.22) * v[8] + T(0.14) * v[12]) + (T(0.12) * v[Src::levelFast] + T(0.34) * v[16])
                                + T(0.18) * v[20],
                            zero, one);
    else if constexpr (Row == 2)
        v[Src::u] =
            clampOf(T(0.22) * v[8] + T(0.34) * v[16] + T(0.18) * v[20] + T(0.14) * v[12] + T(0.12) * v[Src::levelFast],
                    zero, one);
    const T target = unitOf<Target, Fast>(mixOf<Target, Row, false, Fast>(v));
    if constexpr (Fast)
    {
        const double* c = coefficients + fastCoefficientsPerRow * Row;
        // Both followers' results, then the one the comparison picks: the comparison leaves the chain.
        const T old = fast;
        fast = selectGreater(target, old, old * T(c[attackKeep]) + target * T(c[attackAt]),
                             old * T(c[releaseKeep]) + target * T(c[releaseAt]));
        T* slow = threeSlots ? &v[static_cast<size_t>(block.slowSlot)] : nullptr;
        // d from the followers before their update, so that it waits for no more than they do.
        const T dEarly = T(c[dFast]) * fast - T(c[dKeep]) * (threeSlots ? *slow : settle);
        T mix;
        if constexpr (SettleRest<Row>::split.linear)
        {
            // The settle mix as rest + wf fast + ws slow, with fast and slow written out in the
            // target: the target enters it one multiplication and addition before the pick.
            T rest = evaluatePlanned<SettleRest<Row>, Row, true, T>(v);
            if constexpr (threeSlots)
            {
                rest = rest + T(c[slowInSettle]) * *slow;
                *slow = *slow * T(c[releaseKeep]) + fast * T(c[releaseAt]);
            }
            mix = selectGreater(target, old, (rest + T(c[attackKeepInSettle]) * old) + T(c[attackInSettle]) * target,
                                (rest + T(c[releaseKeepInSettle]) * old) + T(c[releaseInSettle]) * target);
        }
        else
        {
            const T early = block.settleBefore ? mixOf<Settle, Row, false, Fast>(v) : zero;
            if constexpr (threeSlots)
                *slow = *slow * T(c[releaseKeep]) + fast * T(c[releaseAt]);
            mix = block.settleBefore ? early : mixOf<Settle, Row, true, Fast>(v);
        }
        const T m = unitOf<Settle, Fast>(mix);
        settle = settle * T(c[settleKeep]) + m * T(c[settleAt]);
        T d = dEarly;
        if constexpr (!threeSlots)
            d = dEarly - T(c[dAt]) * m;
        v[Src::dPos] = maxOf(zero, d);
        v[Src::dNeg] = maxOf(zero, -d);
        drive *= driveFactor<DriveTerm, Row>(v, a);
        return;
    }
    const double attack = coefficients[3 * Row];
    const double release = coefficients[3 * Row + 1];
    const double settleCoef = coefficients[3 * Row + 2];
    followAttackReleaseOf(fast, target, attack, release);

    T d = zero;
    if constexpr (threeSlots)
    {
        T& slow = v[static_cast<size_t>(block.slowSlot)];
        const T settleEarly = block.settleBefore ? evaluateStatic<Settle>(v) : zero;
        followOf(slow, fast, T(release));
        const T settleMix = block.settleBefore ? settleEarly : evaluateStatic<Settle>(v);
        followOf(settle, clampOf(settleMix, zero, one), T(settleCoef));
        d = clampOf(fast - T(block.k) * slow, T(-1.0), one);
    }
    else
    {
        followOf(settle, clampOf(evaluateStatic<Settle>(v), zero, one), T(settleCoef));
        d = clampOf(fast - T(block.k) * settle, T(-1.0), one);
    }
    v[Src::dPos] = maxOf(zero, d);
    v[Src::dNeg] = maxOf(zero, -d);
    drive *= one + T(a) * evaluateStatic<DriveTerm>(v);
}

// Inlined, as the two below, into each vector width of runDriveNetwork. The running drive stays in
// a local: through the reference it would go to memory after every row, since the slots' stores
// may alias it.
template <bool Fast = false, typename T, size_t... Rows>
__attribute__((always_inline)) inline void runFollowerRows(const TubeModel& model, ValuesOf<T>& v, T& drive,
                                                           const double* coefficients, std::index_sequence<Rows...>)
{
    T running = drive;
    (runFollowerBlock<Rows, Fast, T>(model, v, running, coefficients), ...);
    drive = running;
}

constexpr size_t macroCoefficients = 3 * followerBlocks.size();
static_assert(macroCoefficients + 3 == driveCoefficientCount);

// Fast leaves the followers' flush to the end of the network.
template <bool Fast = false, typename T>
__attribute__((always_inline)) inline void runMacroGroupsOf(const TubeModel& model, ValuesOf<T>& v, T& drive,
                                                            const double* coefficients)
{
    const auto flush = [](T x) { return Fast ? x : flushDenormal(x); };
    const TubeModel& m = model;
    const T zero(0.0);
    const T one(1.0);
    const auto unit = [&](T x) { return clampOf(x, zero, one); };
    if (m.dynamic_dignity_amt > 0.0 || m.phrase_flow_amt > 0.0 || m.micro_release_grace_amt > 0.0
        || m.harmonic_weave_amt > 0.0 || m.ensemble_coherence_amt > 0.0 || m.overtone_settle_amt > 0.0
        || m.center_gravity_amt > 0.0 || m.human_anchor_amt > 0.0 || m.emotional_stability_amt > 0.0)
    {
        const T y = unit(T(0.16) * v[12] + T(0.26) * v[19] + T(0.2) * v[16] + T(0.14) * v[22] + T(0.12) * v[14]
                         + T(0.12) * v[52]);
        const T z = unit(T(0.24) * v[23] + T(0.2) * v[33] + T(0.16) * v[34] + T(0.14) * v[37] + T(0.12) * v[46]
                         + T(0.14) * v[70]);
        const T x = unit(T(0.18) * v[28] + T(0.22) * v[20] + T(0.16) * v[29] + T(0.14) * v[77] + T(0.14) * v[78]
                         + T(0.16) * v[26]);
        const T h = unit(T(0.18) * v[17] + T(0.26) * v[Src::levelSlow] + T(0.14) * v[22] + T(0.12) * v[32]
                         + T(0.1) * v[55] + T(0.1) * v[58] + T(0.1) * v[40]);
        drive *= (one + T(0.0009 * m.dynamic_dignity_amt) * y) * (one + T(0.0007 * m.harmonic_weave_amt) * x)
                 * (one + T(0.0004 * m.human_anchor_amt) * (T(0.7) * h + T(0.3) * z)
                    + T(0.00055 * m.center_gravity_amt) * h);
    }

    if (m.silence_authority_amt > 0.0 || m.black_continuity_step10_amt > 0.0 || m.void_tension_amt > 0.0
        || m.human_micro_life_amt > 0.0 || m.inflection_truth_amt > 0.0 || m.micro_gesture_amt > 0.0
        || m.afterglow_truth_amt > 0.0 || m.emotional_decay_amt > 0.0 || m.release_memory_amt > 0.0)
    {
        const T f = unit(T(0.34) * v[26] + T(0.18) * v[25] + T(0.12) * v[58] + T(0.1) * v[57]);
        const T vv = unit(T(0.18) * v[23] + T(0.22) * v[22] + T(0.16) * v[32] + T(0.14) * v[31] + T(0.16) * v[14]
                          + T(0.14) * v[17]);
        const T w = unit(T(0.24) * v[12] + T(0.18) * v[19] + T(0.16) * v[70] + T(0.14) * v[45]);
        const double* memo = coefficients + macroCoefficients;
        v[88] = flush(unit(v[88] + (f - v[88]) * T(memo[0])));
        v[91] = flush(unit(v[91] + (vv - v[91]) * T(memo[1])));
        v[92] = flush(unit(v[92] + (T(0.4) * w + T(0.6) * vv - v[92]) * T(memo[2])));
        drive *= one + T(0.00042 * m.silence_authority_amt) * v[88] + T(0.00036 * m.human_micro_life_amt) * v[91]
                 + T(0.00028 * m.inflection_truth_amt) * v[92];
    }
    else
    {
        v[88] = v[91] = v[92] = zero;
    }
}

// The followers the network stores: table A's slots and the second macro group's.
constexpr size_t networkSlotCount = []
{
    size_t n = 3;
    for (const FollowerBlock& block : followerBlocks)
        n += block.slowSlot >= 0 ? 3 : 2;
    return n;
}();
constexpr auto networkSlots = []
{
    std::array<uint8_t, networkSlotCount> slots{};
    size_t n = 0;
    for (const FollowerBlock& block : followerBlocks)
    {
        slots[n++] = static_cast<uint8_t>(block.fastSlot);
        if (block.slowSlot >= 0)
            slots[n++] = static_cast<uint8_t>(block.slowSlot);
        slots[n++] = static_cast<uint8_t>(block.settleSlot);
    }
    slots[n++] = 88;
    slots[n++] = 91;
    slots[n++] = 92;
    return slots;
}();

template <typename T, size_t... I>
__attribute__((always_inline)) inline void flushNetworkSlots(ValuesOf<T>& v, std::index_sequence<I...>)
{
    ((v[networkSlots[I]] = flushDenormal(v[networkSlots[I]])), ...);
}
} // namespace

// The fast order of the paired network (model.fastDriveNetwork), from the fast coefficients and
// the exact ones' macro-group entries.
void runFastDriveNetwork(const TubeModel& model, PairValues& v, DoublePair& drive, const double* coefficients);
} // namespace lumentide::tube::modulation
