/*
 * Applies constant tables of small modulation blocks to the solver's running quantities: drive,
 * plate load, grid voltage, supply, swing and final output. In the load, supply, output, chain and
 * post-transformer tables, a block first checks a gate on its two amounts, then combines those
 * amounts with fast and slow followers read from `v`. Rows run in table order, each starting from
 * the value its predecessor left, so reordering a table changes the result. The output and chain
 * stages also write scratch results into `v` for later sums. Drive coefficients are cached inside
 * the model and remade when the step changes.
 */
#include "engines/tube/ModulationNetwork.h"

#include "engines/tube/DoublePair.h"
#include "engines/tube/DriveNetworkRows.h"
#include "engines/tube/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumentide::tube::modulation
{
namespace
{
// Branch-free on purpose: for the single-value forms b is Src::zero, and x - 0.0 is x exactly.
double termValue(const Term& term, const Values& v)
{
    const double d = v[term.a] - v[term.b];
    // With a = 0.2 and b = 0.5, d is -0.3: absDiff gives 0.3, posDiff gives 0, and a plain
    // difference stays -0.3, each then scaled by the weight.
    double r = (term.op == Op::absOf || term.op == Op::absDiff) ? std::fabs(d) : d;
    r = term.op == Op::posDiff ? std::max(0.0, r) : r;
    return term.w * r;
}

// An open block's two limited amounts and its fast and slow followers.
struct OpenBlock
{
    double a, b, f, s;
};

template <typename Block>
__attribute__((always_inline)) inline bool openBlock(const TubeModel& model, const Block& block, const Values& v,
                                                     OpenBlock& out)
{
    // On a closed gate `out` is left unwritten, so callers must return before using it.
    if (!gateOpen(model, block.first, block.second))
        return false;
    out = {limitAmount(model.*block.first), limitAmount(model.*block.second), v[block.f], v[block.s]};
    return true;
}

// clamp01(k |f - s| + (1 - k) f): how busy the block's fast follower is.
inline double activity(const OpenBlock& o, double absWeight, double fastWeight)
{
    // With f = 0.8, s = 0.5 and weights 0.28 and 0.72, this is 0.28 * 0.3 + 0.72 * 0.8 = 0.66.
    return clamp01(absWeight * std::fabs(o.f - o.s) + fastWeight * o.f);
}

// clamp01(0.74 s + 0.26 X): the settled part, leaning on the block's cross value.
double settled(const OpenBlock& o, double cross) { return clamp01(0.74 * o.s + 0.26 * cross); }

} // namespace

double evaluate(const Mix& mix, const Values& v)
{
    // An empty mix has no first term to start from, so it counts as 0.
    if (mix.count == 0)
        return 0.0;
    // Terms are added strictly left to right from the first one; another order could round
    // differently.
    double sum = termValue(mix.terms[0], v);
    for (size_t i = 1; i < mix.count; ++i)
        sum += termValue(mix.terms[i], v);
    return sum;
}

namespace
{
template <size_t... Rows>
void makeDriveCoefficients(const TubeModel& model, double dt, std::array<double, driveCoefficientCount>& out,
                           std::index_sequence<Rows...>)
{
    // The model's times are in milliseconds and the floors in seconds. With a floor of 0.001, a
    // key of 5 gives 0.005 s and a key of 0 gives 0.001 s.
    const auto row = [&](const FollowerBlock& block, CoefficientMemo* memo, double* into)
    {
        into[0] = memo[0](dt, std::max(block.attackFloor, 0.001 * (model.*block.attackKey)));
        into[1] = memo[1](dt, std::max(block.releaseFloor, 0.001 * (model.*block.releaseKey)));
        // The settle time comes straight from the table, in seconds, with no model field behind
        // it.
        into[2] = memo[2](dt, block.settleSeconds);
    };
    (row(followerBlocks[Rows], &model.coefficientMemos[memoSlot::followerBlocks + 3 * Rows], &out[3 * Rows]), ...);
    auto* memo = &model.coefficientMemos[memoSlot::macroGroupTwo];
    // Fixed time constants in seconds, kept in the three memos that follow the table rows' own.
    out[macroCoefficients] = memo[0](dt, 0.42);
    out[macroCoefficients + 1] = memo[1](dt, 0.26);
    out[macroCoefficients + 2] = memo[2](dt, 0.34);
}
} // namespace

// Writes the model's mutable caches although the model is const, so two threads must not call it
// on one model at once. The returned reference points into that cache and its contents change on a
// call with a different dt.
const std::array<double, driveCoefficientCount>& driveCoefficients(const TubeModel& model, double dt)
{
    // Only the step is compared, not the time fields: whoever changes those must set
    // driveCoefficientStep to -1, which no real step equals.
    if (dt != model.driveCoefficientStep)
    {
        makeDriveCoefficients(model, dt, model.driveCoefficients, std::make_index_sequence<followerBlocks.size()>{});
        // The fast set is built from the exact one, so it has to come second.
        makeFastCoefficients(model.driveCoefficients, model.fastDriveCoefficients,
                             std::make_index_sequence<followerBlocks.size()>{});
        model.driveCoefficientStep = dt;
    }
    return model.driveCoefficients;
}

void runFollowerBlocks(const TubeModel& model, Values& v, double& drive, double dt)
{
    runFollowerRows(model, v, drive, driveCoefficients(model, dt).data(),
                    std::make_index_sequence<followerBlocks.size()>{});
}

void runMacroGroups(const TubeModel& model, Values& v, double& drive, double dt)
{
    runMacroGroupsOf(model, v, drive, driveCoefficients(model, dt).data());
}

LUMENTIDE_EXTENDED_VECTORS void runDriveNetwork(const TubeModel& model, PairValues& v, DoublePair& drive, double dt)
{
    // Needed by both branches: the call also refreshes model.fastDriveCoefficients along with the
    // exact set.
    const double* coefficients = driveCoefficients(model, dt).data();
    constexpr auto rows = std::make_index_sequence<followerBlocks.size()>{};
    if (model.fastDriveNetwork)
    {
        runFastDriveNetwork(model, v, drive, coefficients);
        return;
    }
    // Exact order: table rows first, then the macro groups, matching runFollowerBlocks followed by
    // runMacroGroups.
    runFollowerRows(model, v, drive, coefficients, rows);
    runMacroGroupsOf(model, v, drive, coefficients);
}

namespace
{
// An open block's two limited amounts and its fast and slow followers, for one channel or two.
template <typename T>
struct OpenBlockOf
{
    // The amounts belong to the model and are shared by both channels, so they stay plain doubles
    // while the followers differ per lane.
    double a, b;
    T f, s;
};

// One row of table C, unrolled at compile time so that its fields are constants; each lane of a
// pair computes what the one-channel form computes.
template <size_t Row, typename T>
__attribute__((always_inline)) inline void runLoadGridBlock(const TubeModel& model, const ValuesOf<T>& v, T& loadOhm,
                                                            T& gridVolts)
{
    constexpr const LoadGridBlock& block = loadGridBlocks[Row];
    // The gate depends on the model alone, so both lanes of a pair are skipped or run together.
    if (!gateOpen(model, block.first, block.second))
        return;
    const OpenBlockOf<T> o{limitAmount(model.*block.first), limitAmount(model.*block.second), v[block.f], v[block.s]};
    const double r = model.primary_R_ohm;
    const T zero(0.0);
    const T one(1.0);
    // The same blends as activity and settled, written for T so that one body serves a double and
    // a pair.
    const T u = clampOf(T(0.28) * magnitudeOf(o.f - o.s) + T(0.72) * o.f, zero, one);
    const T w = clampOf(T(0.74) * o.s + T(0.26) * v[block.x], zero, one);
    // Positive only while the fast follower is above the slow one, so a falling signal adds
    // nothing through this term.
    const T d = maxOf(zero, o.f - o.s);
    // With a = 0.5, b = 0, cv = 0.1, w = 0.5, cu = 0.2 and u = 0.8, the factor is 1 + 0.5 * (0.05
    // - 0.16) = 0.945, taking 3400 ohm to 3213. The limits follow each open block, so the next one
    // starts from a bounded load; for r = 3400 they are 2346 and 5032.
    loadOhm = clampOf(loadOhm * (one + T(o.a) * (T(block.cv) * w - T(block.cu) * u) + T(block.cb * o.b) * w),
                      T(0.69 * r), T(1.48 * r));
    // Unlike the load, the grid voltage is not limited here; contributions from successive open
    // blocks simply add up.
    gridVolts = gridVolts - T(o.a) * (T(block.gu) * u + T(block.gd) * d) + T(block.gb * o.b) * w;
}

template <typename T, size_t... Rows>
__attribute__((always_inline)) inline void runLoadGridRows(const TubeModel& model, const ValuesOf<T>& v, T& loadOhm,
                                                           T& gridVolts, std::index_sequence<Rows...>)
{
    (runLoadGridBlock<Rows, T>(model, v, loadOhm, gridVolts), ...);
}
} // namespace

LUMENTIDE_WIDE_VECTORS void runLoadGridBlocks(const TubeModel& model, const Values& v, double& loadOhm,
                                              double& gridVolts)
{
    runLoadGridRows(model, v, loadOhm, gridVolts, std::make_index_sequence<loadGridBlocks.size()>{});
}

LUMENTIDE_EXTENDED_VECTORS void runLoadGridBlocks(const TubeModel& model, const PairValues& v, DoublePair& loadOhm,
                                                  DoublePair& gridVolts)
{
    runLoadGridRows(model, v, loadOhm, gridVolts, std::make_index_sequence<loadGridBlocks.size()>{});
}

namespace
{
// Calls f with each row index of a table as a constant, so that a loop over a constant table
// unrolls at compile time with the row's fields as constants.
template <size_t Count, typename F>
__attribute__((always_inline)) inline void forEachRow(F&& f)
{
    // The index arrives as a type, so the callback can use decltype(row)::value in a constexpr.
    // The comma fold calls the rows in ascending order.
    [&]<size_t... Rows>(std::index_sequence<Rows...>) { (f(std::integral_constant<size_t, Rows>{}), ...); }
    (std::make_index_sequence<Count>{});
}
} // namespace

double runSupplyBlocks(TubeModel& model, const Values& v, double supply)
{
    const double bPlus = model.B_plus;
    forEachRow<supplyBlocks.size()>([&](auto row) __attribute__((always_inline)) {
        constexpr const SupplyBlock& block = supplyBlocks[decltype(row)::value];
        OpenBlock o{};
        // Returns from the lambda only, so the remaining rows still run.
        if (!openBlock(model, block, v, o))
            return;
        const double t = activity(o, 0.28, 0.72);
        const double w = settled(o, v[block.x]);
        // The nudge scales with B_plus. At 400 V, with a = 0.5, cw * w = 0.02, ct * t = 0.048 and
        // b = 0, it is 400 * 0.5 * -0.028 = -5.6 V, and the result is held between 200 and 420 V.
        supply = clampValue(supply + bPlus * (o.a * (block.cw * w - block.ct * t) + block.cs * o.b * o.s), 0.5 * bPlus,
                            1.05 * bPlus);
        // Stored by open rows only: with all gates closed the shared voltage stays untouched and
        // the argument is returned without limiting.
        model.powerSupply.voltage = supply;
    });
    return supply;
}

namespace
{
// The weighted sums of tables E and F, unrolled at compile time as table A's are.
template <size_t Row, int Which>
struct OutputMix
{
    static constexpr const Mix& get()
    {
        // Which 0 and 1 pick the mixes of the two intermediates; 2 and 3 pick the sums scaled by
        // the first and second amount.
        constexpr const OutputBlock& block = outputBlocks[Row];
        if constexpr (Which == 0)
            return block.one.mix;
        else if constexpr (Which == 1)
            return block.two.mix;
        else if constexpr (Which == 2)
            return block.firstTerm;
        else
            return block.secondTerm;
    }
};

template <size_t Row>
struct ChainMix
{
    static constexpr const Mix& get() { return chainBlocks[Row].secondTerm; }
};

template <size_t Row, int Which>
__attribute__((always_inline)) inline void computeIntermediate(Values& v)
{
    constexpr const Intermediate& step = Which == 0 ? outputBlocks[Row].one : outputBlocks[Row].two;
    // Src::zero as destination means the row has no such intermediate. Writing there would break
    // termValue, which relies on that slot holding 0.
    if constexpr (step.into != Src::zero)
    {
        const double value = evaluateStatic<OutputMix<Row, Which>, double>(v);
        if constexpr (step.limit == Limit::none)
            v[step.into] = value;
        else if constexpr (step.limit == Limit::unit)
            v[step.into] = clamp01(value);
        else
            v[step.into] = std::min(1.0, value);
    }
}

template <size_t Row>
__attribute__((always_inline)) inline void runOutputBlock(const TubeModel& model, Values& v, double& swing)
{
    constexpr const OutputBlock& block = outputBlocks[Row];
    if (!gateOpen(model, block.first, block.second))
        return;
    const double a = limitAmount(model.*block.first);
    const double b = limitAmount(model.*block.second);
    // Intermediates come before the factors, and one before two, because later sums may read the
    // slots just written.
    computeIntermediate<Row, 0>(v);
    computeIntermediate<Row, 1>(v);
    // With a = 0.5 and a first sum of 0.2, b = 0.25 and a second sum of -0.4, swing is multiplied
    // by 1.1 * 0.9 = 0.99.
    swing *= (1.0 + a * evaluateStatic<OutputMix<Row, 2>, double>(v))
             * (1.0 + b * evaluateStatic<OutputMix<Row, 3>, double>(v));
}

template <size_t Row>
__attribute__((always_inline)) inline void runChainBlock(const TubeModel& model, Values& v, double& swing)
{
    constexpr const ChainBlock& block = chainBlocks[Row];
    // Limits what the previous row left, even if this row's gate is closed. A row's own result is
    // unlimited until the next row or the final clamp in runChainRows.
    swing = clampValue(swing, -2.0, 2.0);
    OpenBlock o{};
    if (!openBlock(model, block, v, o))
        return;
    const double w = activity(o, 0.3, 0.7);
    // Must be stored before the swing is computed, since the second factor's sum can read this
    // slot. Each open row overwrites it.
    v[Src::c] = settled(o, v[block.x]);
    swing = (1.0 + o.a * (block.pc * v[Src::c] - block.pw * w)) * swing
            * (1.0 + o.b * evaluateStatic<ChainMix<Row>, double>(v));
}

template <size_t... Rows>
double runOutputRows(const TubeModel& model, Values& v, double swing, std::index_sequence<Rows...>)
{
    (runOutputBlock<Rows>(model, v, swing), ...);
    return swing;
}

template <size_t... Rows>
double runChainRows(const TubeModel& model, Values& v, double swing, std::index_sequence<Rows...>)
{
    (runChainBlock<Rows>(model, v, swing), ...);
    return clampValue(swing, -2.0, 2.0);
}
} // namespace

double runOutputBlocks(const TubeModel& model, Values& v, double swing)
{
    return runOutputRows(model, v, swing, std::make_index_sequence<outputBlocks.size()>{});
}

double runLimitedChain(const TubeModel& model, Values& v, double swing)
{
    return runChainRows(model, v, swing, std::make_index_sequence<chainBlocks.size()>{});
}

double magneticMemoryContribution(const TubeModel& model, const Values& v)
{
    double sum = 0.0;
    forEachRow<magneticMemoryTerms.size()>([&](auto row) __attribute__((always_inline)) {
        constexpr const MagneticMemoryTerm& term = magneticMemoryTerms[decltype(row)::value];
        // No gate here: each row always adds its share, and the followers are only read.
        sum += limitAmount(model.*term.amount) * term.weight * v[term.slot];
    });
    return sum;
}

double runPostTransformerBlocks(const TubeModel& model, const Values& v, double out)
{
    forEachRow<postTransformerBlocks.size()>([&](auto row) __attribute__((always_inline)) {
        constexpr const PostTransformerBlock& block = postTransformerBlocks[decltype(row)::value];
        OpenBlock o{};
        if (!openBlock(model, block, v, o))
            return;
        const double p = activity(o, 0.28, 0.72);
        const double r = settled(o, v[block.x]);
        // Both shares add inside one factor, while factors of successive open rows multiply. With
        // shares of 0.03 and -0.01, out is scaled by 1.02; with all gates closed it passes
        // unchanged.
        out *= 1.0 + block.ha * o.a * p + block.hb * o.b * r;
    });
    return out;
}
} // namespace lumentide::tube::modulation
