#pragma once

#include "engines/SoftLimiter.h"
#include "engines/vinyl/VinylMath.h"
#include "engines/vinyl/VinylMersenneTwister.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include "engines/tube/ScalarLane.h"
#endif

// The stages of the VINYL engine. Each is built for one sample rate and rebuilt, never retuned,
// when the rate changes. All of them run on the audio thread, per frame, without allocating;
// their per-frame steps are inline so that the engine's frame loop compiles as one piece.
// Filter states are doubles; the signal and the shared measures are floats.
//
// Stages that call transcendental functions take the set as a parameter (VinylMath.h): the
// engine runs VinylFastMath; VinylLibmMath gives the first, scalar library form the fast one
// is held to. The names without "Basic" are the stages the engine runs.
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
    using Values = std::array<float, 22>;
    Values s{};

    // A fresh side at this rate: memories 0, S18 = 1, the per-rate terms from the rate's hash.
    static VinylSharedState forRate(double sampleRate);
};

// Where the stages' generators take their seeds: the low 32 bits of the steady clock in
// nanoseconds unless a test installs its own source (nullptr restores the clock).
using VinylSeedSource = uint32_t (*)();
void setVinylSeedSourceForTesting(VinylSeedSource source);
uint32_t nextVinylSeed();

namespace vinyldsp
{
constexpr double pi = 3.14159265358979323846;

// std::min(a, b) is (b < a) ? b : a and std::max(a, b) is (a < b) ? b : a: minss/maxss (minsd/maxsd)
// with b first compute exactly that. Written out, because the compiler branches on the comparison
// instead, and the programme makes the branch unpredictable.
#if defined(__SSE2__) || defined(_M_X64)
inline float minOf(float a, float b) { return _mm_cvtss_f32(_mm_min_ss(tube::lowLane(b), tube::lowLane(a))); }
inline float maxOf(float a, float b) { return _mm_cvtss_f32(_mm_max_ss(tube::lowLane(b), tube::lowLane(a))); }
inline double minOf(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(tube::lowLane(b), tube::lowLane(a))); }
inline double maxOf(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(tube::lowLane(b), tube::lowLane(a))); }
#else
inline float minOf(float a, float b) { return std::min(a, b); }
inline float maxOf(float a, float b) { return std::max(a, b); }
inline double minOf(double a, double b) { return std::min(a, b); }
inline double maxOf(double a, double b) { return std::max(a, b); }
#endif

// v < lo ? lo : (v > hi ? hi : v), NaN passing through.
inline float clamp(float v, float lo, float hi) { return minOf(maxOf(v, lo), hi); }
inline float clamp01(float v) { return clamp(v, 0.0f, 1.0f); }
// The same lane by lane.
using Float4 = float __attribute__((vector_size(16)));
[[gnu::always_inline]] inline Float4 clamp01(Float4 v)
{
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v));
#else
    for (int k = 0; k < 4; ++k)
        v[k] = clamp01(v[k]);
    return v;
#endif
}
inline double clampd(double v, double lo, double hi) { return minOf(maxOf(v, lo), hi); }
// The same lane by lane.
[[gnu::always_inline]] inline VinylDouble4 clampd(VinylDouble4 v, double lo, double hi)
{
    const VinylDouble4 low = VinylDouble4{} + lo, high = VinylDouble4{} + hi;
    const VinylDouble4 raised = low > v ? low : v;
    return high < raised ? high : raised;
}
// s moves toward target by the share k.
inline void smooth(float& s, float target, float k) { s = s + (target - s) * k; }
} // namespace vinyldsp

// MT19937 with the uniform and polar-normal draws every noisy stage uses. Where the maths set
// works out polar pairs in vectors (the fast one), the generator's words are taken a block at a
// time and a normal draw works out the eight pairs the next sixteen words would give at once,
// for the draws after it to take while no uniform draw comes between; each draw still takes the
// same words in the same order.
template <typename Math>
class BasicVinylRandom
{
    static constexpr bool blockDraws = requires(const uint32_t* w, float* f, int32_t* t)
    {
        Math::polarPairs(w, f, f, t);
    };

public:
    // The standard default seed first (the generator's own), then the seed source: what every
    // build of the engine does.
    BasicVinylRandom() { generator.seed(nextVinylSeed()); }

    float uniform(float lo, float hi)
    {
        const float u = static_cast<float>(nextWord() >> 8) * (1.0f / 16777216.0f);
        return lo + (hi - lo) * u;
    }

    // uniform(-1, 1), which the oscillators' and the rumble's noise draw frame by frame: the fast
    // set converts a block's words at once.
    float symmetric()
    {
        if constexpr (blockDraws)
        {
            if (at == blockWords)
                refill();
            return symmetrics[at++];
        }
        else
            return uniform(-1.0f, 1.0f);
    }

    [[gnu::always_inline]] float normal()
    {
        if (hasSpare)
        {
            hasSpare = false;
            return spareNormal;
        }
        if constexpr (blockDraws)
        {
            for (;;)
            {
                if (at - pairsAt < 2 * pairCount && ((at - pairsAt) & 1) == 0)
                {
                    // A pair worked out already.
                    const uint32_t k = (at - pairsAt) / 2;
                    at += 2;
                    if (taken[k] != 0)
                        return spare(xs[k], ys[k]);
                }
                else if (at + 2 * pairCount <= blockWords)
                {
                    Math::polarPairs(block + at, xs.data(), ys.data(), taken.data());
                    pairsAt = at;
                }
                else
                {
                    // Near the block's end, pair by pair.
                    uint32_t words[2 * pairCount] = {};
                    words[0] = nextWord();
                    words[1] = nextWord();
                    float x[pairCount], y[pairCount];
                    int32_t pairTaken[pairCount];
                    Math::polarPairs(words, x, y, pairTaken);
                    if (pairTaken[0] != 0)
                        return spare(x[0], y[0]);
                }
            }
        }
        else
        {
            float x = 0.0f, y = 0.0f, r = 0.0f;
            do
            {
                x = uniform(-1.0f, 1.0f);
                y = uniform(-1.0f, 1.0f);
                r = x * x + y * y;
            } while (r >= 1.0f || x == 0.0f || y == 0.0f);
            const float factor = std::sqrt(-2.0f * Math::log(r) / r);
            return spare(x * factor, y * factor);
        }
    }

    // n normal draws into out, as n calls of normal(): whole runs of eight pairs are packed with
    // no branch on which pairs are taken. out has room for 2 * pairCount - 1 values beyond n.
    static constexpr uint32_t pairCount = 8;
    [[gnu::always_inline]] void normals(float* out, size_t n)
    {
        size_t i = 0;
        if constexpr (blockDraws)
        {
            while (i < n)
            {
                if (hasSpare)
                {
                    hasSpare = false;
                    out[i++] = spareNormal;
                    continue;
                }
                if (at == blockWords)
                    refill();
                // Near the block's end, the pairs left in it (a pair across the end one by one).
                const uint32_t pairsHere = std::min(pairCount, (blockWords - at) / 2);
                if (n - i < 2 || pairsHere == 0)
                {
                    out[i++] = normal();
                    continue;
                }
                if (pairsHere == pairCount)
                {
                    Math::polarPairs(block + at, xs.data(), ys.data(), taken.data());
                    pairsAt = at;
                }
                else
                {
                    uint32_t words[2 * pairCount] = {};
                    std::copy(block + at, block + at + 2 * pairsHere, words);
                    Math::polarPairs(words, xs.data(), ys.data(), taken.data());
                    std::fill(taken.begin() + pairsHere, taken.end(), 0);
                    pairsAt = noPairs;
                }
                const size_t first = i;
                for (uint32_t k = 0; k < pairCount; ++k)
                {
                    out[i] = xs[k];
                    out[i + 1] = ys[k];
                    i += static_cast<size_t>(taken[k] & 2);
                }
                if (i < n)
                {
                    at += 2 * pairsHere;
                    continue;
                }
                // The run holds the last draw: take the words up to its pair, and keep its second
                // value if that is beyond n.
                size_t pairs = (n - first + 1) / 2;
                uint32_t k = 0;
                for (;; ++k)
                    if (taken[k] != 0 && --pairs == 0)
                        break;
                at += 2 * (k + 1);
                if (((n - first) & 1) != 0)
                {
                    spareNormal = out[n];
                    hasSpare = true;
                }
                return;
            }
        }
        else
            for (; i < n; ++i)
                out[i] = normal();
    }

private:
    static constexpr uint32_t blockWords = VinylMersenneTwister::blockWords;

