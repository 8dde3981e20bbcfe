/*
 * Describes a valve amplifier model's modulation as rows of coefficients, source indices and
 * pointers to TubeModel members, with small constexpr types that give the rows their shape. The
 * first table ties an amount to bounds, signed input weights and a time constant; the tables in
 * the modulation namespace each pair two amounts with the signals they act on. Those signals are
 * indices into one per-channel value array. Follower blocks name the slots they own, and the load,
 * supply, chain, output and transformer rows refer to the same slots by bare number, so a
 * renumbered slot has to change in each table that mentions it.
 */
#pragma once

#include "engines/tube/TubeModel.h"

#include <array>
#include <cstdint>
#include <initializer_list>

// The valve model's coefficient tables as data: the slow regulator's rows and the blocks of the
// per-sample modulation network, as constant expressions so that the code that runs them
// (TubePreparation.cpp, ModulationNetwork.cpp) can unroll them.
namespace lumentide::tube
{
// One row per regulated amount. Rows are filled by position, and after the field come ten doubles
// in a row, so two swapped numbers still compile and only change the sound. The array length comes
// from regulatedAmountCount: a row too many stops compilation, but a row too few leaves a zeroed
// entry whose field points to no member. Keep the count and the rows in step.
struct RegulatedAmount
{
    // A pointer to a member rather than to a value, so a single constant table serves whichever
    // TubeModel object it is applied to. Several of these fields, such as reserve_b_amt and
    // tissue_continuity_amt, also appear as first or second in the modulation tables, so retuning
    // a row here can be felt there too.
    AmountField field;
    // The rows keep 0 < lo < hi < cap. For example pp_bias_shift has 0.006 < 0.02 < 0.05, by far
    // the smallest cap in the table, while the other caps lie between 0.25 and 0.5. Compare a new
    // row against its own cap and not against its neighbours' ranges.
    double cap, lo, hi;
    // Signed weights: a negative one lets its input pull the row's sum down, and 0.0 drops that
    // input from the row. For bias_living_amt, with transient, level, low and sustain all at 1 and
    // both balance inputs at 0, the sum is 0.13 + 0.16 + 0.08 - 0.1 = 0.27.
    double transient, level, low, sustain, balancePositive, balanceNegative;
    // Already in seconds, unlike the attack and release keys of the follower blocks, whose names
    // end in _ms. The rows run from 0.12 for touch_life_amt to 0.82 for release_memory_amt.
    double seconds;
};
// Cap, lo, hi, the weights of transient, level, low, sustain, balance+ and balance-, and the time
// constant in seconds.
inline constexpr std::array<RegulatedAmount, regulatedAmountCount> regulatedAmounts{{
    {&TubeModel::bias_living_amt, 0.5, 0.03, 0.22, 0.13, 0.16, 0.08, -0.1, -0.06, 0.05, 0.14},
    {&TubeModel::psu_recovery_amt, 0.3, 0.015, 0.12, 0.1, 0.22, 0.42, -0.08, -0.04, 0.0, 0.18},
    {&TubeModel::xfmr_bloom_amt, 0.3, 0.02, 0.12, -0.2, -0.18, -0.18, 0.14, -0.08, 0.08, 0.22},
    {&TubeModel::xfmr_life_amt, 0.4, 0.04, 0.14, -0.1, 0.06, -0.08, 0.18, -0.1, 0.1, 0.28},
    {&TubeModel::fb_breath_amt, 0.25, 0.018, 0.085, -0.18, -0.16, -0.12, 0.18, 0.0, 0.08, 0.24},
    {&TubeModel::fb_hysteresis_amt, 0.25, 0.02, 0.095, 0.14, 0.22, 0.2, -0.12, -0.06, 0.0, 0.3},
    {&TubeModel::driver_life_amt, 0.4, 0.035, 0.135, 0.2, 0.12, -0.06, -0.1, 0.05, 0.04, 0.17},
    {&TubeModel::pushpull_amt, 0.5, 0.06, 0.16, 0.08, 0.1, 0.12, -0.08, -0.04, 0.0, 0.26},
    {&TubeModel::pp_bias_shift, 0.05, 0.006, 0.02, 0.1, 0.08, 0.05, -0.05, 0.0, 0.02, 0.24},
    {&TubeModel::decay_contour_amt, 0.25, 0.028, 0.085, -0.08, 0.1, 0.06, 0.18, -0.06, 0.04, 0.32},
    {&TubeModel::body_focus_amt, 0.25, 0.024, 0.075, -0.04, 0.1, -0.1, 0.12, -0.06, 0.08, 0.23},
    {&TubeModel::center_stability_amt, 0.25, 0.024, 0.072, 0.08, 0.16, 0.12, -0.06, -0.05, 0.0, 0.26},
    {&TubeModel::touch_life_amt, 0.25, 0.026, 0.08, 0.18, -0.1, -0.08, -0.05, 0.06, 0.03, 0.12},
    {&TubeModel::harmonic_breath_amt, 0.25, 0.022, 0.08, -0.1, 0.06, -0.08, 0.14, -0.08, 0.08, 0.24},
    {&TubeModel::current_reserve_amt, 0.25, 0.004, 0.03, 0.1, 0.16, 0.2, -0.08, -0.04, 0.0, 0.3},
    {&TubeModel::reserve_b_amt, 0.25, 0.0015, 0.015, -0.05, 0.18, 0.1, 0.12, -0.08, 0.0, 0.34},
    {&TubeModel::load_settle_authority_amt, 0.25, 0.0004, 0.01, 0.14, 0.12, 0.22, -0.08, -0.05, 0.0, 0.28},
    {&TubeModel::vocal_presence_amt, 0.25, 0.024, 0.08, -0.04, 0.12, -0.1, 0.18, -0.08, 0.08, 0.18},
    {&TubeModel::breath_continuity_amt, 0.25, 0.02, 0.075, -0.08, 0.1, 0.0, 0.2, -0.06, 0.06, 0.26},
    {&TubeModel::articulation_coherence_amt, 0.25, 0.018, 0.07, 0.18, 0.06, -0.1, -0.08, 0.1, 0.0, 0.15},
    {&TubeModel::tissue_continuity_amt, 0.25, 0.016, 0.065, 0.0, 0.12, -0.06, 0.16, -0.08, 0.08, 0.22},
    {&TubeModel::load_breath_amt, 0.25, 0.002, 0.02, -0.1, 0.12, 0.2, 0.08, -0.06, 0.0, 0.24},
    {&TubeModel::load_settle_amt, 0.25, 0.0018, 0.018, -0.1, 0.14, 0.22, 0.0, -0.06, 0.08, 0.28},
    {&TubeModel::dynamic_dignity_amt, 0.25, 0.0014, 0.018, -0.1, 0.16, 0.08, 0.12, -0.05, 0.0, 0.3},
    {&TubeModel::phrase_flow_amt, 0.25, 0.0012, 0.016, -0.08, 0.1, 0.0, 0.2, -0.04, 0.06, 0.34},
    {&TubeModel::micro_release_grace_amt, 0.25, 0.001, 0.015, -0.06, 0.08, 0.0, 0.18, -0.04, 0.0, 0.26},
    {&TubeModel::harmonic_weave_amt, 0.25, 0.001, 0.014, -0.06, 0.16, 0.0, 0.12, -0.08, 0.06, 0.36},
    {&TubeModel::ensemble_coherence_amt, 0.25, 0.001, 0.014, -0.06, 0.18, 0.08, 0.14, 0.0, 0.0, 0.38},
    {&TubeModel::overtone_settle_amt, 0.25, 0.0008, 0.012, -0.05, 0.0, 0.0, 0.12, -0.08, 0.1, 0.32},
    {&TubeModel::center_gravity_amt, 0.25, 0.001, 0.014, 0.0, 0.18, 0.12, 0.08, -0.08, 0.0, 0.3},
    {&TubeModel::human_anchor_amt, 0.25, 0.0008, 0.012, 0.0, 0.12, 0.0, 0.16, -0.07, 0.06, 0.34},
    {&TubeModel::emotional_stability_amt, 0.25, 0.0008, 0.012, -0.08, 0.14, 0.08, 0.2, -0.05, 0.0, 0.42},
    {&TubeModel::silence_authority_amt, 0.25, 0.0004, 0.008, -0.12, 0.1, 0.0, 0.24, -0.08, 0.18, 0.56},
    {&TubeModel::black_continuity_step10_amt, 0.25, 0.0004, 0.008, -0.08, 0.08, 0.0, 0.2, 0.0, 0.16, 0.62},
    {&TubeModel::void_tension_amt, 0.25, 0.0003, 0.007, -0.1, 0.14, 0.1, 0.18, -0.06, 0.0, 0.7},
    {&TubeModel::human_micro_life_amt, 0.25, 0.0004, 0.008, 0.18, 0.1, -0.08, 0.16, 0.0, 0.0, 0.38},
    {&TubeModel::inflection_truth_amt, 0.25, 0.0003, 0.007, 0.14, 0.0, 0.0, 0.16, -0.06, 0.1, 0.42},
    {&TubeModel::micro_gesture_amt, 0.25, 0.0003, 0.007, 0.2, 0.08, 0.0, 0.12, -0.08, 0.0, 0.34},
    {&TubeModel::afterglow_truth_amt, 0.25, 0.0003, 0.007, -0.1, 0.16, 0.0, 0.2, 0.0, 0.1, 0.62},
    {&TubeModel::emotional_decay_amt, 0.25, 0.0003, 0.007, -0.08, 0.16, 0.08, 0.22, -0.1, 0.0, 0.7},
    {&TubeModel::release_memory_amt, 0.25, 0.0002, 0.006, -0.08, 0.18, 0.0, 0.2, 0.0, 0.08, 0.82},
}};

namespace modulation
{
// Values a weighted mix can read: the channel's 97 follower slots, then the solver's running values
// and the scratch results of a block.
using Source = uint8_t;
// Turns a follower slot number into a Source without checking it. Only 0 to 96 name a slot:
// slot(97) would be the same source as levelFast, and slot(-1) would wrap to 255, beyond the value
// array. That is why a block without a slow slot marks this with a plain int and not through this
// function.
constexpr Source slot(int index) { return static_cast<Source>(index); }
namespace Src
{
// The named sources continue directly after slot 96, so slots and running values share one index
// space and a Term can read either kind without knowing which it has. Adding slots means shifting
// this number and the ones below it together.
constexpr Source levelFast = 97;
constexpr Source levelMid = 98;
constexpr Source stereoSpread = 99;
constexpr Source levelSlow = 100;
constexpr Source drive = 101;
constexpr Source lastOutput = 102;
// The load_interaction_perceptive_light_amt rows in chainBlocks and postTransformerBlocks have no
// follower pair behind them, and this is the one live signal they name. Being an absolute distance
// from 1, it treats a load factor of 0.9 and one of 1.1 alike: both give 0.1.
constexpr Source loadDev = 103; // |loadFactor - 1|
constexpr Source u = 104;
constexpr Source dPos = 105;
constexpr Source dNeg = 106;
// Scratch entry reused from row to row. In outputBlocks it is the destination of the first
// intermediate, and the second terms of chainBlocks read it as well, so its content means
// something only within the row being evaluated. It has to be stored before a mix of that row
// reads it, or the mix picks up the previous row's value.
constexpr Source c = 107;
// Second scratch entry, needed only by the output rows that compute two intermediates (E3, E4 and
// E6). Their second terms read it while their first terms read Src::c, so the two results must not
// share one entry.
constexpr Source e = 108;
// Filler for operands that are not used, and for rows that have no follower slots. Its entry has
// to stay at 0, because a row naming it relies on the signal contributing nothing.
constexpr Source zero = 109;
// One more than the highest index above, kept as an int because it is a size and not a source. A
// new source needs a new index and a larger count, and the assertion below then forces
// channelValueCount to follow, so that the array being indexed cannot end up shorter than this
// list.
constexpr int count = 110;
static_assert(count == channelValueCount);
} // namespace Src

// Selects how a term combines its operands; only the two difference forms use b. With w = 0.4, a =
// 0.2 and b = 0.5, value and absOf both give 0.08, absDiff gives 0.12 and posDiff gives 0.
// Swapping a and b leaves absDiff at 0.12 but turns posDiff into 0.12, so operand order matters
// only for posDiff.
enum class Op : uint8_t
{
    value,   // w * a
    absOf,   // w * |a|
    absDiff, // w * |a - b|
    posDiff  // w * max(0, a - b)
};

// One weighted operand pair of a Mix. The defaults describe 0 times Src::zero, so a spare entry in
// a Mix adds nothing even if it is evaluated along with the used ones.
struct Term
{
    Op op = Op::value;
    Source a = Src::zero;
    Source b = Src::zero;
    double w = 0.0;
};
// These four helpers take the weight first so that a table row reads like a formula, and they put
// it in the last field. The one-operand forms fill b with Src::zero, which keeps every term the
// same shape and b a valid index.
constexpr Term val(double w, Source a) { return {Op::value, a, Src::zero, w}; }
constexpr Term absOf(double w, Source a) { return {Op::absOf, a, Src::zero, w}; }
constexpr Term absDiff(double w, Source a, Source b) { return {Op::absDiff, a, b, w}; }
constexpr Term posDiff(double w, Source a, Source b) { return {Op::posDiff, a, b, w}; }

// A weighted sum, evaluated left to right.
struct Mix
{
    // Fixed capacity, so that a Mix needs no allocation and can live in a constant expression. The
    // target of follower block 7 uses all ten entries; a longer sum needs a larger array here
    // first.
    std::array<Term, 10> terms{};
    // Number of entries in use, counted from the front. It stays 0 for a Mix written as {}, which
    // is therefore an empty sum with the value 0; E5 uses this for its absent first term.
    uint8_t count = 0;

