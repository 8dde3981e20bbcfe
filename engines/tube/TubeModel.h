#pragma once

#include "engines/tube/DoublePair.h"
#include "engines/tube/TubeModelFields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include "engines/tube/ScalarLane.h"
#endif

// The valve power stage of the TUBE mode: parameters, prepared coefficients and per-sample state in
// one record. Everything here is double precision, allocation-free once loaded, and runs on the
// thread of the engine operation that calls it (load/prepare off the audio thread, the rest on it).
namespace lumentide::tube
{
struct TubeModel;

// max(value, low), then min with high: high wins when low > high.
inline double clampValue(double value, double low, double high)
{
#if defined(__SSE2__) || defined(_M_X64)
    // std::max(value, low) is (value < low) ? low : value, which maxsd(low, value) computes;
    // std::min(m, high) is (high < m) ? high : m, which minsd(high, m) computes. Without them the
    // compiler branches, and the solver clamps a few hundred times a frame.
    const __m128d atLeast = _mm_max_sd(lowLane(low), lowLane(value));
    return _mm_cvtsd_f64(_mm_min_sd(lowLane(high), atLeast));
#else
    return std::min(std::max(value, low), high);
#endif
}

// Magnitudes below 1e-30 become 0.
inline double flushDenormal(double x)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d v = lowLane(x);
    const __m128d tiny = _mm_cmplt_sd(_mm_andnot_pd(lowLane(-0.0), v), lowLane(1e-30));
    return _mm_cvtsd_f64(_mm_andnot_pd(tiny, v));
#else
    return std::fabs(x) < 1e-30 ? 0.0 : x;
#endif
}

// One-pole coefficient for a time constant at a sample period (series form for small steps).
inline double stepCoefficient(double stepSeconds, double timeSeconds)
{
    const double x = stepSeconds / std::max(timeSeconds, 1e-9);
    if (x < 0.01)
        return x - 0.5 * x * x;
    return 1.0 - std::exp(-x);
}
// A stepCoefficient call site that remembers its last arguments: the solver asks for the same
// coefficients sample after sample, and an exponential costs more than the comparison.
struct CoefficientMemo
{
    double step = -1.0;
    double time = -1.0;
    double value = 0.0;

    double operator()(double stepSeconds, double timeSeconds)
    {
        if (stepSeconds != step || timeSeconds != time)
        {
            step = stepSeconds;
            time = timeSeconds;
            value = stepCoefficient(stepSeconds, timeSeconds);
        }
        return value;
    }
};

// The same from a sample rate.
double onePoleCoefficient(double sampleRate, double seconds);
double harmonicShaper(double x, double h2, double h3);

struct PlateCurves
{
    std::vector<double> Va;
    std::vector<double> Vg;
    std::vector<std::vector<double>> Ia_mA;

    // Besides the shape, both axes must be finite and strictly ascending: the lookup bisects them
    // on the audio thread and would index before the first entry otherwise.
    bool isValid() const;
    // Plate current in mA, bilinear within the table, clamped at its edges; 0 for an invalid table.
    double lookup(double plateVolts, double gridVolts) const;
    // The same for a table known to be valid.
    double lookupValid(double plateVolts, double gridVolts) const;
};

struct SpeakerLoadState
{
    double envelope = 0.0;
    double envelopeSlow = 0.0;
    double deviation = 0.0;
    double deviationSlow = 0.0;
    double reactance = 0.0;
    double slope = 0.0;
    double previousInput = 0.0;
    double phase = 0.0;
    double coupling = 0.0;
    double resonanceCoef = 0.0;
    double envelopeSlowCoef = 0.0;
    double tiltCoef = 0.0;
    double deviationSlowCoef = 0.0;
    double reactanceCoef = 0.0;
    double sampleRate = 44100.0;

    void prepare(const TubeModel& model, double rate);
};

struct PowerSupplyState
{
    double voltage = 0.0;
    double averageCurrent = 0.0;
    double clock = 0.0;
    double currentCoef = 0.0;
    double rippleOmega = 0.0;
    double capacitance = 0.0;
    double sagResistance = 0.0;
};

struct TransformerState
{
    double previousInput = 0.0;
    double highPassCoef = 0.0;
    double highPassOut = 0.0;
    double lowPassPole = 0.0;
    double lowPassOut = 0.0;
    double knee = 0.0;
    double softness = 0.0;
    double inverseTurns = 0.0;
    double memoryFollow = 0.0;
    double memoryFollowCoef = 0.0;
    double memoryLevel = 0.0;
    double memoryLevelCoef = 0.0;
    double phaseFollow = 0.0;
    double phaseFollowCoef = 0.0;
    double lifeLevel = 0.0;
    double lifeLevelCoef = 0.0;
    double lifeSettle = 0.0;
    double lifeSettleCoef = 0.0;

