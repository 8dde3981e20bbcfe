#pragma once

#include "engines/SoftLimiter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// The stages of the VINYL engine. Each is built for one sample rate and rebuilt, never retuned,
// when the rate changes. All of them run on the audio thread, per frame, without allocating.
// Filter states are doubles; the signal and the shared measures are floats.
namespace lumentide
{
// Slow programme measures through which the stages steer each other, S0..S21:
//  0 input level          1 high-band envelopes   2 tonearm high-band size  3 phono level
//  4 mix of 0, 1, 2       5 speed/level activity  6 high-band loudness      7 tonearm blend
//  8 slow follower of 5   9..12 engine slow mixes 13 speed offset (per rate) 14 tonearm term (per rate)
// 15 channel balance      16 34 s mix             17 slow phase             18 side position
// 19 programme activity   20 previous mid sample  21 activity memory
struct VinylSharedState
{
    std::array<float, 22> s{};

    // A fresh side at this rate: memories 0, S18 = 1, the per-rate terms from the rate's hash.
    static VinylSharedState forRate(double sampleRate);
};

// Where the stages' generators take their seeds: the low 32 bits of the steady clock in
// nanoseconds unless a test installs its own source (nullptr restores the clock).
using VinylSeedSource = uint32_t (*)();
void setVinylSeedSourceForTesting(VinylSeedSource source);

// MT19937 with the uniform and polar-normal draws every noisy stage uses.
class VinylRandom
{
public:
    VinylRandom(); // seeded from the seed source
    float uniform(float lo, float hi);
    float normal();

private:
    std::mt19937 generator;
    float spareNormal = 0.0f;
    bool hasSpare = false;
};

// One-pole low-pass y = (1 - p) x + p y, p = exp(-2 pi f / fs).
struct VinylOnePole
{
    double pole = 0.0;
    double state = 0.0;

    VinylOnePole() = default;
    VinylOnePole(float hz, double sampleRate);
    double run(double x)
    {
        state = (1.0 - pole) * x + pole * state;
        return state;
    }
};

namespace vinyldsp
{
inline float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float clamp01(float v) { return clamp(v, 0.0f, 1.0f); }
// s moves toward target by the share k.
inline void smooth(float& s, float target, float k) { s = s + (target - s) * k; }
} // namespace vinyldsp

// exp(-2 pi f / fs) with 2 pi f and the division in single precision.
double vinylPole(float hz, double sampleRate);

class VinylSpeedModulator
{
public:
    VinylSpeedModulator(double sampleRate, VinylSharedState* shared);
    // The speed ratio (near 1) for this frame, given the frame's input level.
    float next(float level);

    float offset() const { return o; }
    float dragTerm() const { return drag; }

private:
    void retarget();

    float rate;
    std::array<float, 7> phases{};
    std::array<float, 7> phaseSteps{};
    float drift = 0.0f, driftTarget = 0.0f, countdown = 0.0f;
    float o = 0.0f, drag = 0.0f, flutterNoise = 0.0f, slow = 0.0f, levelTerm = 0.0f;
    VinylRandom random;
    VinylSharedState* shared;
};

class VinylProgramAnalyzer
{
public:
    explicit VinylProgramAnalyzer(double sampleRate);
    void update(float left, float right);

    float a0 = 1.0f, a1 = 1.0f, a2 = 1.0f;

private:
    VinylOnePole e0, e1, e2, e3, e4;
};

class VinylModulationAnalyzer
{
public:
    explicit VinylModulationAnalyzer(double sampleRate);
    void update(float left, float right, double sampleRate);

    float c0 = 1.0f, c1 = 1.0f, c2 = 1.0f;

private:
    VinylOnePole b0, b1, b2, b3, b4;
    double phaseA = 0.0, phaseB = 0.0;
};

class VinylTonearmStage
{
public:
    VinylTonearmStage(double sampleRate, float armMass, float cartridgeMass, float compliance,
                      const VinylProgramAnalyzer* programme, const VinylModulationAnalyzer* modulation,
                      VinylSharedState* shared);
    // One rumble sample; called once per frame before process.
    float rumble();
    void process(float& left, float& right);

