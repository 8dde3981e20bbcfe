#include "engines/tube/ModulationNetwork.h"
#include "engines/tube/TubeModel.h"
#include "engines/tube/WideVectors.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lumentide::tube
{
namespace
{
namespace Src = modulation::Src;
using modulation::Values;

double clamp01(double x) { return clampValue(x, 0.0, 1.0); }

void follow(double& state, double target, double coefficient)
{
    state = flushDenormal(state + (target - state) * coefficient);
}

void followAttackRelease(double& state, double target, double attack, double release)
{
    follow(state, target, target > state ? attack : release);
}

} // namespace

namespace
{
// A follower with attack and release and a slower one that follows it at the release rate, their
// coefficients from the two memos at memoSlot.
template <typename T>
__attribute__((always_inline)) inline void followPair(const TubeModel& m, size_t memoSlot, double dt,
                                                      double attackSeconds, double releaseSeconds, T target, T& fast,
                                                      T& slow)
{
    auto* memo = &m.coefficientMemos[memoSlot];
    const double attack = memo[0](dt, attackSeconds);
    const double release = memo[1](dt, releaseSeconds);
    modulation::followAttackReleaseOf(fast, target, attack, release);
    modulation::followOf(slow, fast, T(release));
}

// The drive with its feedback, up to the modulation network, for one channel (T = double) or for
// both at once (T = DoublePair): each lane computes what the one-channel form computes.
template <typename T>
__attribute__((always_inline)) inline T driveOf(const TubeModel& m, T input, std::array<T, Src::count>& v,
                                                double feedback, double stepSeconds, T previousOutput)
{
    using modulation::clampOf;
    const T x = input;
    const double dt = stepSeconds;
    const T zero(0.0);
    const T one(1.0);
    const T minusOne(-1.0);
    v[Src::levelFast] = T(m.levelFast);
    v[Src::levelMid] = T(m.levelMid);
    v[Src::stereoSpread] = T(m.stereoSpread);
    v[Src::levelSlow] = T(m.levelSlow);
    v[Src::lastOutput] = previousOutput;
    T* s = v.data();

    // Drive and feedback.
    T drive = x * T(m.input_sens_v) * T(m.driver_gain);
    if (m.cathode_memory > 0.0)
        drive *= one + T(0.01 * m.cathode_memory) * clampOf(T(0.72) * s[0] + T(0.28) * s[1], zero, one);
    T fb(feedback);

    if (m.driver_life_amt > 0.0)
    {
        const double a = clampValue(m.driver_life_amt, 0.0, 0.4);
        const T target = clampOf(T(0.6) * magnitudeOf(drive) / T(std::max(0.8, m.input_sens_v * m.driver_gain))
                                     + T(0.16) * s[3] + T(0.14) * magnitudeOf(s[6]) + T(0.1 * m.levelFast),
                                 zero, one);
        followPair(m, modulation::memoSlot::driverLife, dt, std::max(0.0008, 0.001 * m.driver_attack_ms),
                   std::max(0.004, 0.001 * m.driver_release_ms), target, s[7], s[8]);
        s[9] = flushDenormal(clampOf(s[7] - T(0.66) * s[8], minusOne, one));
        const double b = clampValue(m.fb_breath_amt, 0.0, 0.25);
        fb = clampOf(fb * (one - T(b) * (T(0.02) * s[7] + T(0.01) * maxOf(zero, s[9]))), zero, T(0.72));
        drive *= one + T(a) * (T(0.0035) * s[9] + T(0.0075) * s[8]);
    }
    else
    {
        s[7] = s[8] = s[9] = zero;
    }

    if (m.fb_hysteresis_amt > 0.0)
    {
        const double a = clampValue(m.fb_hysteresis_amt, 0.0, 0.25);
        const T target = clampOf(T(0.52) * magnitudeOf(previousOutput) + T(0.2) * s[8] + T(0.16) * s[3]
                                     + T(0.12) * magnitudeOf(s[6]),
                                 zero, one);
        followPair(m, modulation::memoSlot::feedbackHysteresis, dt, std::max(0.001, 0.001 * m.fb_hyst_attack_ms),
                   std::max(0.006, 0.001 * m.fb_hyst_release_ms), target, s[10], s[11]);
        const T d = clampOf(s[10] - T(0.68) * s[11], minusOne, one);
        fb = clampOf(fb * (one - T(a) * (T(0.014) * s[11] + T(0.01) * maxOf(zero, d))), zero, T(0.72));
    }
    else
    {
        s[10] = s[11] = zero;
    }

    if (m.touch_life_amt > 0.0)
    {
        const double a = clampValue(m.touch_life_amt, 0.0, 0.25);
        const T target = clampOf(
            T(0.1) * magnitudeOf(s[9]) + T(0.85) * magnitudeOf(drive - s[12]) + T(0.05) * magnitudeOf(s[6]), zero, one);
        followPair(m, modulation::memoSlot::touchLife, dt, std::max(0.00025, 0.001 * m.touch_attack_ms),
                   std::max(0.0015, 0.001 * m.touch_release_ms), target, s[13], s[14]);
        const T d = clampOf(s[13] - T(0.82) * s[14], minusOne, one);
        fb = clampOf(fb * (one - T(0.01 * a) * maxOf(zero, d)), zero, T(0.72));
        drive *= one + T(a) * (T(0.01) * maxOf(zero, d) + T(0.0035) * s[14]);
    }
    else
    {
        s[13] = s[14] = zero;
    }

    return drive - fb * previousOutput;
}
} // namespace

namespace
{
template <typename T>
struct GridAndLoad
{
    T gridVolts, loadOhm, loadFactor;
};

// The per-lane steps of the grid-and-load stage for one channel: grid conduction, the loudspeaker
// load and the push-pull tanh.
struct OneChannel
{
    const TubeModel& model;
    SpeakerLoadState& speaker;
    double input, coupling;

    double conduction(double gridVolts) const { return model.gridConduction(gridVolts); }
    double load() const { return speakerLoadStep(speaker, model, input, coupling); }
    static double tanh(double x) { return std::tanh(x); }
};

// The same for both channels at once, lane by lane.
struct TwoChannels
{
    TubeModel& model;
    DoublePair input;
    double coupling;

    DoublePair conduction(DoublePair gridVolts) const
    {
        return DoublePair(model.gridConduction(gridVolts.left()), model.gridConduction(gridVolts.right()));
    }
    DoublePair load() const { return speakerLoadStep(model.speakerLoad, model, input, coupling); }
    static DoublePair tanh(DoublePair x) { return DoublePair(std::tanh(x.left()), std::tanh(x.right())); }
};

// From the drive to the grid voltage and the plate load, before the plate solve: for one channel
// (T = double) or both at once (T = DoublePair), each lane as the one-channel form computes it.
template <typename T, typename Lanes>
__attribute__((always_inline)) inline void gridAndLoadOf(const TubeModel& m, T drive, std::array<T, Src::count>& v,
                                                         double stepSeconds, const Lanes& lanes, GridAndLoad<T>& out)
{
    using modulation::clampOf;
    using modulation::followOf;
    const double dt = stepSeconds;
    const T zero(0.0);
    const T one(1.0);
    const T minusOne(-1.0);
    T* s = v.data();

    // Grid.
    T vg = drive + T(m.grid_bias_v);
    if (m.stereo_link > 0.0)
    {
        const double w =
            clampValue(0.18 * m.levelMid + 0.54 * m.levelFast + 0.1 * m.stereoSpread + 0.18 * m.levelSlow, 0.0, 1.0);
        vg = vg - T((0.0097 * w + 0.0524 + 0.0039 * m.levelSlow) * m.stereo_link * w);
    }
    if (m.cathode_memory > 0.0)
        vg = vg - (T(0.082) * s[0] + T(0.012) * s[1]) * T(m.cathode_memory);
    else
        s[0] = s[1] = zero;
    vg = lanes.conduction(vg);

    // Load.
    const T loadFactor = lanes.load();
    v[Src::loadDev] = magnitudeOf(loadFactor - one);
    const double R = m.primary_R_ohm;
    T loadOhm = clampOf(loadFactor * T(R), T(0.72 * R), T(1.42 * R));

    if (m.pushpull_amt > 0.0)
    {
        const double p = clampValue(m.pushpull_amt, 0.0, 0.5);
        const T h = clampOf(Lanes::tanh(T(0.9) * drive), minusOne, one);
        const double c =
            m.coefficientMemos[modulation::memoSlot::pushPull](dt, std::max(0.002, 0.001 * m.pp_memory_ms));
        followOf(s[4], maxOf(zero, h), T(c));
        followOf(s[5], maxOf(zero, -h), T(c));
        const double bal = clampValue(m.pp_balance, -0.08, 0.08);
        const T w = clampOf(T(bal) * h + (s[4] - s[5]), minusOne, one);
        followOf(s[6], w, T(c));
        loadOhm = clampOf(loadOhm * (one + T(p) * (T(0.018 * bal) * h + T(0.03) * w)), T(0.7 * R), T(1.46 * R));
        vg = vg + T(p * m.pp_bias_shift) * (T(0.6) * w + T(0.2 * bal));
    }
    else
    {
        s[4] = s[5] = s[6] = zero;
    }

    if (m.bias_living_amt > 0.0)
    {
        const double b = clampValue(m.bias_living_amt, 0.0, 0.5);
        const T target = clampOf(T(0.22) * s[0] + T(0.52) * magnitudeOf(drive) + T(0.16) * magnitudeOf(s[6])
                                     + T(0.1) * magnitudeOf(loadFactor - one),
                                 zero, one);
        followPair(m, modulation::memoSlot::biasLiving, dt, std::max(0.0015, 0.001 * m.bias_attack_ms),
                   std::max(0.008, 0.001 * m.bias_release_ms), target, s[2], s[3]);
        const T d = clampOf(s[2] - T(0.58) * s[3], minusOne, one);
        loadOhm = clampOf(loadOhm * (one + T(b) * (T(0.02) * s[3] - T(0.012) * d)), T(0.69 * R), T(1.48 * R));
        vg = vg - T(b) * (T(0.06) * s[2] + T(0.018) * s[3] + T(0.01) * d);
    }
    else
    {
        s[2] = s[3] = zero;
    }

    modulation::runLoadGridBlocks(m, v, loadOhm, vg);
    out = {vg, loadOhm, loadFactor};
}
} // namespace

double TubeModel::frameLevels(double l, double r, double dt)
{
    analyser.update(l, r);
    if (++slowUpdateCounter >= slowUpdateInterval)
    {
        slowUpdateCounter = 0;
        regulator.update(analyser);
        applySlowState();
    }

    auto* memo = &coefficientMemos[modulation::memoSlot::frameLevels];
    follow(levelFast, 0.5 * (std::fabs(l) + std::fabs(r)), memo[0](dt, 0.026));
    follow(levelMid, levelFast, memo[1](dt, 0.14));
    follow(stereoSpread, clampValue(0.38 * clampValue(0.5 * std::fabs(l - r), 0.0, 1.0) + 0.62 * levelMid, 0.0, 1.0),
           memo[2](dt, 0.18));
    follow(levelSlow, clampValue(0.49 * levelMid + 0.26 * stereoSpread + 0.25 * levelFast, 0.0, 1.0),
           memo[3](dt, 0.52));
    return clampValue(0.62 * levelFast + 0.2 * levelSlow, 0.0, 1.0) * load_coupling;
}

namespace
{
// The values solveFromPlatePoint writes: the cathode followers, the decay contour and the output
// blocks' scratch values.
constexpr std::array<size_t, 5> plateSolveWrites{0, 1, 12, Src::c, Src::e};

// Up to the plate solve the channels do not touch each other's state, so they run together, two
// lanes of one register.
__attribute__((always_inline)) inline GridAndLoad<DoublePair>
gridAndLoadOfPairs(TubeModel& m, modulation::PairValues& pairs, double l, double r, double dt, double coupling)
{
    DoublePair drive = driveOf<DoublePair>(m, DoublePair(l, r), pairs, m.feedbackCoefficient, dt,
                                           DoublePair(m.lastOutput[0], m.lastOutput[1]));
    modulation::runDriveNetwork(m, pairs, drive, dt);
    GridAndLoad<DoublePair> g;
    gridAndLoadOf<DoublePair>(m, drive, pairs, dt, TwoChannels{m, DoublePair(l, r), coupling}, g);
    return g;
}
} // namespace

LUMENTIDE_WIDE_VECTORS std::pair<double, double> TubeModel::processFrame(double left, double right)
{
    if (slotsPaired)
    {
        deinterleave(pairedSlots, channel[0].slot, channel[1].slot);
        slotsPaired = false;
    }
    const double l = circuitInputGain * left;
    const double r = circuitInputGain * right;
    const double dt = 1.0 / circuitRate;
    const double coupling = frameLevels(l, r, dt);
    // From the plate solve on each channel runs alone, the left one first, since it steps the
    // shared supply.
    modulation::PairValues pairs;
    interleave(channel[0].slot, channel[1].slot, pairs);
    const GridAndLoad<DoublePair> g = gridAndLoadOfPairs(*this, pairs, l, r, dt, coupling);
    deinterleave(pairs, channel[0].slot, channel[1].slot);
    const double outLeft = solveFromPlate(l, g.gridVolts.left(), g.loadOhm.left(), g.loadFactor.left(), channel[0],
                                          transformer[0], dt, lastOutput[0]);
    const double outRight = solveFromPlate(r, g.gridVolts.right(), g.loadOhm.right(), g.loadFactor.right(), channel[1],
                                           transformer[1], dt, lastOutput[1]);
    return {outLeft, outRight};
}

LUMENTIDE_EXTENDED_VECTORS std::pair<double, double> TubeModel::processFramePaired(double left, double right)
{
    if (!slotsPaired)
    {
        interleave(channel[0].slot, channel[1].slot, pairedSlots);
        slotsPaired = true;
    }
    const double l = circuitInputGain * left;
    const double r = circuitInputGain * right;
    const double dt = 1.0 / circuitRate;
    const double coupling = frameLevels(l, r, dt);
    const GridAndLoad<DoublePair> g = gridAndLoadOfPairs(*this, pairedSlots, l, r, dt, coupling);
    // A cut-off channel hands its input through and leaves its values alone; a conducting one is
    // solved on its channel record, filled from its lane, and what the solve wrote goes back.
    const auto solveLane = [&](size_t lane, double input, double vg, double loadOhm, double loadFactor)
    {
        double relaxed = 0.0;
        double ip = 0.0;
        if (!platePoint(vg, loadOhm, relaxed, ip))
            return input;
        ChannelState& state = channel[lane];
        laneOf(pairedSlots, lane, state.slot);
        const double out = solveFromPlatePoint(input, loadOhm, loadFactor, relaxed, ip, state, transformer[lane], dt,
                                               lastOutput[lane]);
        setLane(pairedSlots, lane, state.slot, plateSolveWrites);
        return out;
    };
    const double outLeft = solveLane(0, l, g.gridVolts.left(), g.loadOhm.left(), g.loadFactor.left());
    const double outRight = solveLane(1, r, g.gridVolts.right(), g.loadOhm.right(), g.loadFactor.right());
    return {outLeft, outRight};
}

double TubeModel::solveSample(double input, ChannelState& state, SpeakerLoadState& speaker, TransformerState& xfmr,
                              const double& feedback, double stepSeconds, double& previousOutput, double coupling)
{
    double drive = driveFromInput(input, state, feedback, stepSeconds, previousOutput);
    modulation::runFollowerBlocks(*this, state.slot, drive, stepSeconds);
    modulation::runMacroGroups(*this, state.slot, drive, stepSeconds);
    return solveFromDrive(input, drive, state, speaker, xfmr, stepSeconds, previousOutput, coupling);
}

double TubeModel::driveFromInput(double input, ChannelState& state, double feedback, double stepSeconds,
                                 double previousOutput)
{
    return driveOf<double>(*this, input, state.slot, feedback, stepSeconds, previousOutput);
}

LUMENTIDE_WIDE_VECTORS double TubeModel::solveFromDrive(double input, double drive, ChannelState& state,
                                                        SpeakerLoadState& speaker, TransformerState& xfmr,
                                                        double stepSeconds, double& previousOutput, double coupling)
{
    GridAndLoad<double> g;
    gridAndLoadOf<double>(*this, drive, state.slot, stepSeconds, OneChannel{*this, speaker, input, coupling}, g);
    return solveFromPlate(input, g.gridVolts, g.loadOhm, g.loadFactor, state, xfmr, stepSeconds, previousOutput);
}

double TubeModel::solveFromPlate(double input, double vg, double loadOhm, double loadFactor, ChannelState& state,
                                 TransformerState& xfmr, double stepSeconds, double& previousOutput)
{
    double relaxed = 0.0;
    double ip = 0.0;
    if (!platePoint(vg, loadOhm, relaxed, ip))
        return input;
    return solveFromPlatePoint(input, loadOhm, loadFactor, relaxed, ip, state, xfmr, stepSeconds, previousOutput);
}

bool TubeModel::platePoint(double vg, double loadOhm, double& relaxed, double& ip) const
{
    // A damped fixed point over the plate-current law; a cut-off valve hands the input through
    // untouched.
    const double supplyVolts = powerSupply.voltage;
    relaxed = supplyVolts;
    ip = 0.0;
    for (int pass = 0; pass < 4; ++pass)
    {
        ip = plateCurrent(relaxed, vg, curveLaw);
        if (ip < 1e-9)
            return false;
        const double va = clampValue(supplyVolts - ip * loadOhm, 0.0, supplyVolts);
        relaxed = 0.65 * va + 0.35 * relaxed;
        if (std::fabs(va - relaxed) < 1e-4)
            break;
    }
    return true;
}

namespace
{
using modulation::Op;
using modulation::Source;

// Sources a drive term of table A may read for the bound below: follower slots (each follows a value
// clamped to [0, 1] or [-1, 1]), the frame's levels and the clamped scratch value u, all in [-1, 1],
// and the parts of the row's d, in [0, 1].
constexpr bool boundedSource(Source s)
{
    return s < followerSlotCount || s == Src::levelFast || s == Src::levelMid || s == Src::stereoSpread
           || s == Src::levelSlow || s == Src::u || s == Src::dPos || s == Src::dNeg || s == Src::zero;
}

constexpr bool driveTermsBounded = []
{
    for (const auto& block : modulation::followerBlocks)
        for (size_t i = 0; i < block.driveTerm.count; ++i)
            if (!boundedSource(block.driveTerm.terms[i].a) || !boundedSource(block.driveTerm.terms[i].b))
                return false;
    return true;
}();
static_assert(driveTermsBounded, "the cut-off bound takes every drive term's sources within [-1, 1]");

constexpr double magnitude(double x) { return x < 0.0 ? -x : x; }

// The most the factors 1 + a term of table A (a <= 0.25) can multiply the drive by: each source
// taken at 2, twice its range, so that the fast order's unclamped sums are covered too.
constexpr double tableDriveFactorBound = []
{
    double product = 1.0;
    for (const auto& block : modulation::followerBlocks)
    {
        double sum = 0.0;
        for (size_t i = 0; i < block.driveTerm.count; ++i)
        {
            const auto& term = block.driveTerm.terms[i];
            const bool twoSources = term.op == Op::absDiff || term.op == Op::posDiff;
            sum += magnitude(term.w) * (twoSources ? 4.0 : 2.0);
        }
        product *= 1.0 + 0.25 * sum;
    }
    return product;
}();

// The most table C can move the grid (a, b <= 0.25; u, w and d within [0, 1], taken at 2).
constexpr double loadGridShiftBound = []
{
    double sum = 0.0;
    for (const auto& block : modulation::loadGridBlocks)
        sum += 0.25 * 2.0 * (magnitude(block.gu) + magnitude(block.gd) + magnitude(block.gb));
    return sum;
}();

std::atomic<bool> cutOffRest{true};
} // namespace

void allowCutOffRestForTesting(bool allowed) { cutOffRest.store(allowed, std::memory_order_relaxed); }

bool cutOffRestAllowed() { return cutOffRest.load(std::memory_order_relaxed); }

double TubeModel::cutOffInputLimit() const
{
    // A frame is cut off when a pass of the plate solve finds less than 1e-9 A (platePoint); the
    // bound asks it of the first pass, at the supply voltage. With the closed-form law that holds
    // wherever its exponent
    // u = Kg1 (supply / mu + grid) passes 710, which plateCurrent takes as no current: the grid must
    // stay above 710 / Kg1 - supply / mu, about -36.6 V for the built-in model at its 410 V supply.
    // The supply and the last outputs change only in a conducting frame, so they hold while the
    // valve is cut off. The grid is the drive (input times input_sens_v and driver_gain, times the
    // drive factors, less at most 0.72 of the last output) plus grid_bias_v and small shifts; each
    // factor and shift is bounded below from the clamps the solver applies, whatever the followers
    // hold, and the regulated amounts they read never exceed their caps (or the loaded value, before
    // the regulator's first step). Solving "lowest grid > cut-off grid" for the input gives the limit.
    if (curveLaw || !(Ex > 0.0) || !(Kg1 > 0.0))
        return 0.0;
    const auto amount = [](double value, double cap) { return std::max(cap, std::fabs(value)); };
    const double cathode = std::max(0.0, cathode_memory);
    double macroAmount = 0.0;
    for (const double value : {dynamic_dignity_amt, harmonic_weave_amt, human_anchor_amt, center_gravity_amt,
                               silence_authority_amt, human_micro_life_amt, inflection_truth_amt})
        macroAmount = std::max(macroAmount, amount(value, 0.25));
    // driveOf's factors (cathode, driver life, touch life), table A's and the macro groups'.
    const double driveFactor = (1.0 + 0.01 * cathode) * (1.0 + 0.4 * 0.011) * (1.0 + 0.25 * 0.0135)
                               * tableDriveFactorBound * (1.0 + 0.0009 * macroAmount) * (1.0 + 0.0007 * macroAmount)
                               * (1.0 + 0.00095 * macroAmount) * (1.0 + 0.00106 * macroAmount);
    // Rounding: each step is within a unit in the last place, far inside the slack factors below.
    const double perInput = std::fabs(input_sens_v * driver_gain) * driveFactor * (1.0 + 1e-6);
    // The feedback (at most 0.72 of the last output) is taken from the drive before table A and the
    // macro groups multiply it.
    const double feedbackLoss =
        0.72 * std::max(std::fabs(lastOutput[0]), std::fabs(lastOutput[1])) * driveFactor * (1.0 + 1e-6);
    // Shifts before grid conduction: stereo link, cathode memory.
    const double before = 0.066 * std::max(0.0, stereo_link) + 0.094 * cathode;
    // Grid conduction keeps a grid at or below its threshold and leaves one above it no lower than
    // threshold - ln 2 G k when the pull G = gain R is at most 1.
    const double pull = grid_cond_gain * driver_r_ohm;
    if (!(pull <= 1.0))
        return 0.0;
    const double conductionFloor = grid_cond_threshold_v - 0.7 * std::max(0.0, pull) * std::max(grid_cond_knee_v, 1e-6);
    // Shifts after it: push-pull bias, living bias, table C.
    const double after = 0.5 * amount(pp_bias_shift, 0.05) * 0.616 + 0.5 * 0.088 + loadGridShiftBound;
    const double cutOffGrid = 710.0 / Kg1 - powerSupply.voltage / (mu + 1e-9) + 0.05;
    if (!(conductionFloor - after > cutOffGrid))
        return 0.0;
    const double room = grid_bias_v - before - after - feedbackLoss - cutOffGrid;
    if (!(room > 0.0) || !std::isfinite(room))
        return 0.0;
    const double circuitLimit = perInput > 0.0 ? room / perInput : 1e300;
    const double gain = std::fabs(circuitInputGain);
    return gain > 0.0 ? std::min(circuitLimit / gain * (1.0 - 1e-9), 1e300) : 1e300;
}

double TubeModel::solveFromPlatePoint(double input, double loadOhm, double loadFactor, double relaxed, double ip,
                                      ChannelState& state, TransformerState& xfmr, double stepSeconds,
                                      double& previousOutput)
{
    // Writes to v go into plateSolveWrites as well.
    const double x = input;
    const double dt = stepSeconds;
    Values& v = state.slot;
    double* s = v.data();

    if (cathode_memory > 0.0)
    {
        const double t = std::max(0.001, 0.001 * cathode_tau_ms);
        auto* memo = &coefficientMemos[modulation::memoSlot::cathodeMemory];
        const double attack = memo[0](dt, std::max(0.0005, 0.55 * t));
        const double release = memo[1](dt, std::max(0.0015, 1.85 * t));
        followAttackRelease(s[0], clampValue(ip / 0.18, 0.0, 1.0), attack, release);
        follow(s[1], s[0], release);
    }

    // Supply.
    double supply = powerSupplyStep(powerSupply, *this, ip, dt);
    if (psu_recovery_amt > 0.0)
    {
        const double r = clampValue(psu_recovery_amt, 0.0, 0.3);
        const double t = clampValue(0.25 * s[1] + 0.55 * s[3] + 0.2 * levelFast, 0.0, 1.0);
        supply = clampValue(supply + (0.0035 * t - 0.0016 * s[2]) * r * B_plus, 0.5 * B_plus, 1.05 * B_plus);
        powerSupply.voltage = supply;
    }
    supply = modulation::runSupplyBlocks(*this, v, supply);

    // Output swing.
    const double va = std::max(0.0, supply - ip * loadOhm);
    double swing =
        (supply - (0.8 * std::min(supply, va) + 0.2 * relaxed)) * (1.0 + 0.05 * load_reactive_amt * (loadFactor - 1.0));
    if (h2 != 0.0 || h3 != 0.0)
        swing = harmonicShaper(swing, h2, h3);
    swing = supply > 1e-9 ? swing / (0.45 * supply) : 0.0;

    if (cathode_memory > 0.0)
        swing *=
            1.0 + 0.009 * cathode_memory * s[1] + 0.004 * cathode_memory * clampValue(s[0] - 0.55 * s[1], -1.0, 1.0);
    if (stereo_link > 0.0)
    {
        const double w =
            clampValue(0.18 * levelMid + 0.5 * levelFast + 0.1 * stereoSpread + 0.22 * levelSlow, 0.0, 1.0);
        swing *= 1.0 + stereo_link * (0.006 * w + 0.002 * stereoSpread + 0.0029 * levelSlow);
    }
    if (pushpull_amt > 0.0)
    {
        const double p = clampValue(pushpull_amt, 0.0, 0.5);
        const double u = clampValue(s[6], -1.0, 1.0);
        const double w = clampValue(0.45 * std::fabs(u) + 0.55 * (s[4] + s[5]), 0.0, 1.0);
        swing *= 1.0 + p * (0.0065 * w + 0.004 * u);
    }
    if (bias_living_amt > 0.0)
    {
        const double b = clampValue(bias_living_amt, 0.0, 0.5);
        const double w = clampValue(0.28 * std::fabs(s[2] - s[3]) + 0.72 * s[3], 0.0, 1.0);
        const double d = clampValue(s[2] - 0.62 * s[3], -1.0, 1.0);
        swing *= 1.0 + b * (0.0032 * d + 0.0058 * w);
    }
    if (driver_life_amt > 0.0)
    {
        const double a = clampValue(driver_life_amt, 0.0, 0.4);
        const double u = clampValue(0.3 * std::fabs(s[9]) + 0.7 * s[8], 0.0, 1.0);
        swing *= 1.0 + a * (0.0048 * u + 0.0026 * s[9]);
    }
    if (fb_hysteresis_amt > 0.0)
    {
        const double a = clampValue(fb_hysteresis_amt, 0.0, 0.25);
        const double w = clampValue(0.26 * std::fabs(s[10] - s[11]) + 0.74 * s[11], 0.0, 1.0);
        swing *= 1.0 + a * (0.0022 * s[11] + 0.0038 * w);
    }
    if (body_focus_amt > 0.0)
    {
        const double a = clampValue(body_focus_amt, 0.0, 0.25);
        const double w = clampValue(0.28 * std::fabs(s[15] - s[16]) + 0.72 * s[16], 0.0, 1.0);
        swing *= 1.0 + a * (0.0028 * s[17] + 0.0046 * w);
    }
    swing = modulation::runOutputBlocks(*this, v, swing);
    swing = clampValue(swing, -2.0, 2.0);
    swing = modulation::runLimitedChain(*this, v, swing);

    // Transformer.
    const double memW =
        clamp01(0.28 * s[44] + 0.22 * s[46] + 0.16 * s[45] + 0.12 * s[43] + 0.1 * s[16] + 0.07 * s[26] + 0.05 * s[37]);
    const double memV = clamp01(0.24 * s[14] + 0.2 * s[16] + 0.18 * s[19] + 0.14 * s[22] + 0.12 * s[42] + 0.07 * s[36]
                                + 0.05 * stereoSpread);
    const double memory = clampValue(magnetic_memory + 0.00135 * memW + 0.000828 * memV
                                         + modulation::magneticMemoryContribution(*this, v),
                                     0.0, 1.0);
    double u = clampValue(swing, -2.0, 2.0) * (1.0 + 0.075 * (0.00022 * memV + 0.00085 * memW));
    u = clampValue(u, -2.0, 2.0);
    double out = transformerStep(xfmr, u, *this, memory) * (1.0 + 0.069 * (0.00072 * memV + 0.00018 * memW));
    out = modulation::runPostTransformerBlocks(*this, v, out);

    double contour = 0.0;
    if (decay_contour_amt > 0.0)
    {
        const double a = clampValue(decay_contour_amt, 0.0, 0.25);
        const double target = clampValue(0.58 * std::fabs(out) + 0.18 * s[11] + 0.14 * s[8] + 0.1 * s[3], 0.0, 1.0);
        follow(s[12], target, coefficientMemos[modulation::memoSlot::decayContour](dt, 0.048));
        out *= 1.0 + a * (0.0028 * clampValue(s[12] - target, -1.0, 1.0) + 0.0048 * s[12]);
        contour = s[12];
    }
    else
    {
        s[12] = 0.0;
    }

    // Finishing.
    const double c = contour;
    const double d = std::fabs(out - previousOutput);
    const double m0 = std::fabs(loadFactor - 1.0);
    const double E =
        clamp01(0.37 * std::fabs(out) + 0.18 * d + 0.15 * s[43] + 0.12 * s[44] + 0.08 * s[16] + 0.1 * levelFast);
    const double K = clamp01(0.23 * s[22] + 0.24 * s[16] + 0.13 * s[42] + 0.1 * s[39] + 0.1 * s[33] + 0.08 * s[28]
                             + 0.07 * c + 0.05 * s[23]);
    const double N =
        clamp01(0.24 * s[44] + 0.31 * s[43] + 0.15 * s[52] + 0.1 * m0 + 0.08 * s[14] + 0.08 * d + 0.04 * s[26]);
    const double P = clamp01(0.18 * s[26] + 0.22 * stereoSpread + 0.16 * s[25] + 0.14 * s[36] + 0.11 * s[76]
                             + 0.1 * s[35] + 0.09 * s[37]);
    const double Q = clamp01(0.24 * s[46] + 0.23 * s[45] + 0.17 * c + 0.14 * s[34] + 0.11 * s[8] + 0.11 * s[23]);
    const double J = clamp01(0.38 * s[22] + 0.2 * s[16] + 0.14 * s[23] + 0.1 * c + 0.1 * s[37] + 0.08 * s[42]);
    const double L = clamp01(0.23 * s[26] + 0.3 * E + 0.15 * s[34] + 0.12 * s[37] + 0.1 * s[45] + 0.1 * s[52]);
    const double M = clamp01(0.13 * std::fabs(s[18] - s[19]) + 0.38 * E + 0.22 * d + 0.15 * m0 + 0.12 * std::fabs(x));
    const double T = clamp01(0.23 * std::max(0.0, std::fabs(x) - s[16]) + 0.31 * d + 0.22 * std::max(0.0, s[28] - s[23])
                             + 0.24 * std::max(0.0, E - c));
    const double F = clamp01(0.21 * s[44] + 0.44 * s[43] + 0.16 * s[52] + 0.1 * s[16] - 0.14 * d);

    const double S = clampValue(0.033 * K + 0.021 - 0.01 * M - 0.004 * T, 0.013, 0.049);
    const double N2 = clampValue(0.041 * N + 0.023 + 0.018 * M + 0.005 * F, 0.022, 0.064);
    const double P2 = std::max(0.021 * P + 0.01 - 0.01 * E - 0.003 * T, 0.005);
    const double U = clampValue(0.028 * Q + 0.017 - 0.006 * M + 0.003 * s[33], 0.012, 0.04);
    const double V = clampValue(0.022 * J + 0.013 - 0.006 * E - 0.002 * T, 0.008, 0.03);
    const double L2 = clampValue(0.019 * L + 0.01 + 0.01 * M - 0.004 * K, 0.007, 0.028);
    const double O = clampValue(1.0 - (0.07 * E + 0.05 * T - 0.03 * s[37]) * L2, 0.965, 1.006);
    const double G = clampValue(
        1.0 - (0.08 * std::max(0.0, std::fabs(out) - 0.5) + 0.1 * E - 0.04 * std::max(0.0, F - 0.33 * T)) * N2, 0.91,
        1.012);
    const double B = clampValue(
        (K + 0.66) * 0.019 * S + 0.011 * V * (J + 0.52) - 0.008 * N2 * E - 0.004 * T - 0.003 * L2 * M, -0.023, 0.023);

    const double body = out * (1.0 + S * (0.31 * std::max(0.0, s[22] - s[28]) + 0.56 * K)) * G
                        * (1.0 + U * (0.12 * c + 0.24 * Q + 0.04 * s[33]))
                        * (1.0 + V * (0.1 * std::max(0.0, s[23] - s[28]) + 0.19 * J)) * O;
    const double sat = std::tanh((1.0 + 0.11 * S + 0.07 * U + 0.045 * V + 0.022 * N2 + 0.018 * L2) * (B + body));
    const double damp = clampValue(1.0 - 0.02 * L2 * std::max(0.0, T - 0.24), 0.984, 1.0);
    const double w =
        clampValue((1.0 + std::min(P2, 0.028) * (0.05 * std::max(0.0, stereoSpread - levelFast) + 0.09 * P)) * damp
                       * (0.18 * sat + 0.82 * body),
                   -1.75, 1.75);
    double y = std::tanh(0.65 * w) / std::tanh(0.85) * output_level;
    if (!std::isfinite(y))
        y = x;
    previousOutput = y;
    return y;
}
} // namespace lumentide::tube