    constexpr Mix() = default;
    // Deliberately not explicit: table rows can write a bare braced list of terms where a Mix is
    // expected. The list order is kept, which matters because floating-point sums depend on the
    // order of addition, so reordering terms can change the last bits of the result.
    constexpr Mix(std::initializer_list<Term> list)
    {
        // The list must hold at most ten terms. There is no check in the loop, but the tables are
        // constexpr, and an eleventh term would index past the array during constant evaluation,
        // which the compiler rejects.
        for (const Term& term : list)
            terms[count++] = term;
    }
};

// Table A: a follower block that multiplies the drive.
struct FollowerBlock
{
    // The pair of amounts that identifies the block. The later tables repeat the same pair next to
    // the same slots, so a changed pair here has to be matched in the rows that draw on this
    // block.
    AmountField first, second;
    // Plain slot numbers, as int so that -1 can be stored. Blocks 1 to 6 own three slots and the
    // rest own two. No slot has two owners in followerBlocks, and no block reads a slot owned by a
    // later one. Moving a block ahead of one it reads would make it see that block's values from
    // the previous pass.
    int fastSlot, slowSlot, settleSlot; // slowSlot -1: a two-slot block
    AmountField attackKey;
    double attackFloor;
    AmountField releaseKey;
    // Lower bound that belongs to releaseKey, as attackFloor belongs to attackKey. In every row
    // the release floor is larger than the attack floor, for example 0.00025 against 0.004 in
    // block 5, and settleSeconds is larger again.
    double releaseFloor;
    // What the block follows. In every row the weights add up to 1, so the mix is a weighted mean
    // of its terms and stays within 0..1 while they do. Block 1 shows it: 0.44 + 0.18 + 0.16 + 0.1
    // + 0.07 + 0.05 = 1. When adding a term, take its weight from the others, or the level handed
    // on to the later blocks shifts.
    Mix target;
    // Input of the settle slot. Its weights also add up to 1, except in block 17, where they make
    // 0.92, and block 18, where they make 0.88. Apart from blocks 2 and 6, the mix includes the
    // block's own slow slot, or its fast slot in a two-slot block, so the result depends on
    // whether that slot has already been updated.
    Mix settle;
    double settleSeconds;
    // Set only for blocks 4 and 5. Their settle mixes read their own slow slots, 25 and 28, so
    // evaluating the mix first makes it use the values left by the previous pass; with false it
    // would use the fresh ones. Flipping the flag therefore shifts the settle signal by one pass.
    bool settleBefore; // settle mix read before the fast and slow updates
    double k;
    // Two small terms in every row: one on the block's slow slot, or on its fast slot where there
    // is no slow one, and one on Src::dPos or Src::dNeg. Only blocks 12 and 19 use Src::dNeg, and
    // with a negative weight. The largest weight is 0.0064, so a single block moves the drive by
    // well under a percent when its inputs are within 0..1.
    Mix driveTerm;
};

// Table C: load and grid.
struct LoadGridBlock
{
    AmountField first, second;
    Source f, s, x;
    double cv, cu, cb, gu, gd, gb;
};

// Table D: supply.
struct SupplyBlock
{
    AmountField first, second;
    Source f, s, x;
    double cw, ct, cs;
};

// Table E: output factors. Each block first computes up to two clamped intermediates (into Src::c
// and Src::e), then multiplies swing by (1 + a * firstTerm) * (1 + b * secondTerm).
enum class Limit : uint8_t
{
    // The limit applies to the finished sum of an intermediate and not to its separate terms. With
    // none the sum is stored as it is.
    none,
    unit,   // clamp to 0..1
    // Bounds only the top, so a negative sum passes through. E5 is the one row that uses it: with
    // a weight of 0.28, slot 37 would have to exceed about 3.57 before the limit takes effect.
    atMost1 // min(1, v)
};
// A sum that is limited and then stored as a source, so that the terms of the same row can read it
// like a slot. The defaults form an empty mix aimed at Src::zero; a row that writes {} for it
// therefore describes storing 0 where 0 already belongs.
struct Intermediate
{
    Source into = Src::zero;
    Limit limit = Limit::none;
    Mix mix;
};
struct OutputBlock
{
    // An amount of 0 turns its factor into exactly 1, so either half of a row can be switched off
    // without touching the other. Apart from E5, which has no follower block of its own and
    // borrows slot 37 from block 9, each row repeats the amount pair of a follower block and reads
    // that block's slots.
    AmountField first, second;
    // Both must be stored before either term is evaluated. Except in E5, the weights of each
    // intermediate in use add up to 1, so with sources within 0..1 the unit limit has nothing to
    // cut; it matters only once a source leaves that range.
    Intermediate one, two;
    Mix firstTerm, secondTerm;
};

// Table F: the limited chain; the second factor reads Src::c.
struct ChainBlock
{
    AmountField first, second;
    Source f, s, x;
    double pc, pw;
    // Depends on Src::c being stored for this row first. In the first row, with slot 60 = 0.5 and
    // Src::c = 0.4, the sum is 0.0013 * 0.5 + 0.0005 * 0.4 = 0.00085. The load interaction row has
    // no settle slot, so its sum consists of the Src::c term alone.
    Mix secondTerm;
};

// Table G: terms of the transformer's magnetic memory.
struct MagneticMemoryTerm
{
    // Here each amount stands alone with its own slot, where the other modulation tables keep
    // amounts in pairs. That lets the first and second amount of a follower block carry different
    // weights.
    AmountField amount;
    double weight;
    // Shares its name with the slot() function, which it hides inside this struct only. The table
    // rows are written at namespace scope, so slot(67) there still calls the function.
    Source slot;
};

// Table H: after the transformer.
struct PostTransformerBlock
{
    AmountField first, second;
    Source f, s, x;
    double ha, hb;
};

// The tables themselves. They are constexpr so the network can unroll its weighted sums at
// compile time.
// Follower blocks, in the order they run.
inline constexpr std::array<FollowerBlock, 26> followerBlocks{{
    // 1
    {&TubeModel::body_focus_amt,
     &TubeModel::center_stability_amt,
     15,
     16,
     17,
     &TubeModel::body_attack_ms,
     0.001,
     &TubeModel::body_release_ms,
     0.006,
     {absOf(0.44, Src::drive), val(0.18, slot(14)), val(0.16, slot(8)), val(0.1, slot(11)), val(0.07, slot(3)),
      val(0.05, Src::levelFast)},
     {val(0.25, Src::levelSlow), val(0.55, slot(16)), val(0.12, Src::levelMid), val(0.08, Src::levelFast)},
     0.038,
     false,
     0.76,
     {val(0.0038, Src::dPos), val(0.0062, slot(16))}},
    // 2
    {&TubeModel::micro_contrast_amt,
     &TubeModel::harmonic_breath_amt,
     18,
     19,
     20,
     &TubeModel::micro_attack_ms,
     0.0004,
     &TubeModel::micro_release_ms,
     0.003,
     {absDiff(0.48, Src::drive, slot(12)), val(0.18, slot(14)), absOf(0.14, slot(9)), val(0.12, slot(16)),
      absOf(0.08, slot(6))},
     {absOf(0.1, slot(9)), val(0.22, slot(8)), val(0.38, slot(16)), val(0.16, slot(14)), val(0.14, slot(11))},
     0.072,
     false,
     0.8,
     {val(0.0064, Src::dPos), val(0.003, slot(19))}},
    // 3
    {&TubeModel::vocal_presence_amt,
     &TubeModel::breath_continuity_amt,
     21,
     22,
     23,
     &TubeModel::vocal_attack_ms,
     0.0008,
     &TubeModel::vocal_release_ms,
     0.006,
     {val(0.16, slot(14)), val(0.22, slot(19)), val(0.42, Src::u), val(0.12, slot(11)), absOf(0.08, slot(9))},
     {val(0.16, slot(8)), val(0.24, slot(20)), val(0.44, slot(22)), val(0.1, slot(12)), val(0.06, Src::levelSlow)},
     0.085,
     false,
     0.82,
     {val(0.0028, Src::dPos), val(0.0048, slot(22))}},
    // 4
    {&TubeModel::ambient_presence_amt,
     &TubeModel::black_continuity_amt,
     24,
     25,
     26,
     &TubeModel::ambient_attack_ms,
     0.0015,
     &TubeModel::ambient_release_ms,
     0.012,
     {val(0.22, slot(16)), val(0.3, slot(22)), val(0.16, slot(23)), val(0.12, slot(20)), val(0.1, slot(12)),
      val(0.06, Src::levelSlow), val(0.04, Src::levelFast)},
     {val(0.22, slot(23)), val(0.42, slot(25)), val(0.14, slot(11)), val(0.12, slot(8)), val(0.1, Src::stereoSpread)},
     0.12,
     true,
     0.86,
     {val(0.0038, slot(25)), val(0.0018, Src::dPos)}},
    // 5
    {&TubeModel::surface_realism_amt,
     &TubeModel::filament_decay_amt,
     27,
     28,
     29,
     &TubeModel::surface_attack_ms,
     0.00025,
     &TubeModel::surface_release_ms,
     0.004,
     {val(0.1, slot(25)), absDiff(0.2, slot(13), slot(14)), val(0.34, slot(14)), val(0.16, slot(19)),
      val(0.1, slot(20)), val(0.06, slot(12)), val(0.04, Src::levelFast)},
     {val(0.2, slot(12)), val(0.34, slot(28)), val(0.16, slot(25)), val(0.12, slot(26)), val(0.1, slot(23)),
      val(0.08, Src::stereoSpread)},
     0.062,
     true,
     0.84,
     {val(0.0032, slot(28)), val(0.002, Src::dPos)}},
    // 6
    {&TubeModel::articulation_coherence_amt,
     &TubeModel::tissue_continuity_amt,
     30,
     31,
     32,
     &TubeModel::articulation_attack_ms,
     0.0004,
     &TubeModel::articulation_release_ms,
     0.005,
     {val(0.08, slot(19)), absDiff(0.18, slot(21), slot(22)), val(0.26, slot(21)), val(0.16, slot(28)),
      val(0.12, slot(14)), val(0.1, slot(23)), val(0.06, slot(16)), val(0.04, Src::levelFast)},
     {val(0.1, slot(29)), val(0.3, slot(22)), val(0.18, slot(23)), val(0.16, slot(28)), val(0.12, slot(16)),
      val(0.08, slot(26)), val(0.06, Src::levelSlow)},
     0.09,
     false,
     0.83,
     {val(0.0016, Src::dPos), val(0.0028, slot(31))}},
    // 7
    {&TubeModel::global_coherence_amt,
     &TubeModel::integration_polish_amt,
     33,
     -1,
     34,
     &TubeModel::phrase_glue_attack_ms,
     0.0015,
     &TubeModel::phrase_glue_release_ms,
     0.015,
     {val(0.06, slot(20)), val(0.17, slot(22)), val(0.2, slot(16)), val(0.14, slot(19)), val(0.11, slot(28)),
      val(0.09, slot(29)), val(0.08, slot(32)), val(0.07, slot(26)), val(0.05, Src::levelFast),
      val(0.03, Src::levelSlow)},
     {val(0.08, slot(12)), val(0.2, slot(31)), val(0.24, slot(33)), val(0.16, slot(22)), val(0.12, slot(16)),
      val(0.1, slot(23)), val(0.06, slot(17)), val(0.04, Src::stereoSpread)},
     0.12,
     false,
     0.88,
     {val(0.0024, slot(33)), val(0.0011, Src::dPos)}},
    // 8
    {&TubeModel::ensemble_weave_amt,
     &TubeModel::scale_bloom_amt,
     35,
     -1,
     36,
     &TubeModel::hall_lock_attack_ms,
     0.002,
     &TubeModel::hall_lock_release_ms,
     0.02,
     {val(0.08, Src::stereoSpread), val(0.2, slot(33)), val(0.24, slot(25)), val(0.16, slot(34)), val(0.12, slot(26)),
      val(0.1, slot(22)), val(0.06, Src::levelFast), val(0.04, slot(29))},
     {val(0.12, slot(25)), val(0.22, slot(34)), val(0.28, slot(35)), val(0.16, slot(33)), val(0.1, slot(16)),
      val(0.07, slot(22)), val(0.05, slot(26))},
     0.145,
     false,
     0.9,
     {val(0.002, slot(35)), val(0.0009, Src::dPos)}},
    // 9
    {&TubeModel::truth_retention_amt,
     &TubeModel::stability_polish_amt,
     37,
     -1,
     38,
     &TubeModel::truth_attack_ms,
     0.0025,
     &TubeModel::truth_release_ms,
     0.025,
     {val(0.08, slot(28)), val(0.22, slot(36)), val(0.18, slot(35)), val(0.16, slot(34)), val(0.12, slot(33)),
      val(0.1, slot(22)), val(0.06, slot(16)), val(0.05, slot(26)), val(0.03, Src::levelFast)},
     {val(0.09, slot(22)), val(0.26, slot(37)), val(0.22, slot(36)), val(0.16, slot(35)), val(0.12, slot(34)),
      val(0.08, slot(28)), val(0.07, slot(26))},
     0.165,
     false,
     0.92,
     {val(0.0018, slot(37)), val(0.0007, Src::dPos)}},
    // 10
    {&TubeModel::human_bond_amt,
     &TubeModel::duet_presence_amt,
     39,
     -1,
     40,
     &TubeModel::bond_attack_ms,
     0.003,
     &TubeModel::bond_release_ms,
     0.03,
     {val(0.07, Src::levelSlow), val(0.24, slot(37)), val(0.18, slot(38)), val(0.14, slot(22)), val(0.12, slot(23)),
      val(0.1, slot(36)), val(0.08, slot(26)), val(0.05, Src::levelFast), val(0.02, Src::stereoSpread)},
     {val(0.12, slot(23)), val(0.2, slot(37)), val(0.3, slot(39)), val(0.16, slot(22)), val(0.1, slot(17)),
      val(0.07, Src::levelSlow), val(0.05, slot(26))},
     0.185,
     false,
     0.93,
     {val(0.0015, slot(39)), val(0.0005, Src::dPos)}},
    // 11
    {&TubeModel::center_mercy_amt,
     &TubeModel::release_civility_amt,
     41,
     -1,
     42,
     &TubeModel::mercy_attack_ms,
     0.003,
     &TubeModel::mercy_release_ms,
     0.04,
     {val(0.08, slot(23)), val(0.28, slot(39)), val(0.22, slot(40)), val(0.14, slot(37)), val(0.12, slot(17)),
      val(0.1, slot(22)), val(0.04, slot(26)), val(0.02, Src::levelSlow)},
     {val(0.1, slot(26)), val(0.26, slot(41)), val(0.2, slot(40)), val(0.16, slot(38)), val(0.12, slot(22)),
      val(0.08, Src::stereoSpread), val(0.08, slot(14))},
     0.215,
     false,
     0.94,
     {val(0.0012, slot(41)), val(0.0004, Src::dPos)}},
    // 12
    {&TubeModel::power_grace_amt,
     &TubeModel::current_reserve_amt,
     43,
     -1,
     44,
     &TubeModel::power_attack_ms,
     0.004,
     &TubeModel::power_release_ms,
     0.05,
     {val(0.12, slot(36)), val(0.24, slot(41)), val(0.18, slot(42)), val(0.14, slot(39)), val(0.1, slot(26)),
      absOf(0.09, Src::lastOutput), val(0.07, slot(16)), val(0.06, slot(8))},
     {val(0.1, slot(36)), val(0.28, slot(43)), val(0.2, slot(42)), val(0.16, slot(38)), val(0.12, slot(26)),
      val(0.08, slot(37)), val(0.06, Src::levelSlow)},
     0.29,
     false,
     0.95,
     {val(0.001, slot(43)), val(-0.0003, Src::dNeg)}},
    // 13
    {&TubeModel::phrase_memory_amt,
     &TubeModel::temporal_weave_amt,
     45,
     -1,
     46,
     &TubeModel::phrase_memory_attack_ms,
     0.005,
     &TubeModel::phrase_memory_release_ms,
     0.06,
     {val(0.07, slot(26)), val(0.22, slot(43)), val(0.18, slot(44)), val(0.14, slot(41)), val(0.12, slot(37)),
      val(0.1, slot(16)), val(0.09, slot(22)), val(0.05, slot(19)), val(0.03, Src::levelSlow)},
     {val(0.08, slot(42)), val(0.18, slot(14)), val(0.24, slot(45)), val(0.16, slot(16)), val(0.14, slot(19)),
      val(0.1, slot(22)), val(0.06, slot(29)), val(0.04, Src::stereoSpread)},
     0.34,
     false,
     0.95,
     {val(0.00095, slot(45)), val(0.00028, Src::dPos)}},
    // 14
    {&TubeModel::transformer_grace_amt,
     &TubeModel::iron_bloom_amt,
     47,
     -1,
     48,
     &TubeModel::transformer_attack_ms,
     0.006,
     &TubeModel::transformer_release_ms,
     0.08,
     {val(0.1, slot(16)), val(0.22, slot(45)), val(0.18, slot(46)), val(0.16, slot(43)), val(0.12, slot(44)),
      val(0.08, slot(26)), absOf(0.08, Src::lastOutput), val(0.06, slot(29))},
     {val(0.1, slot(14)), val(0.24, slot(47)), val(0.18, slot(44)), val(0.16, slot(42)), val(0.12, slot(37)),
      val(0.1, slot(16)), val(0.06, Src::stereoSpread), val(0.04, Src::levelSlow)},
     0.39,
     false,
     0.95,
     {val(0.0009, slot(47)), val(0.00026, Src::dPos)}},
    // 15
    {&TubeModel::thermal_grace_amt,
     &TubeModel::bias_grace_amt,
     49,
     -1,
     50,
     &TubeModel::thermal_attack_ms,
     0.007,
     &TubeModel::thermal_release_ms,
     0.1,
     {val(0.1, slot(8)), val(0.2, slot(47)), val(0.18, slot(48)), val(0.16, slot(3)), val(0.12, slot(1)),
      val(0.1, slot(43)), val(0.08, slot(16)), val(0.06, Src::levelFast)},
     {val(0.1, slot(44)), val(0.24, slot(49)), val(0.2, slot(3)), val(0.16, slot(1)), val(0.14, slot(45)),
      val(0.08, slot(22)), val(0.08, slot(37))},
     0.54,
     false,
     0.94,
     {val(0.00078, slot(49)), val(0.00022, Src::dPos)}},
    // 16
    {&TubeModel::load_breath_amt,
     &TubeModel::load_settle_amt,
     51,
     -1,
     52,
     &TubeModel::load_attack_ms,
     0.005,
     &TubeModel::load_release_ms,
     0.08,
     {val(0.08, slot(48)), absOf(0.22, Src::lastOutput), val(0.18, slot(49)), val(0.16, slot(47)), val(0.14, slot(44)),
      val(0.1, slot(43)), val(0.06, slot(16)), val(0.06, Src::levelFast)},
     {val(0.1, slot(16)), val(0.26, slot(51)), val(0.18, slot(44)), val(0.16, slot(49)), val(0.14, slot(48)),
      val(0.08, slot(42)), val(0.08, Src::levelSlow)},
     0.33,
     false,
     0.96,
     {val(0.00074, slot(51)), val(0.0002, Src::dPos)}},
    // 17
    {&TubeModel::reserve_b_amt,
     &TubeModel::reserve_b_settle_amt,
     55,
     -1,
     56,
     &TubeModel::reserve_b_attack_ms,
     0.006,
     &TubeModel::reserve_b_release_ms,
     0.1,
     {val(0.09, slot(47)), val(0.22, Src::levelFast), val(0.18, Src::stereoSpread), val(0.15, Src::levelSlow),
      val(0.12, slot(52)), val(0.1, slot(37)), val(0.08, slot(35)), val(0.06, slot(36))},
     {val(0.12, slot(52)), val(0.18, Src::stereoSpread), val(0.26, slot(55)), val(0.16, Src::levelSlow),
      val(0.1, slot(35)), val(0.1, slot(37))},
     0.41,
     false,
     0.95,
     {val(0.00068, slot(55)), val(0.00018, Src::dPos)}},
    // 18
    {&TubeModel::reserve_c_amt,
     &TubeModel::reserve_c_settle_amt,
     57,
     -1,
     58,
     &TubeModel::reserve_c_attack_ms,
     0.008,
     &TubeModel::reserve_c_release_ms,
     0.12,
     {val(0.06, slot(36)), val(0.18, slot(56)), val(0.24, slot(55)), val(0.14, Src::stereoSpread),
      val(0.12, Src::levelFast), val(0.1, slot(52)), val(0.08, slot(37)), val(0.08, slot(35))},
     {val(0.1, slot(52)), val(0.28, slot(57)), val(0.18, slot(55)), val(0.16, slot(56)), val(0.08, slot(37)),
      val(0.08, slot(26))},
     0.48,
     false,
     0.95,
     {val(0.00062, slot(57)), val(0.00016, Src::dPos)}},
    // 19
    {&TubeModel::psu_breathing_amt,
     &TubeModel::current_bloom_amt,
     59,
     -1,
     60,
     &TubeModel::psu_breath_attack_ms,
     0.003,
     &TubeModel::psu_breath_release_ms,
     0.04,
     {val(0.12, slot(44)), val(0.26, slot(58)), val(0.18, slot(57)), val(0.16, slot(43)), val(0.1, slot(52)),
      absOf(0.08, Src::lastOutput), val(0.06, slot(47)), val(0.04, Src::levelFast)},
     {val(0.1, slot(37)), val(0.3, slot(59)), val(0.2, slot(44)), val(0.16, slot(43)), val(0.12, slot(58)),
      val(0.08, slot(26)), val(0.04, Src::levelSlow)},
     0.36,
     false,
     0.95,
     {val(0.00058, slot(59)), val(-0.00012, Src::dNeg)}},
    // 20
    {&TubeModel::thermal_memory_light_amt,
     &TubeModel::thermal_settle_amt,
     61,
     -1,
     62,
     &TubeModel::thermal_memory_attack_ms,
     0.004,
     &TubeModel::thermal_memory_release_ms,
     0.08,
     {val(0.12, slot(3)), val(0.18, slot(60)), val(0.24, slot(59)), val(0.16, slot(58)), val(0.1, slot(1)),
      val(0.08, slot(43)), absOf(0.07, Src::lastOutput), val(0.05, Src::levelFast)},
     {val(0.12, slot(37)), val(0.2, slot(60)), val(0.3, slot(61)), val(0.16, slot(3)), val(0.1, slot(26)),
      val(0.08, slot(44)), val(0.04, Src::levelSlow)},
     0.54,
     false,
     0.95,
     {val(0.00052, slot(61)), val(0.0001, Src::dPos)}},
    // 21
    {&TubeModel::bias_dynamic_grace_amt,
     &TubeModel::bias_settle_bloom_amt,
     63,
     -1,
     64,
     &TubeModel::bias_dynamic_attack_ms,
     0.002,
     &TubeModel::bias_dynamic_release_ms,
     0.05,
     {val(0.1, slot(59)), val(0.26, slot(61)), val(0.18, slot(62)), val(0.16, slot(3)), val(0.12, slot(1)),
      absOf(0.08, Src::drive), absOf(0.06, Src::lastOutput), val(0.04, Src::levelFast)},
     {val(0.12, slot(60)), val(0.2, slot(3)), val(0.32, slot(63)), val(0.16, slot(62)), val(0.1, slot(37)),
      val(0.06, slot(26)), val(0.04, Src::levelSlow)},
     0.26,
     false,
     0.95,
     {val(0.00048, slot(63)), val(0.0001, Src::dPos)}},
    // 22
    {&TubeModel::stage_coupling_light_amt,
     &TubeModel::coupling_settle_amt,
     65,
     -1,
     66,
     &TubeModel::stage_coupling_attack_ms,
     0.003,
     &TubeModel::stage_coupling_release_ms,
     0.05,
     {val(0.1, Src::levelFast), val(0.16, slot(61)), val(0.18, slot(63)), val(0.14, slot(59)), val(0.12, slot(47)),
      val(0.1, slot(55)), val(0.08, Src::levelSlow), val(0.07, Src::stereoSpread), absOf(0.05, Src::drive)},
     {val(0.12, slot(64)), val(0.26, slot(65)), val(0.16, slot(58)), val(0.14, slot(37)), val(0.12, Src::levelSlow),
      val(0.1, slot(60)), val(0.1, slot(26))},
     0.32,
     false,
     0.95,
     {val(0.00044, slot(65)), val(0.0001, Src::dPos)}},
    // 23
    {&TubeModel::transformer_perception_light_amt,
     &TubeModel::transformer_settle_grace_amt,
     67,
     -1,
     68,
     &TubeModel::transformer_perception_attack_ms,
     0.004,
     &TubeModel::transformer_perception_release_ms,
     0.07,
     {val(0.1, slot(52)), val(0.18, slot(47)), val(0.2, slot(65)), val(0.16, slot(48)), val(0.12, slot(59)),
      val(0.1, Src::stereoSpread), val(0.08, Src::levelSlow), absOf(0.06, Src::drive)},
     {val(0.1, slot(58)), val(0.28, slot(67)), val(0.18, slot(48)), val(0.16, slot(60)), val(0.12, slot(66)),
      val(0.1, slot(26)), val(0.06, Src::levelSlow)},
     0.38,
     false,
     0.95,
     {val(0.0004, slot(67)), val(0.0001, Src::dPos)}},
    // 24
    {&TubeModel::decay_bloom_control_light_amt,
     &TubeModel::release_bloom_grace_amt,
     69,
     -1,
     70,
     &TubeModel::decay_bloom_attack_ms,
     0.006,
     &TubeModel::decay_bloom_release_ms,
     0.12,
     {absOf(0.1, Src::drive), val(0.18, slot(68)), val(0.24, slot(12)), val(0.16, slot(46)), val(0.12, slot(48)),
      val(0.1, slot(26)), val(0.1, slot(16))},
     {val(0.1, slot(58)), val(0.3, slot(69)), val(0.18, slot(12)), val(0.16, slot(68)), val(0.12, slot(26)),
      val(0.08, slot(42)), val(0.06, Src::levelSlow)},
     0.46,
     false,
     0.96,
     {val(0.00034, slot(69)), val(0.0001, Src::dPos)}},
    // 25
    {&TubeModel::spatial_breath_microfield_amt,
     &TubeModel::microfield_settle_air_amt,
     75,
     -1,
     76,
     &TubeModel::spatial_breath_attack_ms,
     0.003,
     &TubeModel::spatial_breath_release_ms,
     0.08,
     {val(0.14, Src::levelSlow), val(0.24, Src::levelFast), val(0.2, Src::levelMid), val(0.18, Src::stereoSpread),
      val(0.1, slot(26)), val(0.08, slot(58)), absOf(0.06, Src::drive)},
     {val(0.14, slot(26)), val(0.18, Src::stereoSpread), val(0.3, slot(75)), val(0.16, Src::levelSlow),
      val(0.1, Src::levelMid), val(0.08, slot(70)), val(0.04, Src::levelFast)},
     0.41,
     false,
     0.96,
     {val(0.0003, slot(75)), val(0.00008, Src::dPos)}},
    // 26
    {&TubeModel::harmonic_adhesion_light_amt,
     &TubeModel::overtone_silk_settle_amt,
     77,
     -1,
     78,
     &TubeModel::harmonic_adhesion_attack_ms,
     0.003,
     &TubeModel::harmonic_adhesion_release_ms,
     0.07,
     {val(0.12, slot(28)), val(0.22, slot(37)), val(0.18, slot(42)), val(0.16, slot(20)), val(0.14, slot(14)),
      val(0.1, slot(45)), val(0.08, slot(75))},
     {val(0.12, slot(26)), val(0.22, slot(42)), val(0.3, slot(77)), val(0.16, slot(28)), val(0.1, slot(70)),
      val(0.1, slot(37))},
     0.36,
     false,
     0.96,
     {val(0.00028, slot(77)), val(0.00007, Src::dPos)}},
}};
// These rows reuse the amount pairs of follower blocks 21 to 25, in the same order, together with
// the fast and settle slots of those blocks. The six coefficients are filled by position and are
// close in size, so check their order against the struct when editing a row.
inline constexpr std::array<LoadGridBlock, 5> loadGridBlocks{{
    {&TubeModel::bias_dynamic_grace_amt, &TubeModel::bias_settle_bloom_amt, slot(63), slot(64), slot(3), 0.004, 0.006,
     0.0035, 0.01, 0.004, 0.0045},
    {&TubeModel::stage_coupling_light_amt, &TubeModel::coupling_settle_amt, slot(65), slot(66), Src::levelSlow, 0.003,
     0.0045, 0.0028, 0.008, 0.0028, 0.0038},
    {&TubeModel::transformer_perception_light_amt, &TubeModel::transformer_settle_grace_amt, slot(67), slot(68),
     slot(48), 0.0036, 0.005, 0.0024, 0.0068, 0.0022, 0.0032},
    {&TubeModel::decay_bloom_control_light_amt, &TubeModel::release_bloom_grace_amt, slot(69), slot(70), slot(12),
     0.0032, 0.0044, 0.0022, 0.006, 0.0018, 0.0028},
    {&TubeModel::spatial_breath_microfield_amt, &TubeModel::microfield_settle_air_amt, slot(75), slot(76),
     Src::stereoSpread, 0.0028, 0.0038, 0.002, 0.0052, 0.0016, 0.0024},
}};
// Follows follower blocks 19 to 25 in order, again with their amount pairs and their fast and
// settle slots. Each coefficient column falls from row to row, the first from 0.0007 to 0.00012,
// so later rows act as ever finer corrections. The stage coupling row takes slot 58 as its third
// source, where loadGridBlocks and chainBlocks use Src::levelSlow for the same pair.
inline constexpr std::array<SupplyBlock, 7> supplyBlocks{{
    {&TubeModel::psu_breathing_amt, &TubeModel::current_bloom_amt, slot(59), slot(60), slot(44), 0.0007, 0.00092,
     0.00042},
    {&TubeModel::thermal_memory_light_amt, &TubeModel::thermal_settle_amt, slot(61), slot(62), slot(3), 0.00036,
     0.00044, 0.00026},
    {&TubeModel::bias_dynamic_grace_amt, &TubeModel::bias_settle_bloom_amt, slot(63), slot(64), slot(3), 0.00022,
     0.00028, 0.00018},
    {&TubeModel::stage_coupling_light_amt, &TubeModel::coupling_settle_amt, slot(65), slot(66), slot(58), 0.00018,
     0.00022, 0.00014},
    {&TubeModel::transformer_perception_light_amt, &TubeModel::transformer_settle_grace_amt, slot(67), slot(68),
     slot(48), 0.00016, 0.0002, 0.00012},
    {&TubeModel::decay_bloom_control_light_amt, &TubeModel::release_bloom_grace_amt, slot(69), slot(70), slot(12),
     0.00014, 0.00018, 0.0001},
    {&TubeModel::spatial_breath_microfield_amt, &TubeModel::microfield_settle_air_amt, slot(75), slot(76),
     Src::stereoSpread, 0.00012, 0.00015, 0.00009},
}};
// F7 (no followers) is written out by hand in the chain.
inline constexpr std::array<ChainBlock, 9> chainBlocks{{
    {&TubeModel::psu_breathing_amt,
     &TubeModel::current_bloom_amt,
     slot(59),
     slot(60),
     slot(44),
     0.0015,
     0.0012,
     {val(0.0013, slot(60)), val(0.0005, Src::c)}},
    {&TubeModel::thermal_memory_light_amt,
     &TubeModel::thermal_settle_amt,
     slot(61),
     slot(62),
     slot(3),
     0.0012,
     0.001,
     {val(0.0004, Src::c), val(0.001, slot(62))}},
    {&TubeModel::bias_dynamic_grace_amt,
     &TubeModel::bias_settle_bloom_amt,
     slot(63),
     slot(64),
     slot(3),
     0.0011,
     0.0009,
     {val(0.0009, slot(64)), val(0.00035, Src::c)}},
    {&TubeModel::stage_coupling_light_amt,
     &TubeModel::coupling_settle_amt,
     slot(65),
     slot(66),
     Src::levelSlow,
     0.001,
     0.0008,
     {val(0.0003, Src::c), val(0.0008, slot(66))}},
    {&TubeModel::transformer_perception_light_amt,
     &TubeModel::transformer_settle_grace_amt,
     slot(67),
     slot(68),
     slot(48),
     0.0009,
     0.0007,
     {val(0.0007, slot(68)), val(0.00028, Src::c)}},
    {&TubeModel::decay_bloom_control_light_amt,
     &TubeModel::release_bloom_grace_amt,
     slot(69),
     slot(70),
     slot(12),
     0.00085,
     0.00065,
     {val(0.00065, slot(70)), val(0.00024, Src::c)}},
    {&TubeModel::load_interaction_perceptive_light_amt,
     &TubeModel::load_settle_authority_amt,
     Src::zero,
     Src::zero,
     Src::loadDev,
     0.0008,
     0.0,
     {val(0.00022, Src::c)}},
    {&TubeModel::spatial_breath_microfield_amt,
     &TubeModel::microfield_settle_air_amt,
     slot(75),
     slot(76),
     Src::stereoSpread,
     0.00072,
     0.00054,
     {val(0.00056, slot(76)), val(0.0002, Src::c)}},
    {&TubeModel::harmonic_adhesion_light_amt,
     &TubeModel::overtone_silk_settle_amt,
     slot(77),
     slot(78),
     slot(42),
     0.00068,
     0.0005,
     {val(0.00018, Src::c), val(0.00052, slot(78))}},
}};
// Rows for follower blocks 23 to 26, with the load interaction row placed between blocks 24 and
// 25, as it is in chainBlocks. That row names Src::zero twice because it has no slots of its own,
// and one of its coefficients is 0.0 to match.
inline constexpr std::array<PostTransformerBlock, 5> postTransformerBlocks{{
    {&TubeModel::transformer_perception_light_amt, &TubeModel::transformer_settle_grace_amt, slot(67), slot(68),
     slot(48), 0.00064, 0.00052},
    {&TubeModel::decay_bloom_control_light_amt, &TubeModel::release_bloom_grace_amt, slot(69), slot(70), slot(12),
     0.00058, 0.00046},
    {&TubeModel::load_interaction_perceptive_light_amt, &TubeModel::load_settle_authority_amt, Src::zero, Src::zero,
     Src::loadDev, 0.0, 0.00048},
    {&TubeModel::spatial_breath_microfield_amt, &TubeModel::microfield_settle_air_amt, slot(75), slot(76),
     Src::stereoSpread, 0.00052, 0.00042},
    {&TubeModel::harmonic_adhesion_light_amt, &TubeModel::overtone_silk_settle_amt, slot(77), slot(78), slot(42),
     0.00048, 0.00038},
}};

// Intermediates (into c, then e), first term, second term.
inline constexpr std::array<OutputBlock, 12> outputBlocks{{
    // E1: q = s18 - s19, u = clamp01(0.32 |q| + 0.68 s19)
    {&TubeModel::micro_contrast_amt,
     &TubeModel::harmonic_breath_amt,
     {Src::c, Limit::unit, {absDiff(0.32, slot(18), slot(19)), val(0.68, slot(19))}},
     {},
     {posDiff(0.0024, slot(18), slot(19)), val(0.0036, Src::c)},
     {val(0.0028, slot(20)), val(0.0016, Src::c)}},
    // E2
    {&TubeModel::transformer_grace_amt,
     &TubeModel::iron_bloom_amt,
     {Src::c, Limit::unit, {absDiff(0.3, slot(47), slot(48)), val(0.7, slot(48))}},
     {},
     {val(0.0032, Src::c), val(0.0018, slot(47))},
     {val(0.0014, Src::stereoSpread), val(0.0026, slot(48))}},
    // E3
    {&TubeModel::thermal_grace_amt,
     &TubeModel::bias_grace_amt,
     {Src::c, Limit::unit, {absDiff(0.32, slot(49), slot(50)), val(0.68, slot(49))}},
     {Src::e, Limit::unit, {val(0.28, slot(3)), val(0.72, slot(50))}},
     {val(0.0028, Src::c), val(0.0015, slot(49))},
     {val(0.0024, Src::e), val(0.0013, slot(50))}},
    // E4
    {&TubeModel::load_breath_amt,
     &TubeModel::load_settle_amt,
     {Src::c, Limit::unit, {absDiff(0.34, slot(51), slot(52)), val(0.66, slot(51))}},
     {Src::e, Limit::unit, {val(0.3, slot(44)), val(0.7, slot(52))}},
     {val(0.0014, slot(51)), val(0.0025, Src::c)},
     {val(0.0022, Src::e), val(0.0012, slot(52))}},
    // E5: the second term is 0.0019 min(1, 0.28 s37)
    {&TubeModel::reserve_a_amt,
     &TubeModel::reserve_a_settle_amt,
     {Src::c, Limit::atMost1, {val(0.28, slot(37))}},
     {},
     {},
     {val(0.0019, Src::c)}},
    // E6
    {&TubeModel::reserve_b_amt,
     &TubeModel::reserve_b_settle_amt,
     {Src::c, Limit::unit, {absDiff(0.32, slot(55), slot(56)), val(0.68, slot(55))}},
     {Src::e, Limit::unit, {val(0.72, slot(56)), val(0.28, Src::stereoSpread)}},
     {val(0.0019, Src::c), val(0.001, slot(55))},
     {val(0.0017, Src::e), val(0.0009, slot(56))}},
    // E7
    {&TubeModel::vocal_presence_amt,
     &TubeModel::breath_continuity_amt,
     {Src::c, Limit::unit, {absDiff(0.3, slot(21), slot(22)), val(0.7, slot(22))}},
     {},
     {val(0.0032, Src::c), val(0.002, slot(22))},
     {val(0.0026, slot(23)), val(0.0016, Src::c)}},
    // E8
    {&TubeModel::ambient_presence_amt,
     &TubeModel::black_continuity_amt,
     {Src::c, Limit::unit, {absDiff(0.28, slot(24), slot(25)), val(0.72, slot(25))}},
     {},
     {val(0.0026, Src::c), val(0.0016, slot(25))},
     {val(0.0022, slot(26)), val(0.0012, Src::c)}},
    // E9: q = s27 - s28
    {&TubeModel::surface_realism_amt,
     &TubeModel::filament_decay_amt,
     {Src::c, Limit::unit, {absDiff(0.3, slot(27), slot(28)), val(0.7, slot(28))}},
     {},
     {posDiff(0.0018, slot(27), slot(28)), val(0.0028, Src::c)},
     {val(0.0022, slot(29)), val(0.0012, Src::c)}},
    // E10
    {&TubeModel::human_bond_amt,
     &TubeModel::duet_presence_amt,
     {Src::c, Limit::unit, {val(0.72, slot(39)), val(0.28, slot(40))}},
     {},
     {val(0.0018, Src::c), posDiff(0.0007, slot(39), slot(40))},
     {val(0.0006, Src::c), val(0.0015, slot(40))}},
    // E11
    {&TubeModel::power_grace_amt,
     &TubeModel::current_reserve_amt,
     {Src::c, Limit::unit, {val(0.7, slot(43)), val(0.3, slot(44))}},
     {},
     {posDiff(0.0005, slot(43), slot(44)), val(0.0014, Src::c)},
     {val(0.0004, Src::c), val(0.0012, slot(44))}},
    // E12
    {&TubeModel::phrase_memory_amt,
     &TubeModel::temporal_weave_amt,
     {Src::c, Limit::unit, {val(0.7, slot(45)), val(0.3, slot(46))}},
     {},
     {val(0.0012, Src::c), posDiff(0.0004, slot(45), slot(46))},
     {val(0.001, slot(46)), val(0.00035, Src::c)}},
}};

// Covers follower blocks 23 to 26, two entries each: the first amount goes with the block's fast
// slot and the second with its settle slot, and the first always has the larger weight. The
// weights add up to 0.049, which is the most the weighted sum can reach while amounts and slots
// stay within 0..1. An added entry raises that ceiling and needs the array length changed too.
inline constexpr std::array<MagneticMemoryTerm, 8> magneticMemoryTerms{{
    {&TubeModel::transformer_perception_light_amt, 0.01, slot(67)},
    {&TubeModel::transformer_settle_grace_amt, 0.007, slot(68)},
    {&TubeModel::decay_bloom_control_light_amt, 0.008, slot(69)},
    {&TubeModel::release_bloom_grace_amt, 0.006, slot(70)},
    {&TubeModel::spatial_breath_microfield_amt, 0.006, slot(75)},
    {&TubeModel::microfield_settle_air_amt, 0.004, slot(76)},
    {&TubeModel::harmonic_adhesion_light_amt, 0.005, slot(77)},
    {&TubeModel::overtone_silk_settle_amt, 0.003, slot(78)},
}};
} // namespace modulation
} // namespace lumentide::tube