    float resonanceHz() const { return fres; }
    float tunedHz() const { return tuned; }

private:
    void retarget();
    void retune(float hz);

    double rate;
    const VinylProgramAnalyzer* programme;
    const VinylModulationAnalyzer* modulation;
    VinylSharedState* shared;
    float fres;
    float tuned = 0.0f;
    float resonanceOffset = 0.0f, offsetTarget = 0.0f, countdown = 0.0f;
    double rumblePole = 0.0, rumbleDiffGain = 0.0, rumble1 = 0.0, rumble2 = 0.0;
    float previousNoise = 0.0f;
    VinylOnePole lowLeft, lowRight, level, env64, env120, env180, env108;
    double h2700;
    float highLeft = 0.0f, highRight = 0.0f; // XL, XR
    double previousLowLeft = 0.0, previousLowRight = 0.0;
    VinylRandom random;
};

class VinylPhonoChannel
{
public:
    VinylPhonoChannel(double sampleRate, const VinylSharedState* shared);
    float process(float x, double level);

private:
    const VinylSharedState* shared;
    double pDc, p75, p3180, p318;
    double dcOut = 0.0, dcIn = 0.0;
    double highPass = 0.0, highPassIn = 0.0;
    double low3180 = 0.0, low318 = 0.0;
    double shapeState = 0.0, outState = 0.0, previousV = 0.0;
};

class VinylPhonoStage
{
public:
    VinylPhonoStage(double sampleRate, const VinylProgramAnalyzer* programme,
                    const VinylModulationAnalyzer* modulation, VinylSharedState* shared);
    void process(float& left, float& right);

private:
    [[maybe_unused]] const VinylProgramAnalyzer* programme;
    [[maybe_unused]] const VinylModulationAnalyzer* modulation;
    VinylSharedState* shared;
    VinylPhonoChannel leftChannel, rightChannel;
    VinylOnePole level, lowLeft, lowRight;
};

class VinylSurfaceStage
{
public:
    VinylSurfaceStage(double sampleRate, const VinylProgramAnalyzer* programme,
                      const VinylModulationAnalyzer* modulation);
    void process(float& left, float& right);

    float clickAmplitude() const { return amplitude; }
    float clickDecay() const { return decay; }
    double nextClickSeconds() const { return interval; }

private:
    void schedule();

    const VinylProgramAnalyzer* programme;
    const VinylModulationAnalyzer* modulation;
    VinylRandom random;
    double rate;
    double elapsed = 0.0, interval = 0.0;
    float amplitude = 0.0f, decay = 0.0f, balance = 0.0f, body = 0.0f, ring = 0.0f;
    static constexpr float hissGain = 1.12e-4f;
    static constexpr float clickGain = 0.0176f;
    float noiseLeft = 0.0f, noiseRight = 0.0f, previousNoiseRight = 0.0f;
    VinylOnePole lowLeft, lowRight, highEnvelope, level;
    double p6800, p4700, hc, hn;
    double noiseState = 0.0;
    double clickPrevious = 0.0, clickState = 0.0;
};

// The modulated delay line the speed variations move: D0 = 64 samples, held within +-18.
class VinylDelayLine
{
public:
    explicit VinylDelayLine(double sampleRate);
    // Writes one frame, moves the delay by the speed's deviation and reads the delayed frame.
    void process(float inLeft, float inRight, float speed, float& outLeft, float& outRight);

    size_t ringFrames() const { return left.size(); }
    float delay() const { return current; }

private:
    float sampleRate;
    float nominal = 64.0f;
    float current = 64.0f;
    std::vector<float> left, right;
    uint64_t write = 0;
};

} // namespace lumentide
