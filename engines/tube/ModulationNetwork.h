#pragma once

#include "engines/tube/DoublePair.h"
#include "engines/tube/TubeModelTables.h"

// The follower network that nudges the valve solver. Every function works on `v`, the channel's
// follower slots followed by the solver's running values (indexed by modulation::Src), and runs on
// the audio thread without allocation.
namespace lumentide::tube::modulation
{
using Values = std::array<double, Src::count>;
// Both channels' values, left and right in the two lanes of each pair.
using PairValues = std::array<DoublePair, Src::count>;

// The solver's clamp and followers for a double (T = double) or for both channels at once
// (T = DoublePair): each lane computes what the double form computes, bit for bit.
template <typename T>
__attribute__((always_inline)) inline T clampOf(T value, T low, T high)
{
    return minOf(maxOf(value, low), high);
}

template <typename T>
__attribute__((always_inline)) inline void followOf(T& state, T target, T coefficient)
{
    state = flushDenormal(state + (target - state) * coefficient);
}

template <typename T>
__attribute__((always_inline)) inline void followAttackReleaseOf(T& state, T target, double attack, double release)
{
    followOf(state, target, selectGreater(target, state, T(attack), T(release)));
}

// Where each follower call site keeps its coefficient memo in TubeModel::coefficientMemos.
namespace memoSlot
{
constexpr size_t followerBlocks = 0; // three per table A row
constexpr size_t macroGroupTwo = 78; // three
constexpr size_t driverLife = 81;    // attack, release
constexpr size_t feedbackHysteresis = 83;
constexpr size_t touchLife = 85;
constexpr size_t pushPull = 87;
constexpr size_t biasLiving = 88;
constexpr size_t cathodeMemory = 90;
constexpr size_t decayContour = 92;
constexpr size_t frameLevels = 93; // four
} // namespace memoSlot

double evaluate(const Mix& mix, const Values& v);

// The coefficients of table A (attack, release and settle per block) and of the second macro group
// at step dt, as the memos give them; remade only when dt or the model's time fields changed.
const std::array<double, driveCoefficientCount>& driveCoefficients(const TubeModel& model, double dt);

// Table A and the two macro groups: update their slots and multiply the drive.
void runFollowerBlocks(const TubeModel& model, Values& v, double& drive, double dt);
void runMacroGroups(const TubeModel& model, Values& v, double& drive, double dt);
// Both of them for two channels at once, the channels in the two lanes of one register: each
// channel's result is, bit for bit, the one-channel result, or with model.fastDriveNetwork within a
// few units in the last place of it (sums reassociated, the followers flushed at the end).
void runDriveNetwork(const TubeModel& model, PairValues& v, DoublePair& drive, double dt);
// Table C: plate load and grid voltage.
void runLoadGridBlocks(const TubeModel& model, const Values& v, double& loadOhm, double& gridVolts);
void runLoadGridBlocks(const TubeModel& model, const PairValues& v, DoublePair& loadOhm, DoublePair& gridVolts);
// Table D: nudges the supply voltage and stores it back in the shared supply.
double runSupplyBlocks(TubeModel& model, const Values& v, double supply);
// Tables E and F: the output swing.
double runOutputBlocks(const TubeModel& model, Values& v, double swing);
double runLimitedChain(const TubeModel& model, Values& v, double swing);
// Table G: the amount-driven part of the magnetic memory.
double magneticMemoryContribution(const TubeModel& model, const Values& v);
// Table H: after the transformer.
double runPostTransformerBlocks(const TubeModel& model, const Values& v, double out);
} // namespace lumentide::tube::modulation