    void prepare(const TubeModel& model, double rate);
};

// Follows the programme (mid/side envelopes) and condenses it into five smoothed measures.
struct ProgramAnalyser
{
    double sampleRate = 44100.0;
    double fastEnvelope = 0.0;
    double mediumEnvelope = 0.0;
    double slowEnvelope = 0.0;
    double midLowPass = 0.0;
    double bandResidue = 0.0;
    double sideEnvelope = 0.0;
    double previousMid = 0.0;
    double transientMeasure = 0.0;
    double levelMeasure = 0.0;
    double lowMeasure = 0.0;
    double sustainMeasure = 0.0;
    double balanceMeasure = 0.0;
    double fastCoef = 0.0;
    double mediumCoef = 0.0;
    double slowCoef = 0.0;
    double lowPassCoef = 0.0;
    double bandCoef = 0.0;
    double sideCoef = 0.0;

    void update(double left, double right);
};

inline constexpr int regulatedAmountCount = 41;

// Moves 41 of the perceptual amounts around their loaded values as the programme changes.
struct SlowRegulator
{
    SlowRegulator();

    double sampleRate = 44100.0;
    std::array<double, regulatedAmountCount> base{};
    std::array<double, regulatedAmountCount> live{};
    std::array<double, regulatedAmountCount> timeConstant{};
    // The per-frame smoothing coefficient of each amount; rate and time constants are fixed.
    std::array<double, regulatedAmountCount> coefficient{};
    // The table's columns, one array each, so that update runs two amounts per instruction.
    struct Columns
    {
        std::array<double, regulatedAmountCount> cap, lo, hi, transient, level, low, sustain, balancePositive,
            balanceNegative;
    };
    Columns columns{};

    void initialise(double rate, const std::array<double, regulatedAmountCount>& amounts);
    void update(const ProgramAnalyser& analyser);
};

// The followers of one channel of the solver and its modulation network: slots 0 to 96, then room
// for the solver's running values that the network's weighted sums read (modulation::Src), which
// are written before they are read in every sample.
inline constexpr size_t followerSlotCount = 97;
inline constexpr size_t channelValueCount = 110;
// Table A's 26 blocks, three coefficients each, and the second macro group's three.
inline constexpr size_t driveCoefficientCount = 81;
// The drive network's fast order: sixteen per block of table A.
inline constexpr size_t fastDriveCoefficientCount = 26 * 16;
struct ChannelState
{
    std::array<double, channelValueCount> slot{};
};

struct TubeModel
{
    static constexpr const char* builtInId = ":lumentide:embedded:el34";

    std::string name = "EL34 Reference";
    std::string type = "pentode";
    std::string model = "curves";
#define LUMENTIDE_TUBE_DECLARE_NUMBER(section, field, defaultValue, presetValue, inPreset) double field = defaultValue;
    LUMENTIDE_TUBE_CIRCUIT_NUMBERS(LUMENTIDE_TUBE_DECLARE_NUMBER)
#undef LUMENTIDE_TUBE_DECLARE_NUMBER
    std::string core = "EI";
    std::string rectifier = "GZ34";
#define LUMENTIDE_TUBE_DECLARE_AMOUNT(field, defaultValue, hasKey) double field = defaultValue;
    LUMENTIDE_TUBE_PERCEPTUAL_FIELDS(LUMENTIDE_TUBE_DECLARE_AMOUNT)
#undef LUMENTIDE_TUBE_DECLARE_AMOUNT
    PlateCurves curves;

    // Derived by prepare and carried from sample to sample.
    PowerSupplyState powerSupply;
    std::array<TransformerState, 2> transformer;
    double feedbackCoefficient = 0.0;
    std::array<double, 2> lastOutput{};
    double circuitRate = 44100.0;
    double circuitInputGain = 1.0;
    std::array<SpeakerLoadState, 2> speakerLoad;
    ProgramAnalyser analyser;
    SlowRegulator regulator;
    uint32_t slowUpdateInterval = 1;
    uint32_t slowUpdateCounter = 0;
    std::array<ChannelState, 2> channel;
    double levelFast = 0.0;
    double levelMid = 0.0;
    double stereoSpread = 0.0;
    double levelSlow = 0.0;
    // Whether the frames' plate current comes from the curve table: decided by prepare, since a
    // frame would otherwise check the whole table again.
    bool curveLaw = false;
    // Coefficient memos of the solver's follower call sites (see modulation::memoSlot).
    mutable std::array<CoefficientMemo, 100> coefficientMemos;
    // The drive network's follower coefficients (modulation::driveCoefficients), made from the time
    // fields for the step in driveCoefficientStep; load sets the step to -1 so the next frame remakes them.
    mutable std::array<double, driveCoefficientCount> driveCoefficients{};
    mutable double driveCoefficientStep = -1.0;
    // The paired frames' drive network in its fast order (sums reassociated, the followers flushed
    // once at the end of the network), for the fast arithmetic: within a few units in the last place
    // of the exact order, which the per-channel form and, while this is off, both paired frames keep
    // bit for bit.
    bool fastDriveNetwork = false;
    // The coefficients as the fast order takes them, made with driveCoefficients.
    mutable std::array<double, fastDriveCoefficientCount> fastDriveCoefficients{};