    float spare(float first, float second)
    {
        spareNormal = second;
        hasSpare = true;
        return first;
    }

    uint32_t nextWord()
    {
        if constexpr (blockDraws)
        {
            if (at == blockWords)
                refill();
            return block[at++];
        }
        else
            return generator();
    }

    void refill()
    {
        block = generator.nextBlock();
        at = 0;
        pairsAt = noPairs;
        if constexpr (blockDraws)
            Math::symmetricUniforms(block, blockWords, symmetrics.data());
    }

    VinylMersenneTwister generator;
    float spareNormal = 0.0f;
    bool hasSpare = false;
    // The block drawn from, where the next word is in it, and the pairs worked out from pairsAt
    // on (none while it is far beyond the block).
    static constexpr uint32_t noPairs = 0x40000000u;
    const uint32_t* block = nullptr;
    uint32_t at = blockWords;
    uint32_t pairsAt = noPairs;
    std::array<float, blockDraws ? pairCount : 0> xs, ys;
    std::array<int32_t, blockDraws ? pairCount : 0> taken;
    std::array<float, blockDraws ? blockWords : 0> symmetrics;
};
using VinylRandom = BasicVinylRandom<VinylFastMath>;

// exp(-2 pi f / fs) with 2 pi f and the division in single precision.
template <typename Math = VinylLibmMath>
double vinylPole(float hz, double sampleRate)
{
    const auto twoPiHz = static_cast<float>(2.0 * vinyldsp::pi * static_cast<double>(hz));
    return Math::exp(-static_cast<double>(twoPiHz / static_cast<float>(sampleRate)));
}

// One-pole low-pass y = (1 - p) x + p y, p = exp(-2 pi f / fs). Coefficients such as 1 - p are
// kept beside their poles here and in the stages: the same doubles, not recomputed per frame.
struct VinylOnePole
{
    double pole = 0.0;
    double complement = 1.0; // 1 - pole
    double state = 0.0;

    VinylOnePole() = default;
    VinylOnePole(float hz, double sampleRate);
    double run(double x)
    {
        state = complement * x + pole * state;
        return state;
    }
};

// The oscillators, the drift and the flutter noise do not depend on the programme: they are made
// chunkFrames frames ahead (a frame's sines four at a time in the fast set), and next() adds the
// level-driven terms frame by frame, summing in the same order as a frame-by-frame form would.
template <typename Math>
class BasicVinylSpeedModulator
{
public:
    static constexpr size_t chunkFrames = 256;

    BasicVinylSpeedModulator(double sampleRate, VinylSharedState* sharedState)
        : rate(static_cast<float>(sampleRate)), frameSeconds(1.0f / rate), shared(sharedState)
    {
        static constexpr std::array<double, 7> hz{0.552, 0.091, 4.85, 7.25, 50.0, 0.118, 0.041};
        for (size_t i = 0; i < hz.size(); ++i)
            phaseSteps[i] = 2.0 * vinyldsp::pi * hz[i] / sampleRate;
        retarget();
    }

    // The speed ratio (near 1) for this frame, given the frame's input level.
    float next(float level) { return next(level, std::pow(vinyldsp::clamp01(level), 1.35f)); }
    // The same with the level's drag term, clamp01(level)^1.35, worked out ahead.
    [[gnu::always_inline]] float next(float level, float levelPower)
    {
        return next(level, levelPower, shared ? &shared->s : nullptr);
    }
    // The same on the shared measures at state (none if nullptr): a caller may keep them in a
    // copy of its own through a run of frames, which the compiler then holds in registers.
    [[gnu::always_inline]] float next(float level, float levelPower, VinylSharedState::Values* state)
    {
        using vinyldsp::clamp01;
        using vinyldsp::smooth;
        if (cursor == chunkFrames)
            fillChunk();
        const float carrier = carriers[cursor];
        const float slow = slows[cursor];
        ++cursor;

        const float l = clamp01(level);
        const float m = state ? clamp01(0.46f * (*state)[1] + 0.3f * (*state)[2] + 0.24f * (*state)[3]) : 0.0f;

        smooth(drag, -2e-5f * levelPower * (1.0f + 0.12f * m), 0.0009f);

        if (state)
        {
            auto& s = *state;
            smooth(s[0], clamp01((0.28f * m + 0.72f) * l), 0.0018f);
            smooth(s[5], clamp01(std::abs(o) * 0.22f * 650.0f + 0.62f * l + 0.16f * m), 0.0024f);
            smooth(s[8], s[5], 0.00055f);
        }

        smooth(levelTerm, 2.8e-6f * l, 0.00012f);
        smooth(o, carrier + drag + slow - levelTerm, 0.0118f);
        return 1.0f + o;
    }

    float offset() const { return o; }
    float dragTerm() const { return drag; }
    // P1..P7 as of the last frame next() gave (zeros before the first).
    std::array<float, 7> phaseRecord() const
    {
        std::array<float, 7> record{};
        if (filled)
            for (size_t k = 0; k < record.size(); ++k)
                record[k] = phases[cursor - 1][k / 4][k % 4];
        return record;
    }

private:
    void retarget()
    {
        driftTarget = random.symmetric() * 3e-5f;
        countdown = (random.symmetric() + 1.0f) * 0.5f * 4.0f + 2.5f;
    }

