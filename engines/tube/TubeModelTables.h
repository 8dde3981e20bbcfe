#pragma once

#include "engines/tube/TubeModel.h"

#include <array>
#include <cstdint>
#include <initializer_list>

// The valve model's coefficient tables as data: the slow regulator's rows and the blocks of the
// per-sample modulation network. The code that runs them lives in TubePreparation.cpp and
// ModulationNetwork.cpp.
namespace lumentide::tube
{
struct RegulatedAmount
{
    AmountField field;
    double cap, lo, hi;
    double transient, level, low, sustain, balancePositive, balanceNegative;
    double seconds;
};
extern const std::array<RegulatedAmount, regulatedAmountCount> regulatedAmounts;

namespace modulation
{
// Values a weighted mix can read: the channel's 97 follower slots, then the solver's running values
// and the scratch results of a block.
using Source = uint8_t;
constexpr Source slot(int index) { return static_cast<Source>(index); }
namespace Src
{
constexpr Source levelFast = 97;
constexpr Source levelMid = 98;
constexpr Source stereoSpread = 99;
constexpr Source levelSlow = 100;
constexpr Source drive = 101;
constexpr Source lastOutput = 102;
constexpr Source loadDev = 103; // |loadFactor - 1|
constexpr Source u = 104;
constexpr Source dPos = 105;
constexpr Source dNeg = 106;
constexpr Source c = 107;
constexpr Source e = 108;
constexpr Source zero = 109;
constexpr int count = 110;
} // namespace Src

enum class Op : uint8_t
{
    value,   // w * a
    absOf,   // w * |a|
    absDiff, // w * |a - b|
    posDiff  // w * max(0, a - b)
};

struct Term
{
    Op op = Op::value;
    Source a = Src::zero;
    Source b = Src::zero;
    double w = 0.0;
};
constexpr Term val(double w, Source a) { return {Op::value, a, Src::zero, w}; }
constexpr Term absOf(double w, Source a) { return {Op::absOf, a, Src::zero, w}; }
constexpr Term absDiff(double w, Source a, Source b) { return {Op::absDiff, a, b, w}; }
constexpr Term posDiff(double w, Source a, Source b) { return {Op::posDiff, a, b, w}; }

// A weighted sum, evaluated left to right.
struct Mix
{
    std::array<Term, 10> terms{};
    uint8_t count = 0;

    constexpr Mix() = default;
    constexpr Mix(std::initializer_list<Term> list)
    {
        for (const Term& term : list)
            terms[count++] = term;
    }
};

// Table A: a follower block that multiplies the drive.
struct FollowerBlock
{
    AmountField first, second;
    int fastSlot, slowSlot, settleSlot; // slowSlot -1: a two-slot block
    AmountField attackKey;
    double attackFloor;
    AmountField releaseKey;
    double releaseFloor;
    Mix target;
    Mix settle;
    double settleSeconds;
    bool settleBefore; // settle mix read before the fast and slow updates
    double k;
    Mix driveTerm;
};
extern const std::array<FollowerBlock, 26> followerBlocks;

// Table C: load and grid.
struct LoadGridBlock
{
    AmountField first, second;
    Source f, s, x;
    double cv, cu, cb, gu, gd, gb;
};
extern const std::array<LoadGridBlock, 5> loadGridBlocks;

// Table D: supply.
struct SupplyBlock
{
    AmountField first, second;
    Source f, s, x;
    double cw, ct, cs;
};
extern const std::array<SupplyBlock, 7> supplyBlocks;

// Table E: output factors. Each block first computes up to two clamped intermediates (into Src::c
// and Src::e), then multiplies swing by (1 + a * firstTerm) * (1 + b * secondTerm).
enum class Limit : uint8_t
{
    none,
    unit,   // clamp to 0..1
    atMost1 // min(1, v)
};
struct Intermediate
{
    Source into = Src::zero;
    Limit limit = Limit::none;
    Mix mix;
};
struct OutputBlock
{
    AmountField first, second;
    Intermediate one, two;
    Mix firstTerm, secondTerm;
};
extern const std::array<OutputBlock, 12> outputBlocks;

// Table F: the limited chain; the second factor reads Src::c.
struct ChainBlock
{
    AmountField first, second;
    Source f, s, x;
    double pc, pw;
    Mix secondTerm;
};
extern const std::array<ChainBlock, 9> chainBlocks;

// Table G: terms of the transformer's magnetic memory.
struct MagneticMemoryTerm
{
    AmountField amount;
    double weight;
    Source slot;
};
extern const std::array<MagneticMemoryTerm, 8> magneticMemoryTerms;

// Table H: after the transformer.
struct PostTransformerBlock
{
    AmountField first, second;
    Source f, s, x;
    double ha, hb;
};
extern const std::array<PostTransformerBlock, 5> postTransformerBlocks;
} // namespace modulation
} // namespace lumentide::tube