    // The built-in preset by its identifier, else a model file; false only when the file cannot be
    // opened (the record is then untouched). Only the values found are written.
    bool load(const std::string& pathOrId);

    // Derives every coefficient at the circuit rate, chooses the plate-current law and brings the
    // slow state to rest.
    void prepare(double rate);
    void applySlowState();

    double plateCurrent(double plateVolts, double gridVolts) const;
    // The same, with the choice of law made once per frame by the caller.
    double plateCurrent(double plateVolts, double gridVolts, bool useCurves) const;
    bool usesCurveTable() const;
    double gridConduction(double gridVolts) const;
    // The largest |left| and |right| (before circuitInputGain) for which processFrame is provably cut
    // off on both channels, whatever values the followers hold: the frame then returns its inputs
    // times circuitInputGain. 0 when the model gives no such bound. See TubeSolver.cpp.
    double cutOffInputLimit() const;

    // One stereo frame at the circuit rate; audio thread.
    std::pair<double, double> processFrame(double left, double right);
    // The same frame, bit for bit, on the paired values: the channel records are gathered into
    // pairs once and are not scattered back every frame, only a conducting channel's lane around
    // its solve from the plate on.
    std::pair<double, double> processFramePaired(double left, double right);
    double solveSample(double input, ChannelState& state, SpeakerLoadState& speaker, TransformerState& xfmr,
                       const double& feedback, double stepSeconds, double& previousOutput, double coupling);
    // solveSample in parts: the drive with its feedback (before the modulation network) and, after
    // the network, everything from the grid on.
    double driveFromInput(double input, ChannelState& state, double feedback, double stepSeconds,
                          double previousOutput);
    double solveFromDrive(double input, double drive, ChannelState& state, SpeakerLoadState& speaker,
                          TransformerState& xfmr, double stepSeconds, double& previousOutput, double coupling);
    // The last part of solveFromDrive: from the plate solve on, given the grid voltage, the plate load
    // and the loudspeaker's load factor.
    double solveFromPlate(double input, double gridVolts, double loadOhm, double loadFactor, ChannelState& state,
                          TransformerState& xfmr, double stepSeconds, double& previousOutput);

private:
    // Both channels' values side by side, left and right in each pair, as processFramePaired keeps
    // them from frame to frame; while slotsPaired they, not the channel records, hold the state.
    std::array<DoublePair, channelValueCount> pairedSlots{};
    bool slotsPaired = false;
    // The programme analysis, the slow regulator and the frame's levels; returns the load coupling.
    double frameLevels(double l, double r, double dt);
    // The plate solve's fixed point: false at the cut-off exit, else the relaxed plate voltage and
    // the plate current.
    bool platePoint(double gridVolts, double loadOhm, double& relaxed, double& ip) const;
    // solveFromPlate after a plate point that conducts.
    double solveFromPlatePoint(double input, double loadOhm, double loadFactor, double relaxed, double ip,
                               ChannelState& state, TransformerState& xfmr, double stepSeconds, double& previousOutput);
};

double speakerLoadStep(SpeakerLoadState& state, const TubeModel& model, double input, double coupling);
// Both channels' steps at once, left and right in the lanes, each lane as the one-channel step.
DoublePair speakerLoadStep(std::array<SpeakerLoadState, 2>& states, const TubeModel& model, DoublePair input,
                           double coupling);
double powerSupplyStep(PowerSupplyState& state, const TubeModel& model, double plateCurrent, double stepSeconds);
double transformerStep(TransformerState& state, double input, const TubeModel& model, double magneticMemory);

// Tests run the engine's circuit in full on cut-off frames with false (see cutOffInputLimit), and
// let it rest on them again with true.
void allowCutOffRestForTesting(bool allowed);
bool cutOffRestAllowed();

// A perceptual amount (or time constant) of the record, as the tables name it.
using AmountField = double TubeModel::*;
} // namespace lumentide::tube