    // Inlined, so that it is compiled for the vector width of the engine's frame loop.
    [[gnu::always_inline]] void fillChunk()
    {
        using vinyldsp::smooth;
        constexpr size_t n = chunkFrames;
        for (size_t i = 0; i < n; ++i)
        {
            countdown -= frameSeconds;
            if (countdown <= 0.0f)
                retarget();
            smooth(drift, driftTarget, 0.00022f);
            flutterNoise = 0.985f * flutterNoise + random.symmetric() * 1e-5f * 0.015f;
            drifts[i] = drift;
            noises[i] = flutterNoise;
        }

        // The phases four rows at a time (the eighth lane idle); a turn is taken off by subtracting
        // 2 pi or +0 (which leaves every value as it is), so that no branch depends on where a
        // phase stands. Each frame's eight sines then go four at a time: first sin(0.37 P1),
        // sin P1, sin P3 and sin P6, then sin P5 and wow, flutter and the slow term's inner sine,
        // which take some of the first four as arguments (all within a turn and a half).
        constexpr double turn = 2.0 * vinyldsp::pi;
        VinylDouble4 low, high, lowStep, highStep;
        std::memcpy(&low, exactPhases.data(), sizeof low);
        std::memcpy(&high, exactPhases.data() + 4, sizeof high);
        std::memcpy(&lowStep, phaseSteps.data(), sizeof lowStep);
        std::memcpy(&highStep, phaseSteps.data() + 4, sizeof highStep);
        const VinylDouble4 turns = VinylDouble4{} + turn, none{};
        for (size_t i = 0; i < n; ++i)
        {
            low += lowStep;
            low -= low > turn ? turns : none;
            high += highStep;
            high -= high > turn ? turns : none;
            // P1..P4 and P5..P7.
            phases[i] = {__builtin_convertvector(low, Float4), __builtin_convertvector(high, Float4)};
        }
        // The sines in passes of their own: each frame's are independent of the others', so the
        // processor works on many frames' series at once, where a pass that also carried the slow
        // term from frame to frame would hold few. Multiplying by 1 or adding +0 leaves a lane as
        // it is.
        for (size_t i = 0; i < n; ++i)
        {
            const auto& [first, second] = phases[i];
            sines[i][0] = Math::sinWithinRange(__builtin_shufflevector(first, second, 0, 0, 2, 5)
                                               * Float4{0.37f, 1.0f, 1.0f, 1.0f});
        }
        for (size_t i = 0; i < n; ++i)
        {
            const auto& [first, second] = phases[i];
            const Float4 plain = sines[i][0];
            sines[i][1] = Math::sinWithinRange(__builtin_shufflevector(plain, plain, 0, 0, 2, 3)
                                                   * Float4{0.0f, 0.37f, 0.21f, 0.23f}
                                               + __builtin_shufflevector(first, second, 4, 1, 3, 6));
        }
        for (size_t i = 0; i < n; ++i)
        {
            const auto& [plain, nested] = sines[i];
            const float sinP1 = plain[1], sinP3 = plain[2], sinP6 = plain[3];
            const float sinP5 = nested[0], wow = nested[1], flutter = nested[2], slowInner = nested[3];
            smooth(slowState, 3e-6f * slowInner + 6.5e-6f * sinP6, 0.0016f);
            slows[i] = slowState;
            carriers[i] = 1.7e-5f * flutter + 3e-5f * sinP3 + 5.2e-5f * wow + 1.05e-4f * sinP1 + 6e-6f * sinP5
                          + noises[i] + drifts[i];
        }
        std::memcpy(exactPhases.data(), &low, sizeof low);
        std::memcpy(exactPhases.data() + 4, &high, sizeof high);
        cursor = 0;
        filled = true;
    }

    using Float4 = float __attribute__((vector_size(16)));
    float rate;
    float frameSeconds;
    // One frame's step is below a float step of the phase at high rates (and a sizeable share of
    // one at 48 kHz), so the phases advance in double and are copied into the float record.
    std::array<double, 8> exactPhases{};
    std::array<double, 8> phaseSteps{};
    float drift = 0.0f, driftTarget = 0.0f, countdown = 0.0f;
    float o = 0.0f, drag = 0.0f, flutterNoise = 0.0f, slowState = 0.0f, levelTerm = 0.0f;
    BasicVinylRandom<Math> random;
    VinylSharedState* shared;
    // The chunk made ahead: every entry is written before it is read.
    size_t cursor = chunkFrames;
    bool filled = false;
    // P1..P4 and P5..P7 of each frame.
    std::array<std::array<Float4, 2>, chunkFrames> phases;
    // sin(0.37 P1), sin P1, sin P3 and sin P6, then sin P5, wow, flutter and the slow term's inner
    // sine of each frame.
    std::array<std::array<Float4, 2>, chunkFrames> sines;
    std::array<float, chunkFrames> drifts, noises, slows, carriers;
};
using VinylSpeedModulator = BasicVinylSpeedModulator<VinylFastMath>;

class VinylProgramAnalyzer
{
public:
    explicit VinylProgramAnalyzer(double sampleRate);

    [[gnu::always_inline]] void update(float left, float right)
    {
        const float m = (left + right) * 0.5f;
        const double E1 = e1.run((std::abs(left) + std::abs(right)) * 0.5f);
        const double E2 = e2.run(0.65f * std::abs((left - right) * 0.5f) + std::abs(m));
        const double E3 = e3.run(std::abs(left - m) + std::abs(right - m));
        const double E0 = e0.run(std::abs(m));
        const double E4 = e4.run(E1);
        const auto a = outputs(E0, E1, E2, E3, E4);
        a0 = static_cast<float>(a[0]);
        a1 = static_cast<float>(a[1]);
        a2 = static_cast<float>(a[2]);
    }

    // Up to chunkFrames frames analysed ahead, the four parallel followers in one vector and the
    // outputs four frames at a time; select(i) then puts frame i's outputs in a0..a2. The same
    // values as update() frame by frame.
    static constexpr size_t chunkFrames = 256;
    [[gnu::always_inline]] void analyse(const float* left, const float* right, size_t count)
    {
        using Float4 = float __attribute__((vector_size(16)));
        const VinylDouble4 poles{e0.pole, e1.pole, e2.pole, e3.pole};
        const VinylDouble4 complements{e0.complement, e1.complement, e2.complement, e3.complement};
        VinylDouble4 states{e0.state, e1.state, e2.state, e3.state};
        // Four frames at a time: their followers' inputs in vectors over the frames, turned into
        // one vector per frame for the followers, whose states are turned back into vectors over
        // the frames for the outputs. Frames past the run have zero followers.
        for (size_t i = 0; i < count; i += 4)
        {
            const size_t here = std::min<size_t>(4, count - i);
            Float4 inputs[4]{};
            if (here == 4)
            {
                Float4 l, r;
                std::memcpy(&l, left + i, sizeof l);
                std::memcpy(&r, right + i, sizeof r);
                const Float4 m = (l + r) * 0.5f;
                const Float4 byInput[4] = {magnitude(m), (magnitude(l) + magnitude(r)) * 0.5f,
                                           0.65f * magnitude((l - r) * 0.5f) + magnitude(m),
                                           magnitude(l - m) + magnitude(r - m)};
                transpose(byInput, inputs);
            }
            else
                for (size_t k = 0; k < here; ++k)
                {
                    const float l = left[i + k], r = right[i + k];
                    const float m = (l + r) * 0.5f;
                    inputs[k] =
                        Float4{std::abs(m), (std::abs(l) + std::abs(r)) * 0.5f,
                               0.65f * std::abs((l - r) * 0.5f) + std::abs(m), std::abs(l - m) + std::abs(r - m)};
                }
            VinylDouble4 byFrame[4]{};
            VinylDouble4 slowest{};
            for (size_t k = 0; k < here; ++k)
            {
                states = complements * __builtin_convertvector(inputs[k], VinylDouble4) + poles * states;
                byFrame[k] = states;
                slowest[k] = e4.run(states[1]);
            }
            VinylDouble4 lanes[4];
            transpose(byFrame, lanes);
            const auto a = outputs(lanes[0], lanes[1], lanes[2], lanes[3], slowest);
            for (size_t k = 0; k < 3; ++k)
            {
                const auto rounded = __builtin_convertvector(a[k], Float4);
                std::memcpy(chunk[k].data() + i, &rounded, sizeof rounded);
            }
        }
        e0.state = states[0];
        e1.state = states[1];
        e2.state = states[2];
        e3.state = states[3];
    }
    void select(size_t frame)
    {
        a0 = chunk[0][frame];
        a1 = chunk[1][frame];
        a2 = chunk[2][frame];
    }
    // Output k (a0..a2) of frame i, without selecting it.
    float output(size_t k, size_t i) const { return chunk[k][i]; }

