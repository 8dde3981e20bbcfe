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
