#pragma once

#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumentide::tube::test
{
// Forces the hardware thread count (and so the quality tier) for the scope.
class ForcedThreads
{
public:
    explicit ForcedThreads(unsigned threads) { forceHardwareThreadCountForTesting(threads); }
    ~ForcedThreads() { forceHardwareThreadCountForTesting(0); }
    ForcedThreads(const ForcedThreads&) = delete;
    ForcedThreads& operator=(const ForcedThreads&) = delete;
};

// A small fixed-seed generator (xorshift64*), so stimuli are identical on every machine and with
// every standard library.
class FixedNoise
{
public:
    explicit FixedNoise(uint64_t seed) : state(seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}

    // Uniform in [-1, 1).
    double next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t bits = state * 0x2545F4914F6CDD1Dull;
        return static_cast<double>(bits >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    uint64_t state;
};

struct StereoSignal
{
    std::vector<float> left;
    std::vector<float> right;
};

// A logarithmic sine sweep from 20 Hz to 0.45 fs with fixed-seed noise beneath it, a loud burst in
// the middle and a stretch of digital silence at the end, so every follower moves.
inline StereoSignal sweepWithNoise(double sampleRate, double seconds, uint64_t seed = 20261214)
{
    const auto frames = static_cast<size_t>(sampleRate * seconds);
    StereoSignal signal{std::vector<float>(frames), std::vector<float>(frames)};
    FixedNoise noise(seed);
    const double f0 = 20.0;
    const double f1 = 0.45 * sampleRate;
    const double sweepFrames = 0.8 * static_cast<double>(frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / sweepFrames;
        if (t >= 1.0)
            break; // silence at the end
        const double frequency = f0 * std::pow(f1 / f0, t);
        phase += 2.0 * 3.141592653589793 * frequency / sampleRate;
        const double level = (t > 0.45 && t < 0.55) ? 0.95 : 0.35;
        signal.left[i] = static_cast<float>(level * std::sin(phase) + 0.05 * noise.next());
        signal.right[i] = static_cast<float>(level * std::sin(phase * 1.003 + 0.4) + 0.05 * noise.next());
    }
    return signal;
}

// A music-like programme: a walking bass, chords of harmonic-rich notes with attacks and decays, a
// kick and a noise snare, slow swells of level and stereo width, a near-silent bridge and a short
// stretch of digital silence, so that the control values and the solver depth move as with music.
inline StereoSignal musicLikeProgramme(double sampleRate, double seconds, uint64_t seed = 20261214)
{
    const auto frames = static_cast<size_t>(sampleRate * seconds);
    StereoSignal signal{std::vector<float>(frames), std::vector<float>(frames)};
    FixedNoise noise(seed);
    constexpr double twoPi = 6.283185307179586;
    constexpr double beat = 0.5; // seconds
    constexpr double chordRoots[4] = {110.0, 87.31, 130.81, 98.0};
    double phases[6] = {};
    double snare = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double fraction = t / seconds;
        if (fraction > 0.94)
            break; // digital silence at the end
        const auto beatIndex = static_cast<size_t>(t / beat);
        const double inBeat = t - static_cast<double>(beatIndex) * beat;
        const double root = chordRoots[(beatIndex / 4) % 4];
        // Level swells; a quiet bridge two thirds of the way in; a loud climax before it.
        double level = 0.55 + 0.3 * std::sin(twoPi * t / 7.3);
        if (fraction > 0.6 && fraction < 0.68)
            level = 0.004;
        if (fraction > 0.45 && fraction < 0.55)
            level *= 1.8;

        const double bassEnvelope = std::exp(-inBeat * 5.0);
        phases[0] += twoPi * root * 0.5 * (beatIndex % 2 == 0 ? 1.0 : 1.5) / sampleRate;
        const double bass = 0.35 * bassEnvelope * (std::sin(phases[0]) + 0.3 * std::sin(2.0 * phases[0]));

        const double ratios[3] = {2.0, 2.52, 3.0};
        double chordLeft = 0.0;
        double chordRight = 0.0;
        const double chordEnvelope = (1.0 - std::exp(-inBeat * 80.0)) * std::exp(-inBeat * 1.5);
        for (int n = 0; n < 3; ++n)
        {
            phases[1 + n] += twoPi * root * ratios[n] / sampleRate;
            const double tone = std::sin(phases[1 + n]) + 0.4 * std::sin(2.0 * phases[1 + n])
                                + 0.2 * std::sin(3.0 * phases[1 + n]) + 0.1 * std::sin(5.0 * phases[1 + n]);
            const double pan = 0.5 + 0.35 * (n - 1) * std::sin(twoPi * t / 11.0);
            chordLeft += 0.09 * chordEnvelope * tone * (1.0 - pan);
            chordRight += 0.09 * chordEnvelope * tone * pan;
        }

        phases[4] += twoPi * (55.0 + 90.0 * std::exp(-inBeat * 30.0)) / sampleRate;
        const double kick = (beatIndex % 2 == 0) ? 0.5 * std::exp(-inBeat * 18.0) * std::sin(phases[4]) : 0.0;
        const double white = noise.next();
        snare = 0.6 * snare + 0.4 * white;
        const double snareHit = (beatIndex % 2 == 1) ? 0.25 * std::exp(-inBeat * 25.0) * (white - 0.5 * snare) : 0.0;
        phases[5] += twoPi * 7000.0 / sampleRate;
        const double shimmer = 0.02 * std::sin(phases[5]) * std::exp(-std::fmod(t, 0.25) * 12.0);
        const double air = 0.004 * noise.next();

        signal.left[i] = static_cast<float>(level * (bass + chordLeft + kick + snareHit + shimmer) + air);
        signal.right[i] =
            static_cast<float>(level * (bass + chordRight + kick + 0.8 * snareHit - shimmer) + 0.004 * noise.next());
    }
    return signal;
}

// FNV-1a over the bit patterns, as 16 hexadecimal digits.
class Digest
{
public:
    template <typename T>
    void add(T value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (const unsigned char b : bytes)
        {
            hash ^= b;
            hash *= 0x100000001b3ull;
        }
    }

    std::string hex() const
    {
        static const char digits[] = "0123456789abcdef";
        std::string text(16, '0');
        for (int i = 0; i < 16; ++i)
            text[static_cast<size_t>(15 - i)] = digits[(hash >> (4 * i)) & 0xF];
        return text;
    }

private:
    uint64_t hash = 0xcbf29ce484222325ull;
};

// The circuit as the engine rebuilds it: defaults, the model, the engine's voicing, prepared at the
// circuit rate of the plan.
inline TubeModel rebuiltCircuit(const std::string& pathOrId, const TubeRatePlan& plan)
{
    TubeModel model;
    model.load(pathOrId);
    model.circuitInputGain = 1.2;
    model.h2 = 0.0;
    model.h3 = 0.0;
    model.prepare(plan.circuitRate);
    return model;
}

// A plate-current table that conducts everywhere the circuit's grid can go: a usable valve.
inline std::string conductingCurveModelJson(const std::string& name = "Test curves")
{
    std::string va = "[";
    std::string vg = "[";
    std::string rows = "[";
    for (int i = 0; i <= 20; ++i)
        va += std::to_string(25 * i) + (i < 20 ? ", " : "]");
    for (int j = 0; j <= 14; ++j)
    {
        const double grid = -60.0 + 5.0 * j;
        vg += std::to_string(static_cast<int>(grid)) + (j < 14 ? ", " : "]");
        rows += "[";
        for (int i = 0; i <= 20; ++i)
        {
            const double z = 25.0 * i / 11.0 + grid + 45.0;
            const double milliamps = 0.5 + 1.6 * std::pow(std::max(0.0, z), 1.4);
            rows += std::to_string(milliamps) + (i < 20 ? ", " : "]");
        }
        rows += j < 14 ? ", " : "]";
    }
    return "{\n  \"curves\": {\"Va\": " + va + ", \"Vg\": " + vg + ", \"Ia_mA\": " + rows + "},\n  \"name\": \"" + name
           + "\",\n  \"model\": \"curves\",\n  \"tube\": {\"grid_bias_v\": -20}\n}\n";
}
} // namespace lumentide::tube::test