    float a0 = 1.0f, a1 = 1.0f, a2 = 1.0f;

private:
    // a0..a2 less their rounding to float, for one frame or four.
    template <typename T>
    [[gnu::always_inline]] static std::array<T, 3> outputs(T E0, T E1, T E2, T E3, T E4)
    {
        using vinyldsp::clampd;
        const T u = clampd((0.02 - E3) * 9.0 + (0.09 - E2) * 5.8, 0.0, 0.16);
        const T v = clampd(2.0 * (E1 - 0.085) + 3.2 * (E2 - 0.088), 0.0, 0.2);
        const T w = clampd(6.0 * (E3 - 0.012), 0.0, 0.1);
        return {1.0 + clampd(0.25 * E0 + u - 0.55 * v, 0.0, 0.14), 1.0 + 0.1 * w,
                clampd(1.0 - clampd(0.12 * E4 + v, 0.0, 0.18), 0.84, 1.0)};
    }

    // std::abs lane by lane: the sign bit cleared.
    using Floats = float __attribute__((vector_size(16)));
    [[gnu::always_inline]] static Floats magnitude(Floats x)
    {
        using Bits = int32_t __attribute__((vector_size(16)));
        Bits bits;
        std::memcpy(&bits, &x, sizeof bits);
        bits &= 0x7fffffff;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
    // Rows of four into columns of four.
    template <typename V>
    [[gnu::always_inline]] static void transpose(const V* rows, V* columns)
    {
        const V t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
        const V t1 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
        const V t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
        const V t3 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
        columns[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        columns[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        columns[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        columns[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }

    VinylOnePole e0, e1, e2, e3, e4;
    // a0..a2 of the chunk analysed ahead: every entry is written before it is read.
    std::array<std::array<float, chunkFrames>, 3> chunk;
};

template <typename Math>
class BasicVinylModulationAnalyzer
{
public:
    static constexpr size_t chunkFrames = 256;

    explicit BasicVinylModulationAnalyzer(double sampleRate)
        : b0(2.2f, sampleRate), b1(1.0f, sampleRate), b2(3.5f, sampleRate), b3(0.65f, sampleRate), b4(0.11f, sampleRate)
    {
    }

    [[gnu::always_inline]] void update(float left, float right, double sampleRate)
    {
        const Envelopes b = advance(left, right, sampleRate);
        const double sa = Math::sin(phaseA);
        const double sb = Math::sin(0.31 * sa + phaseB);
        const auto c = outputs(sa, sb, b.b1, b.b2, b.b3);
        c0 = static_cast<float>(c[0]);
        c1 = static_cast<float>(c[1]);
        c2 = static_cast<float>(c[2]);
    }

    // Up to chunkFrames frames analysed ahead, the sines and outputs four frames at a time;
    // select(i) then puts frame i's outputs in c0..c2. The values of update() frame by frame, but
    // for the sines, which the fast set works out in float here (an output moves by a float step
    // at most, and the engine's output stays within its bound of the library form).
    [[gnu::always_inline]] void analyse(const float* left, const float* right, size_t count, double sampleRate)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const Envelopes b = advance(left[i], right[i], sampleRate);
            sinesA[i] = phaseA;
            sinesB[i] = phaseB;
            b1s[i] = b.b1;
            b2s[i] = b.b2;
            b3s[i] = b.b3;
        }
        const size_t padded = (count + 3) & ~size_t{3};
        for (size_t i = count; i < padded; ++i)
            sinesA[i] = sinesB[i] = b1s[i] = b2s[i] = b3s[i] = 0.0;
        Math::nearSin(sinesA.data(), padded);
        for (size_t i = 0; i < padded; ++i)
            sinesB[i] = 0.31 * sinesA[i] + sinesB[i];
        Math::nearSin(sinesB.data(), padded);
        for (size_t i = 0; i < padded; i += 4)
        {
            const auto c = outputs(lanes(sinesA, i), lanes(sinesB, i), lanes(b1s, i), lanes(b2s, i), lanes(b3s, i));
            for (size_t k = 0; k < 3; ++k)
            {
                const auto rounded = __builtin_convertvector(c[k], Float4);
                std::memcpy(chunk[k].data() + i, &rounded, sizeof rounded);
            }
        }
    }

    void select(size_t frame)
    {
        c0 = chunk[0][frame];
        c1 = chunk[1][frame];
        c2 = chunk[2][frame];
    }
    // Output k (c0..c2) of frame i, without selecting it.
    float output(size_t k, size_t i) const { return chunk[k][i]; }

    float c0 = 1.0f, c1 = 1.0f, c2 = 1.0f;

private:
    using Float4 = float __attribute__((vector_size(16)));
    using Chunk = std::array<double, chunkFrames>;
    struct Envelopes
    {
        double b1, b2, b3;
    };

    [[gnu::always_inline]] Envelopes advance(float left, float right, double sampleRate)
    {
        using vinyldsp::pi;
        const double B0 = b0.run((std::abs(left) + std::abs(right)) * 0.5f);
        const double B1 = b1.run(std::abs((left + right) * 0.5f));
        const double B2 = b2.run(std::abs((left - right) * 0.5f));
        const double B3 = b3.run(vinyldsp::maxOf(B0 - 0.62 * B1, 0.0));
        const double B4 = b4.run(0.45 * B2 + 0.55 * B0);

        phaseA += 2.0 * pi * (0.072 + 0.08 * B4) / sampleRate;
        if (phaseA > 2.0 * pi)
            phaseA -= 2.0 * pi;
        phaseB += 2.0 * pi * (0.019 + 0.035 * B3) / sampleRate;
        if (phaseB > 2.0 * pi)
            phaseB -= 2.0 * pi;
        return {B1, B2, B3};
    }

    // c0..c2 less their rounding to float, for one frame or four.
    template <typename T>
    [[gnu::always_inline]] static std::array<T, 3> outputs(T sa, T sb, T B1, T B2, T B3)
    {
        using vinyldsp::clampd;
        return {1.0 + clampd((0.006 * sb + 0.01 * sa) * clampd(1.8 * B1 + 0.6, 0.6, 1.15), -0.01, 0.01),
                1.0 + clampd((0.007 * sa - 0.004 * sb) * clampd(6.0 * B2 + 0.6, 0.6, 1.05), -0.007, 0.007),
                1.0 + clampd(0.008 * sb * clampd(3.2 * B3 + 0.5, 0.5, 1.0), -0.008, 0.008)};
    }

    [[gnu::always_inline]] static VinylDouble4 lanes(const Chunk& values, size_t first)
    {
        VinylDouble4 v;
        std::memcpy(&v, values.data() + first, sizeof v);
        return v;
    }

    VinylOnePole b0, b1, b2, b3, b4;
    double phaseA = 0.0, phaseB = 0.0;
    // The chunk analysed ahead: every entry is written before it is read.
    Chunk sinesA, sinesB, b1s, b2s, b3s;
    std::array<std::array<float, chunkFrames>, 3> chunk;
};
using VinylModulationAnalyzer = BasicVinylModulationAnalyzer<VinylFastMath>;

template <typename Math>
class BasicVinylTonearmStage
{
public:
    BasicVinylTonearmStage(double sampleRate, float armMass, float cartridgeMass, float compliance,
                           const VinylProgramAnalyzer* programmeAnalyzer,
                           const BasicVinylModulationAnalyzer<Math>* modulationAnalyzer, VinylSharedState* sharedState)
        : rate(sampleRate),
          frameSeconds(static_cast<float>(1.0 / sampleRate)),
          programme(programmeAnalyzer),
          modulation(modulationAnalyzer),
          shared(sharedState),
          fres(159.0f / std::sqrt(std::max(armMass + cartridgeMass, 1.0f) * std::max(compliance, 1.0f))),
          lowLeft(2200.0f, sampleRate),
          lowRight(2200.0f, sampleRate),
          level(7.5f, sampleRate),
          env64(64.0f, sampleRate),
          env120(120.0f, sampleRate),
          env180(180.0f, sampleRate),
          env108(108.0f, sampleRate),
          h2700((1.0 + vinylPole(2700.0f, sampleRate)) * 0.5)
    {
        retune(fres);
        retarget();
    }

    // One rumble sample; called once per frame before process.
    [[gnu::always_inline]] float rumble()
    {
        countdown -= frameSeconds;
        if (countdown <= 0.0f)
            retarget();
        vinyldsp::smooth(resonanceOffset, offsetTarget, 0.00018f);
        // The poles depend on the clamped frequency alone; most frames it has not moved.
        const float hz = vinyldsp::clamp(fres + resonanceOffset, 6.5f, 13.5f);
        if (hz != tuned)
            retune(hz);

        const float x = random.symmetric();
        const double d = (x - previousNoise) * rumbleDiffGain;
        previousNoise = x;
        rumble1 = rumbleComplement * d + rumblePole * rumble1;
        rumble2 = rumbleComplement * rumble1 + rumblePole * rumble2;
        return static_cast<float>(rumble2 * std::pow(10.0, -3.6));
    }

    [[gnu::always_inline]] void process(float& left, float& right)
    {
        process(left, right, programme ? programme->a0 : 1.0f, programme ? programme->a2 : 1.0f,
                modulation ? modulation->c0 : 1.0f, modulation ? modulation->c2 : 1.0f);
    }

    // The same with the frame's a0, a2, c0 and c2 given.
    [[gnu::always_inline]] void process(float& left, float& right, double A0, double A2, double C0, double C2)
    {
        process(left, right, A0, A2, C0, C2, shared ? &shared->s : nullptr);
    }

    // The same on the shared measures at state (none if nullptr).
    [[gnu::always_inline]] void process(float& left, float& right, double A0, double A2, double C0, double C2,
                                        VinylSharedState::Values* state)
    {
        using vinyldsp::clamp;
        using vinyldsp::clamp01;
        using vinyldsp::clampd;
        using vinyldsp::smooth;
        const double lvl = level.run((std::abs(left) + std::abs(right)) * 0.5f);
        const double lowL = lowLeft.run(left);
        const double lowR = lowRight.run(right);
        const auto hiL = static_cast<float>(left - lowL);
        const auto hiR = static_cast<float>(right - lowR);

        const float h = (std::abs(hiL) + std::abs(hiR)) * 0.5f;
        const double e64 = env64.run(h);
        const double e120 = env120.run(h);
        const double e180 = env180.run(vinyldsp::maxOf(e64 - 0.11 * lvl, 0.0));
        const double sib = clampd((e120 - 0.055) * 7.5, 0.0, 0.18);

        if (state)
        {
            auto& s = *state;
            smooth(s[6],
                   clamp01(static_cast<float>(0.22 * vinyldsp::minOf(10.0 * e64, 1.0)
                                              + 0.4 * vinyldsp::minOf(8.0 * e120, 1.0))
                           + 0.16f * s[5] + 0.12f * s[1] + 0.1f * (1.0f - clamp01(s[18])) * s[19]),
                   0.0085f);
            smooth(s[7], clamp01(0.52f * s[2] + 0.22f * s[0] + 0.16f * s[8] + 0.1f * (1.0f - s[1])), 0.0022f);
        }

        double kShared = 1.0, cShared = 1.0;
        if (state)
        {
            const auto& s = *state;
            kShared =
                clamp(0.02f * (1.0f - clamp01(s[18])) * s[19] + 1.0f + 0.028f * s[6] - 0.02f * s[7], 0.97f, 1.06f);
            cShared = clamp(1.0f - 0.035f * s[7] + 0.018f * s[5], 0.96f, 1.03f);
        }
        const double k = (vinyldsp::minOf(0.015 * lvl + 0.045 * e64 + 0.018 * e180, 0.031) + 0.0091)
                         * (1.0 + 0.3 * (A0 - 1.0)) * (0.985 + 0.015 * A2) * (0.997 + 0.55 * (C0 - 1.0)) * (1.0 - sib)
                         * kShared;
        const double c = (0.06 - 0.01 * sib) * (1.0 - 0.06 * (A0 - 1.0)) * (1.0 - 0.22 * (C0 - 1.0)) * cShared;

        // The high band as it is before its rounding to float: the engine's recorded output was
        // made with it, so the form does not hang on how the compiler orders the loop.
        smooth(highLeft, static_cast<float>(k * (left - lowL)), static_cast<float>(c));
        smooth(highRight, static_cast<float>(k * (right - lowR)), static_cast<float>(c));

        const double cross = clampd(0.0043 * lvl, 0.0, 0.0021);
        const double pre = clampd(0.6 * e180, 0.0, 0.03);
        const double e108 = env108.run(vinyldsp::maxOf(e64 - 0.13 * lvl, 0.0));

        const auto gOther = static_cast<float>((0.94 + 0.42 * (A0 - 1.0)) * A2 * cross * (0.998 + 0.6 * (C0 - 1.0)));
        const auto gOwn = static_cast<float>((pre + 0.615 - 0.05 * sib) * (0.998 + 0.6 * (C2 - 1.0)));

        double gShared = 1.0;
        if (state)
        {
            auto& s = *state;
            smooth(s[1], clamp01(static_cast<float>(3.8 * e108 + 0.46 * e180) + 0.2f * s[0]), 0.012f);
            smooth(s[2], clamp01(0.46f * std::abs(highLeft) + 0.46f * std::abs(highRight) + 0.08f * s[0]), 0.0045f);
            smooth(s[4], clamp01(0.28f * s[1] + 0.52f * s[2] + 0.2f * s[0]), 0.0012f);
            gShared = 1.0f + 0.055f * s[0] - 0.035f * s[3] + 0.02f * s[6] - 0.015f * s[7];
        }
        const double g = clampd(2.5 * (e108 - 0.0011), 0.0, 0.0115) * gShared;

        const auto lowStepL = static_cast<float>(0.038 * g * h2700 * (lowL - previousLowLeft));
        const auto lowStepR = static_cast<float>(0.038 * g * h2700 * (lowR - previousLowRight));
        left += highRight * gOther + highLeft * gOwn + lowStepL;
        right += highRight * gOwn + highLeft * gOther + lowStepR;
        previousLowLeft = lowL;
        previousLowRight = lowR;
    }

    float resonanceHz() const { return fres; }
    float tunedHz() const { return tuned; }

private:
    void retarget()
    {
        offsetTarget = random.symmetric() * 0.3f;
        countdown = (random.symmetric() + 1.0f) * 0.5f * 5.0f + 3.0f;
    }

    void retune(float hz)
    {
        tuned = vinyldsp::clamp(hz, 6.5f, 13.5f);
        rumblePole = vinylPole<Math>(1.34f * tuned, rate);
        rumbleComplement = 1.0 - rumblePole;
        rumbleDiffGain = (1.0 + vinylPole<Math>(0.52f * tuned, rate)) * 0.5;
    }

    double rate;
    float frameSeconds;
    const VinylProgramAnalyzer* programme;
    const BasicVinylModulationAnalyzer<Math>* modulation;
    VinylSharedState* shared;
    float fres;
    float tuned = 0.0f;
    float resonanceOffset = 0.0f, offsetTarget = 0.0f, countdown = 0.0f;
    double rumblePole = 0.0, rumbleComplement = 1.0, rumbleDiffGain = 0.0, rumble1 = 0.0, rumble2 = 0.0;
    float previousNoise = 0.0f;
    VinylOnePole lowLeft, lowRight, level, env64, env120, env180, env108;
    double h2700;
    float highLeft = 0.0f, highRight = 0.0f; // XL, XR
    double previousLowLeft = 0.0, previousLowRight = 0.0;
    BasicVinylRandom<Math> random;
};
using VinylTonearmStage = BasicVinylTonearmStage<VinylFastMath>;

// The phono stage's per-channel chain, both channels at once: lane 0 left, lane 1 right, each
// lane's arithmetic that of one channel in double.
template <typename Math>
class BasicVinylPhonoChannels
{
public:
    BasicVinylPhonoChannels(double sampleRate, const VinylSharedState* sharedState)
        : shared(sharedState), hs(std::exp(-0.2375 * vinyldsp::pi)), hsComplement(1.0 - hs)
    {
        const double fs = std::max(sampleRate, 1000.0);
        pDc = vinylPole(5.0f, fs);
        p75 = std::exp(-(1.0 / 75e-6) / fs);
        p3180 = std::exp(-(1.0 / 3180e-6) / fs);
        p318 = std::exp(-(1.0 / 318e-6) / fs);
        p3180Complement = 1.0 - p3180;
        p318Complement = 1.0 - p318;
    }

    // The drive the level gives; the same for both channels of a frame.
    double drive(double level) const { return drive(level, shared ? &shared->s : nullptr); }
    // The same on the shared measures at state (none if nullptr).
    [[gnu::always_inline]] double drive(double level, const VinylSharedState::Values* state) const
    {
        const double tone = state ? vinyldsp::clamp01(0.27f * (*state)[1] + 0.38f * (*state)[3] + 0.18f * (*state)[4]
                                                      + 0.09f * (*state)[5] + 0.08f * (*state)[7])
                                  : 0.0;
        return 0.0012 * level + 0.00045 + 0.0001 * tone;
    }

    [[gnu::always_inline]] void process(float& left, float& right, double drive)
    {
        using Float2 = float __attribute__((vector_size(8)));
        const VinylDouble2 x{left, right};
        dcOut = (x + dcOut - dcIn) * pDc;
        dcIn = x;
        // Each lane rounded to float, as the chain's signal is.
        const auto u = __builtin_convertvector(__builtin_convertvector(dcOut, Float2), VinylDouble2);

        highPass = (u + highPass - highPassIn) * p75;
        highPassIn = u;
        low3180 = p3180Complement * u + p3180 * low3180;
        low318 = p318Complement * low3180 + p318 * low318;

        const VinylDouble2 v = u + ((low318 + highPass) * 0.5 - u) * 0.006;

        const VinylDouble2 w = hsComplement * (v + previousV) * 0.5 + hs * shapeState;
        shapeState = hsComplement * v + hs * w;
        // Both solves' tanh at once.
        const VinylDouble4 t = Math::tanh(
            __builtin_shufflevector(w - drive * w * w, shapeState - drive * shapeState * shapeState, 0, 1, 2, 3));
        const VinylDouble2 t1 = __builtin_shufflevector(t, t, 0, 1), t2 = __builtin_shufflevector(t, t, 2, 3);
        outState = hs * (hsComplement * t1 + hs * outState) + hsComplement * t2;
        previousV = v;
        const VinylDouble2 y = x + 0.1 * (outState - x);
        left = static_cast<float>(y[0]);
        right = static_cast<float>(y[1]);
    }

private:
    const VinylSharedState* shared;
    // A low-pass at 0.95 x fs / 4 evaluated at twice the rate: the same pole at every rate.
    double hs, hsComplement;
    double pDc = 0.0, p75 = 0.0, p3180 = 0.0, p318 = 0.0, p3180Complement = 1.0, p318Complement = 1.0;
    VinylDouble2 dcOut{}, dcIn{};
    VinylDouble2 highPass{}, highPassIn{};
    VinylDouble2 low3180{}, low318{};
    VinylDouble2 shapeState{}, outState{}, previousV{};
};

template <typename Math>
class BasicVinylPhonoStage
{
public:
    BasicVinylPhonoStage(double sampleRate, const VinylProgramAnalyzer* programmeAnalyzer,
                         const BasicVinylModulationAnalyzer<Math>* modulationAnalyzer, VinylSharedState* sharedState)
        : programme(programmeAnalyzer),
          modulation(modulationAnalyzer),
          shared(sharedState),
          channels(sampleRate, sharedState),
          level(8.0f, sampleRate),
          lowLeft(1850.0f, sampleRate),
          lowRight(1850.0f, sampleRate)
    {
    }

    // What a frame's shaping takes from its level and the shared measures as they stand then.
    struct Terms
    {
        double drive, balance, crossLow, crossHigh;
    };

    [[gnu::always_inline]] void process(float& left, float& right) { shape(left, right, follow(left, right)); }

    // The frame's level and S3, which the next frame's speed reads, and the terms of its shaping.
    [[gnu::always_inline]] Terms follow(float left, float right)
    {
        return follow(left, right, shared ? &shared->s : nullptr);
    }
    // The same on the shared measures at state (none if nullptr).
    [[gnu::always_inline]] Terms follow(float left, float right, VinylSharedState::Values* state)
    {
        using vinyldsp::clamp;
        using vinyldsp::clamp01;
        const double e = level.run((std::abs(left) + std::abs(right)) * 0.5f);
        if (state)
        {
            auto& s = *state;
            vinyldsp::smooth(s[3], clamp01(static_cast<float>((0.2f * s[1] + 0.66f + 0.14f * s[2]) * e)), 0.0065f);
        }

        Terms terms{channels.drive(e, state), 0.0, 0.0065, 0.0105};
        if (state)
        {
            const auto& s = *state;
            terms.balance = clamp(20.0f * (s[15] - 1.0f), -0.012f, 0.012f);
            terms.crossLow = clamp(0.0015f * s[9] + 0.0065f + 0.0008f * s[3], 0.0055f, 0.0095f);
            terms.crossHigh =
                clamp(0.0025f * s[9] + 0.0105f + 0.001f * s[3] + 0.0014f * (1.0f - clamp01(s[18])) + 0.0008f * s[21],
                      0.009f, 0.0165f);
        }
        return terms;
    }

    // The frame's signal: nothing else in the frame reads it, so a caller may run it after the
    // frames that follow have been followed, frame by frame in order.
    [[gnu::always_inline]] void shape(float& left, float& right, const Terms& terms)
    {
        float l = left, r = right;
        channels.process(l, r, terms.drive);
        const double lowL = lowLeft.run(l);
        const double lowR = lowRight.run(r);
        const double highL = l - lowL, highR = r - lowR;
        left = static_cast<float>(
            l + (1.0 + terms.balance) * (terms.crossLow * (lowR - lowL) + terms.crossHigh * (highR - highL)));
        right = static_cast<float>(
            r + (1.0 - terms.balance) * (terms.crossLow * (lowL - lowR) + terms.crossHigh * (highL - highR)));
    }

private:
    [[maybe_unused]] const VinylProgramAnalyzer* programme;
    [[maybe_unused]] const BasicVinylModulationAnalyzer<Math>* modulation;
    VinylSharedState* shared;
    BasicVinylPhonoChannels<Math> channels;
    VinylOnePole level, lowLeft, lowRight;
};
using VinylPhonoStage = BasicVinylPhonoStage<VinylFastMath>;

template <typename Math>
class BasicVinylSurfaceStage
{
public:
    BasicVinylSurfaceStage(double sampleRate, const VinylProgramAnalyzer* programmeAnalyzer,
                           const BasicVinylModulationAnalyzer<Math>* modulationAnalyzer)
        : programme(programmeAnalyzer),
          modulation(modulationAnalyzer),
          rate(sampleRate),
          frameSeconds(1.0 / sampleRate),
          lowLeft(240.0f, sampleRate),
          lowRight(240.0f, sampleRate),
          highEnvelope(88.0f, sampleRate),
          level(125.0f, sampleRate),
          p6800(vinylPole(6800.0f, sampleRate)),
          p4700(vinylPole(4700.0f, sampleRate)),
          hc((1.0 + vinylPole(1900.0f, sampleRate)) * 0.5),
          hn((1.0 + vinylPole(3600.0f, sampleRate)) * 0.5),
          p6800Complement(1.0 - p6800),
          p4700Complement(1.0 - p4700)
    {
        schedule();
    }

    // One frame: its draws, then the frame as below.
    [[gnu::always_inline]] void process(float& left, float& right)
    {
        drawAhead(1);
        process(left, right, 0);
    }

    // What the random sequence alone decides for up to chunkFrames frames: the hiss's and the
    // noise's normals, the clicks' schedule and each click's filtered sample before its ducking.
    static constexpr size_t chunkFrames = 256;
    [[gnu::always_inline]] void drawAhead(size_t count)
    {
        for (size_t j = 0; j < count;)
        {
            // Frames with no click sounding or scheduled draw nothing but their three normals:
            // those of a run of them are drawn at once.
            if (amplitude == 0.0f)
            {
                size_t end = j;
                double after = elapsed;
                while (end < count && after + frameSeconds < interval)
                {
                    after += frameSeconds;
                    ++end;
                }
                if (end > j)
                {
                    random.normals(normalsAhead.data(), 3 * (end - j));
                    for (size_t k = j; k < end; ++k)
                    {
                        auto& draw = draws[k];
                        draw.hiss = normalsAhead[3 * (k - j)];
                        draw.noiseLeft = normalsAhead[3 * (k - j) + 1];
                        draw.noiseRight = normalsAhead[3 * (k - j) + 2];
                        draw.clicking = false;
                    }
                    elapsed = after;
                    j = end;
                    continue;
                }
            }
            auto& draw = draws[j];
            draw.hiss = random.normal();
            // The two channels' noise values are consecutive samples of one stream.
            draw.noiseLeft = random.normal();
            draw.noiseRight = random.normal();

            elapsed += frameSeconds;
            if (elapsed >= interval)
            {
                amplitude = 0.38f + 0.42f * random.uniform(0.0f, 1.0f);
                decay = 0.83f + 0.12f * random.uniform(0.0f, 1.0f);
                balance = 0.055f * (2.0f * random.uniform(0.0f, 1.0f) - 1.0f);
                body = 0.3f + 0.24f * random.uniform(0.0f, 1.0f);
                ring = 0.18f + 0.18f * random.uniform(0.0f, 1.0f);
                schedule();
            }

            draw.clicking = amplitude > 0.0f;
            if (draw.clicking)
                click(draw);
            ++j;
        }
    }

    // Frame j of the frames drawn ahead, with the analyzers' outputs as they stand.
    [[gnu::always_inline]] void process(float& left, float& right, size_t j)
    {
        process(left, right, j, programme ? programme->a1 : 1.0f, programme ? programme->a2 : 1.0f,
                modulation ? modulation->c1 : 1.0f);
    }

    // The same with the frame's a1, a2 and c1 given.
    [[gnu::always_inline]] void process(float& left, float& right, size_t j, float A1, float A2, float C1)
    {
        const Crossed crossed = cross(left, right);
        const Hissed hissed = hiss(crossed, draws[j], A1, A2, C1);
        left = hissed.left;
        right = hissed.right;
        addNoise(left, right, hissed, crossed.hv, draws[j], A2);
    }

    // Frames 0..count - 1 of the frames drawn ahead, as process() frame by frame, in passes over
    // the run: each frame's steps wait on one another, while each pass carries only short
    // recurrences from frame to frame, so the processor works on many frames at once.
    [[gnu::always_inline]] void processRun(const float* left, const float* right, float* outLeft, float* outRight,
                                           size_t count)
    {
        const auto a1 = [this](size_t j) { return programme ? programme->output(1, j) : 1.0f; };
        const auto a2 = [this](size_t j) { return programme ? programme->output(2, j) : 1.0f; };
        const auto c1 = [this](size_t j) { return modulation ? modulation->output(1, j) : 1.0f; };
        for (size_t j = 0; j < count; ++j)
            crossedRun[j] = cross(left[j], right[j]);
        for (size_t j = 0; j < count; ++j)
            hissedRun[j] = hiss(crossedRun[j], draws[j], a1(j), a2(j), c1(j));
        for (size_t j = 0; j < count; ++j)
        {
            float l = hissedRun[j].left, r = hissedRun[j].right;
            addNoise(l, r, hissedRun[j], crossedRun[j].hv, draws[j], a2(j));
            outLeft[j] = l;
            outRight[j] = r;
        }
    }

    float clickAmplitude() const { return amplitude; }
    float clickDecay() const { return decay; }
    double nextClickSeconds() const { return interval; }

private:
    struct Draw
    {
        float hiss, noiseLeft, noiseRight;
        bool clicking;
        // The click's sample times its gain, and its share in each channel.
        double click;
        float clickLeft, clickRight;
    };

    // A frame after the crossfeed, with the high band's envelope.
    struct Crossed
    {
        float left, right;
        double hv;
    };
    // The frame with its hiss, and the noise's gain and ducking.
    struct Hissed
    {
        float left, right;
        double gn, duckNoise;
    };

    [[gnu::always_inline]] Crossed cross(float left, float right)
    {
        const double lowL = lowLeft.run(left);
        const double lowR = lowRight.run(right);
        left = static_cast<float>(0.9965 * lowL + 0.0035 * lowR + (left - lowL));
        right = static_cast<float>(0.9965 * lowR + 0.0035 * lowL + (right - lowR));
        return {left, right, highEnvelope.run(std::abs(right - lowR) + std::abs(left - lowL))};
    }

    [[gnu::always_inline]] Hissed hiss(const Crossed& crossed, const Draw& draw, float A1, float A2, float C1)
    {
        float left = crossed.left, right = crossed.right;
        const float hiss = (1.0f - vinyldsp::minOf(6.2f * (std::abs(left) + std::abs(right)), 0.82f)) * draw.hiss
                           * hissGain * (0.992f + 0.008f * A1) * (0.998f + 0.4f * (C1 - 1.0f));
        left += hiss;
        right += hiss;

        const double e125 = level.run((std::abs(left) + std::abs(right)) * 0.5f);
        const double gn =
            (0.96 + 0.04 * A2) * vinyldsp::clampd(0.00138 * e125 + 0.00072, 0.0, 0.0022) * (0.999 + 0.2 * (C1 - 1.0));
        return {left, right, gn, vinyldsp::minOf(2.25 * e125 + 18.5 * crossed.hv, 0.948)};
    }

    [[gnu::always_inline]] void addNoise(float& left, float& right, const Hissed& hissed, double hv, const Draw& draw,
                                         float A2)
    {
        noiseLeft = static_cast<float>(0.993f * noiseLeft + 0.007 * hissed.gn * draw.noiseLeft);
        noiseRight = static_cast<float>(0.993f * noiseRight + 0.007 * hissed.gn * draw.noiseRight);
        const double dL = (noiseLeft - previousNoiseRight) * hn;
        const double dR = (noiseRight - noiseLeft) * hn;
        previousNoiseRight = noiseRight;
        const double yL = p4700Complement * dL + p4700 * noiseState;
        const double yR = p4700Complement * dR + p4700 * yL;
        noiseState = yR;
        left += static_cast<float>((0.046 * yL + 0.28 * dL) * (1.0 - hissed.duckNoise));
        right += static_cast<float>((0.046 * yR + 0.28 * dR) * (1.0 - hissed.duckNoise));

        if (draw.clicking)
        {
            const double duckClick = vinyldsp::minOf(27.5 * hv, 0.965);
            const auto sample = static_cast<float>(draw.click * (1.0 - duckClick) * A2);
            left += draw.clickLeft * sample;
            right += draw.clickRight * sample;
        }
    }

    void schedule()
    {
        elapsed = 0.0;
        interval = 0.65 + 1.25 * random.uniform(0.0f, 1.0f);
    }

    void click(Draw& draw)
    {
        const float x = amplitude * (2.0f * random.uniform(0.0f, 1.0f) - 1.0f);
        const double d = (x - clickPrevious) * hc;
        clickPrevious = x;
        const double ya = p6800Complement * d + p6800 * clickState;
        const double yb = p6800 * ya + p6800Complement * d;
        clickState = yb;
        draw.click = (0.16 * ya + 0.58 * d + 0.07 * yb * ring) * clickGain;
        draw.clickLeft = 1.0f - balance;
        draw.clickRight = 0.96f * (1.0f + balance);
        amplitude *= decay;
        ring *= 0.9f;
        body *= 0.88f;
        if (amplitude < 0.008f && body < 0.02f && ring < 0.02f)
            amplitude = 0.0f;
    }

    const VinylProgramAnalyzer* programme;
    const BasicVinylModulationAnalyzer<Math>* modulation;
    BasicVinylRandom<Math> random;
    double rate;
    double frameSeconds;
    double elapsed = 0.0, interval = 0.0;
    float amplitude = 0.0f, decay = 0.0f, balance = 0.0f, body = 0.0f, ring = 0.0f;
    static constexpr float hissGain = 1.12e-4f;
    static constexpr float clickGain = 0.0176f;
    float noiseLeft = 0.0f, noiseRight = 0.0f, previousNoiseRight = 0.0f;
    VinylOnePole lowLeft, lowRight, highEnvelope, level;
    double p6800, p4700, hc, hn, p6800Complement, p4700Complement;
    double noiseState = 0.0;
    double clickPrevious = 0.0, clickState = 0.0;
    // The frames drawn ahead: every entry is written before it is read.
    std::array<Draw, chunkFrames> draws;
    std::array<float, 3 * chunkFrames + 2 * BasicVinylRandom<Math>::pairCount> normalsAhead;
    // A run's frames between processRun's passes.
    std::array<Crossed, chunkFrames> crossedRun;
    std::array<Hissed, chunkFrames> hissedRun;
};
using VinylSurfaceStage = BasicVinylSurfaceStage<VinylFastMath>;

// The modulated delay line the speed variations move: D0 = 64 samples, held within +-18.
class VinylDelayLine
{
public:
    explicit VinylDelayLine(double sampleRate);

    // Writes one frame, moves the delay by the speed's deviation and reads the delayed frame.
    [[gnu::always_inline]] void process(float inLeft, float inRight, float speed, float& outLeft, float& outRight)
    {
        const size_t n = left.size();
        left[write] = inLeft;
        right[write] = inRight;

        const float deviation = vinyldsp::clamp(speed - 1.0f, -0.0012f, 0.0012f);
        const float moved = current + deviation;
        current = vinyldsp::clamp((nominal - moved) * 1.5e-5f + moved, nominal - 18.0f, nominal + 18.0f);

        // The read position, write - current, is write - up plus up - current, where up is the
        // whole number of frames at or above current. While current stays within the same whole
        // frame (it moves by 0.0015 a frame at most, so it seldom leaves one), the read index moves on with the write
        // index and the fraction is up - current, exact in float: the loads do not wait for
        // current. Otherwise the position is worked out below and up is set again.
        if (current <= up && current > up - 1.0f)
        {
            const size_t i0 = write >= lag ? write - lag : write + n - lag;
            const size_t i1 = i0 + 1 == n ? 0 : i0 + 1;
            const float fraction = up - current;
            outLeft = left[i0] + (left[i1] - left[i0]) * fraction;
            outRight = right[i0] + (right[i1] - right[i0]) * fraction;
        }
        else
            readAnywhere(outLeft, outRight);
        if (++write == n)
            write = 0;
    }

    size_t ringFrames() const { return left.size(); }
    float delay() const { return current; }

private:
    // The read at any position, and up and lag for the frames that follow.
    void readAnywhere(float& outLeft, float& outRight)
    {
        const size_t n = left.size();
        // Frame counts go through signed conversions, one instruction each (exact: the ring is far
        // below 2^53 frames).
        const auto frames = static_cast<double>(static_cast<int64_t>(n));
        double position = static_cast<double>(static_cast<int64_t>(write)) - current;
        while (position < 0.0)
            position += frames;
        // A finite delay (46..82 frames, less than the ring) puts the position in 0..n, where the
        // conversion is the floor; the remainder only keeps a non-finite one inside the ring.
        size_t i0 = 0;
        double whole = 0.0;
        if (position < frames)
        {
            const auto floor = static_cast<int64_t>(position);
            i0 = static_cast<size_t>(floor);
            whole = static_cast<double>(floor);
        }
        else
        {
            whole = std::floor(position);
            i0 = static_cast<size_t>(whole) % n;
        }
        const size_t i1 = i0 + 1 == n ? 0 : i0 + 1;
        const auto fraction = static_cast<float>(position - whole);
        outLeft = left[i0] + (left[i1] - left[i0]) * fraction;
        outRight = right[i0] + (right[i1] - right[i0]) * fraction;
        // Not a number when current is not, which keeps every frame here.
        up = std::ceil(current);
        lag = up >= 0.0f && up < static_cast<float>(n) ? static_cast<size_t>(up) : 0;
    }

    float sampleRate;
    float nominal = 64.0f;
    float current = 64.0f;
    // The whole frame at or above current, as a delay in frames: below any delay at first.
    float up = -1.0f;
    size_t lag = 0;
    std::vector<float> left, right;
    size_t write = 0;
};
} // namespace lumentide
