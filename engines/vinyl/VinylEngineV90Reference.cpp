#include "engines/vinyl/VinylEngineV90Reference.h"

#include "engines/tube/WideVectors.h"
#include "engines/vinyl/VinylStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace lumentide
{
namespace
{
constexpr double twoPi = 6.283185307179586;

using vinyldsp::clamp01;
using vinyldsp::smooth;
float clampf(float v, float lo, float hi) { return vinyldsp::clamp(v, lo, hi); }

// Stages run sample by sample on the audio thread; prepare and reset rebuild them all, which
// also starts a new record side and new random sequences.
template <typename Math>
class VinylEngineV90Reference final : public VinylEngine
{
public:
    VinylEngineV90Reference() { setRestMeters(); }

    void prepare(double newSampleRate, size_t) override
    {
        sampleRate = std::max(8000.0, newSampleRate); // a rate that is not a number also lands on 8000
        rebuildStages();
    }

    void reset() override
    {
        rebuildStages();
        setRestMeters();
    }

    void setParameters(const Params& newParams) override { params = newParams; }

    void process(float* left, float* right, size_t frames) override;

    // The frame loop, inlined into a function per maths set that is compiled for each vector width.
    [[gnu::always_inline]] inline void processFrames(float* left, float* right, size_t frames);

    Meters meters() const override { return currentMeters; }

    std::optional<VinylEngineStateForTesting> stateForTesting() const
    {
        if (!delayLine)
            return std::nullopt;
        return VinylEngineStateForTesting{delayLine->ringFrames(), delayLine->delay(), shared->s};
    }

private:
    void rebuildStages();
    void setRestMeters();
    struct TrackingTerms
    {
        float even, odd;
    };
    [[gnu::always_inline]] inline TrackingTerms trackingTerms(float motion, const VinylSharedState::Values& s) const;
    [[gnu::always_inline]] inline float trackingDistortion(float x, float& q, TrackingTerms terms) const;

    double sampleRate = 96000.0;
    Params params{1.0f, 0.0015f, 0.16f, 0.0f, false};
    Meters currentMeters;
    float trackingLeft = 0.0f, trackingRight = 0.0f;
    std::unique_ptr<VinylSharedState> shared;
    std::unique_ptr<BasicVinylSpeedModulator<Math>> speedModulator;
    std::unique_ptr<VinylProgramAnalyzer> programmeAnalyzer;
    std::unique_ptr<BasicVinylModulationAnalyzer<Math>> modulationAnalyzer;
    std::unique_ptr<BasicVinylTonearmStage<Math>> tonearm;
    std::unique_ptr<BasicVinylPhonoStage<Math>> phono;
    std::unique_ptr<BasicVinylSurfaceStage<Math>> surface;
    std::unique_ptr<VinylDelayLine> delayLine;

    // What a run of frames needs from its input alone, worked out before the frame loop: the
    // speed modulator's level power and the slow phase's sine (eight frames at a time in float in
    // the fast set: the first is smoothed and the second scaled far down before they reach the
    // speed), the rumble (which needs nothing at all), S19 and S18. Every entry is written before
    // it is read.
    static constexpr size_t chunkFrames = BasicVinylModulationAnalyzer<Math>::chunkFrames;
    static_assert(chunkFrames == VinylProgramAnalyzer::chunkFrames
                  && chunkFrames == BasicVinylSurfaceStage<Math>::chunkFrames);
    struct Ahead
    {
        std::array<float, chunkFrames> levelPowers, slowSines, rumbles, activities, sides;
        // The signal into the phono stage's shaping with the shaping's terms, shaped in place a
        // frame later, for the surface stage and the output's loop.
        std::array<float, chunkFrames> chainLeft, chainRight;
        std::array<typename BasicVinylPhonoStage<Math>::Terms, chunkFrames> phonoTerms;
        // The surface stage's output for the run.
        std::array<float, chunkFrames> surfaceLeft, surfaceRight;
    };
    std::unique_ptr<Ahead> ahead;

    // Fixed for a build: the slow mixes' coefficients and the two slow clocks' steps.
    float k1800ms = 0.0f, k850ms = 0.0f, k34s = 0.0f, k160ms = 0.0f;
    double sideStep = 0.0, phaseStep = 0.0;
    // One frame's step of S18 is below half a float step near 1 at any rate above ~17 kHz, and
    // S17's near 2 pi above ~176 kHz: kept in float they would never move. They advance here in
    // double and are copied into the shared record.
    double sidePosition = 1.0, slowPhase = 0.0;
};

template <typename Math>
void VinylEngineV90Reference<Math>::setRestMeters()
{
    currentMeters = Meters{};
    currentMeters.values[2] = 1.0f;
    currentMeters.values[3] = 1.0f;
    currentMeters.values[20] = 1.0f;
}

template <typename Math>
void VinylEngineV90Reference<Math>::rebuildStages()
{
    const double fs = sampleRate;
    trackingLeft = 0.0f;
    trackingRight = 0.0f;
    shared = std::make_unique<VinylSharedState>(VinylSharedState::forRate(fs));
    speedModulator = std::make_unique<BasicVinylSpeedModulator<Math>>(fs, shared.get());
    programmeAnalyzer = std::make_unique<VinylProgramAnalyzer>(fs);
    modulationAnalyzer = std::make_unique<BasicVinylModulationAnalyzer<Math>>(fs);
    tonearm = std::make_unique<BasicVinylTonearmStage<Math>>(fs, 14.0f, 10.5f, 12.0f, programmeAnalyzer.get(),
                                                             modulationAnalyzer.get(), shared.get());
    phono = std::make_unique<BasicVinylPhonoStage<Math>>(fs, programmeAnalyzer.get(), modulationAnalyzer.get(),
                                                         shared.get());
    surface = std::make_unique<BasicVinylSurfaceStage<Math>>(fs, programmeAnalyzer.get(), modulationAnalyzer.get());
    delayLine = std::make_unique<VinylDelayLine>(fs);
    if (!ahead)
        ahead = std::make_unique<Ahead>();

    const auto timeConstant = [fs](double seconds)
    { return static_cast<float>(1.0 - std::exp(-1.0 / (fs * seconds))); };
    k1800ms = timeConstant(1.8);
    k850ms = timeConstant(0.85);
    k34s = timeConstant(34.0);
    k160ms = timeConstant(0.16);
    sideStep = 1.0 / (std::max(fs, 1.0) * 22.0 * 60.0);
    phaseStep = twoPi / (std::max(fs, 1.0) * 211.0);
    sidePosition = shared->s[18];
    slowPhase = shared->s[17];
}

// The even and odd amounts are the same for both channels of a frame.
template <typename Math>
typename VinylEngineV90Reference<Math>::TrackingTerms
VinylEngineV90Reference<Math>::trackingTerms(float motion, const VinylSharedState::Values& s) const
{
    const float inner = 1.0f - clamp01(s[18]);
    const float even = ((0.01f * s[6] + 0.025f + 0.0035f * inner + 0.002f * s[21]) * motion + 0.006f)
                       * (0.08f * s[10] + 0.92f) * (1.0f - 0.1f * s[3]);
    const float odd = (0.0015f * s[6] + 0.0035f + 0.0012f * inner + 0.0008f * s[21]) * motion + 0.001f;
    return {even, odd};
}

template <typename Math>
float VinylEngineV90Reference<Math>::trackingDistortion(float x, float& q, TrackingTerms terms) const
{
    smooth(q, x * x, k160ms);
    return x + terms.even * (x * x - q) - terms.odd * x * x * x;
}

LUMENTIDE_WIDE_VECTORS void processFast(VinylEngineV90Reference<VinylFastMath>& engine, float* left, float* right,
                                        size_t frames)
{
    engine.processFrames(left, right, frames);
}

LUMENTIDE_WIDE_VECTORS void processLibm(VinylEngineV90Reference<VinylLibmMath>& engine, float* left, float* right,
                                        size_t frames)
{
    engine.processFrames(left, right, frames);
}

template <typename Math>
void VinylEngineV90Reference<Math>::process(float* left, float* right, size_t frames)
{
    if (left == nullptr || right == nullptr || !delayLine || params.bypass)
        return;
    if constexpr (std::is_same_v<Math, VinylFastMath>)
        processFast(*this, left, right, frames);
    else
        processLibm(*this, left, right, frames);
}

template <typename Math>
void VinylEngineV90Reference<Math>::processFrames(float* left, float* right, size_t frames)
{
    const float mix = clampf(params.mix, 0.0f, 1.0f);
    const float texture = clampf(params.textureAmount, 0.0f, 1.5f);
    const float motion = clampf(params.motionAmount, 0.0f, 1.5f);
    const float gain = std::pow(10.0f, params.outputGainDb / 20.0f);
    const auto fsf = static_cast<float>(sampleRate);
    auto& stored = shared->s;

    // The stages by reference: the loop stores through float pointers, which would otherwise have
    // every stage's pointer read again.
    auto& modulator = *speedModulator;
    auto& programme = *programmeAnalyzer;
    auto& modulation = *modulationAnalyzer;
    auto& arm = *tonearm;
    auto& phonoStage = *phono;
    auto& surfaceStage = *surface;
    auto& delay = *delayLine;

    using Float4 = vinyldsp::Float4;
    const Float4 slowShares{k1800ms, k850ms, k1800ms, k1800ms};
    double levelSum = 0.0, speedDeviationSum = 0.0;
    float peak = 0.0f;

    for (size_t start = 0; start < frames; start += chunkFrames)
    {
        const size_t count = std::min(frames - start, chunkFrames);
        const size_t padded = (count + 7) & ~size_t{7};
        auto& levelPowers = ahead->levelPowers;
        auto& slowSines = ahead->slowSines;
        auto& rumbles = ahead->rumbles;
        auto& activities = ahead->activities;
        auto& sides = ahead->sides;
        auto& chainLeft = ahead->chainLeft;
        auto& chainRight = ahead->chainRight;
        auto& phonoTerms = ahead->phonoTerms;
        float previousMid = stored[20], activity = stored[19], side = stored[18];
        for (size_t i = 0; i < count; ++i)
        {
            const float inL = left[start + i];
            const float inR = right[start + i];
            const float a = (std::abs(inL) + std::abs(inR)) * 0.5f;
            levelPowers[i] = clamp01(a);
            slowPhase += phaseStep;
            if (slowPhase > twoPi)
                slowPhase -= twoPi;
            slowSines[i] = static_cast<float>(slowPhase);
            rumbles[i] = arm.rumble();

            // Programme activity, and the side position, which moves only while something plays.
            const float mid = (inL + inR) * 0.5f;
            const float d = clamp01(std::abs(mid - previousMid) * 6.0f * fsf / 48000.0f);
            previousMid = mid;
            smooth(activity, d, 0.01f);
            activities[i] = activity;
            if (a > 1e-7f)
            {
                sidePosition = vinyldsp::maxOf(sidePosition - sideStep, 0.0);
                side = static_cast<float>(sidePosition);
            }
            sides[i] = side;
        }
        stored[20] = previousMid;
        for (size_t i = count; i < padded; ++i)
            levelPowers[i] = slowSines[i] = 0.0f;
        stored[17] = static_cast<float>(slowPhase);
        Math::nearPow(levelPowers.data(), padded, 1.35f);
        Math::nearSin(slowSines.data(), padded);
        programme.analyse(left + start, right + start, count);
        modulation.analyse(left + start, right + start, count, sampleRate);

        // The shared measures in a copy of the loop's own through the run: nothing the loop stores
        // can reach it, so the compiler holds them in registers rather than storing and loading
        // them every frame on the frame-to-frame chain.
        VinylSharedState::Values s = stored;
        for (size_t j = 0; j < count; ++j)
        {
            const size_t i = start + j;
            const float inL = left[i];
            const float inR = right[i];

            s[19] = activities[j];
            s[18] = sides[j];
            const float a = (std::abs(inL) + std::abs(inR)) * 0.5f;
            smooth(s[21], clamp01(((1.0f - clamp01(s[18])) * 0.15f + s[3] * 0.35f + 0.5f) * s[19]), 0.0035f);

            // S9..S12 in one vector, lane by lane the sums in the same order (a missing term adds
            // +0, which leaves a sum as it is):
            //  S9  = 0.24 S1 + 0.3 S0 + 0.2 S2 + 0.14 S3 + 0.12 S8
            //  S10 = 0.24 S6 + 0.44 S1 + 0.18 S5 + 0.14 S3
            //  S11 = 0.46 S7 + 0.32 S2 + 0.22 (1 - S1)
            //  S12 = 0.3 S8 + 0.46 S0 + 0.24 S5
            {
                const Float4 first = Float4{s[1], s[6], s[7], s[8]} * Float4{0.24f, 0.24f, 0.46f, 0.3f};
                const Float4 second = Float4{s[0], s[1], s[2], s[0]} * Float4{0.3f, 0.44f, 0.32f, 0.46f};
                const Float4 third = Float4{s[2], s[5], 1.0f - s[1], s[5]} * Float4{0.2f, 0.18f, 0.22f, 0.24f};
                const Float4 fourth = Float4{s[3], s[3], 0.0f, 0.0f} * Float4{0.14f, 0.14f, 0.0f, 0.0f};
                const Float4 fifth = Float4{s[8], 0.0f, 0.0f, 0.0f} * Float4{0.12f, 0.0f, 0.0f, 0.0f};
                Float4 mixes;
                std::memcpy(&mixes, s.data() + 9, sizeof mixes);
                mixes = mixes + (vinyldsp::clamp01((((first + second) + third) + fourth) + fifth) - mixes) * slowShares;
                std::memcpy(s.data() + 9, &mixes, sizeof mixes);
            }
            smooth(s[16], clamp01(0.28f * s[11] + 0.36f * s[9] + 0.2f * s[12] + 0.16f * s[2]), k34s);

            const float e =
                ((s[12] - 0.35f) * 0.018f + 1.0f) * (slowSines[j] * 0.0007f + (s[13] - 0.5f) * 0.0018f + 1.0f);
            const float speed = motion * 0.38f * e * (modulator.next(a, levelPowers[j], &s) - 1.0f) + 1.0f;

            float L = 0.0f, R = 0.0f;
            delay.process(inL, inR, speed, L, R);
            // The previous frame's shaping, which nothing reads before the surface's loop. Placed
            // after this frame's read rather than at the end of its own frame, its work is done
            // while the chain goes on, instead of filling the processor's window ahead of it.
            if (j > 0)
                phonoStage.shape(chainLeft[j - 1], chainRight[j - 1], phonoTerms[j - 1]);

            const float rumble = rumbles[j] * motion;
            L += rumble;
            R += rumble;

            const float keptL = L, keptR = R;
            arm.process(L, R, programme.output(0, j), programme.output(2, j), modulation.output(0, j),
                        modulation.output(2, j), &s);
            const float t = clampf(motion * 0.22f * ((s[10] - 0.4f) * 0.022f + 1.0f - s[11] * 0.012f)
                                       * ((s[14] - 0.5f) * 0.002f + 1.0f - (s[16] - 0.5f) * 0.0008f),
                                   0.0f, 0.055f);
            L = keptL + (L - keptL) * t;
            R = keptR + (R - keptR) * t;

            const auto terms = trackingTerms(motion, s);
            L = trackingDistortion(L, trackingLeft, terms);
            R = trackingDistortion(R, trackingRight, terms);

            phonoTerms[j] = phonoStage.follow(L, R, &s);
            chainLeft[j] = L;
            chainRight[j] = R;
            levelSum += a;
            speedDeviationSum += std::abs(speed - 1.0f);
        }
        stored = s;
        phonoStage.shape(chainLeft[count - 1], chainRight[count - 1], phonoTerms[count - 1]);
        // The analyzers' outputs are read above frame by frame without selecting them; they are
        // left at the last frame's, which the meters show.
        programme.select(count - 1);
        modulation.select(count - 1);

        // Nothing before this point reads what the surface stage or the output do, so they run
        // over the run of frames in a loop of their own.
        const float b = clampf(stored[15] - 1.0f, -0.0008f, 0.0008f);
        // At or below 0.0001 the surface stage is skipped entirely: its generator stays put.
        const bool surfaceOn = texture > 0.0001f;
        auto& surfaceLeft = ahead->surfaceLeft;
        auto& surfaceRight = ahead->surfaceRight;
        if (surfaceOn)
        {
            surfaceStage.drawAhead(count);
            surfaceStage.processRun(chainLeft.data(), chainRight.data(), surfaceLeft.data(), surfaceRight.data(),
                                    count);
        }
        for (size_t j = 0; j < count; ++j)
        {
            const size_t i = start + j;
            float L = chainLeft[j], R = chainRight[j];

            if (surfaceOn)
            {
                L = L + (surfaceLeft[j] - L) * texture * 0.055f;
                R = R + (surfaceRight[j] - R) * texture * 0.055f;
            }

            R = R * (1.0f + b);
            L = L * (1.0f - b);

            const float inL = left[i], inR = right[i];
            const float outL = softLimit((inL + (L - inL) * mix) * gain);
            const float outR = softLimit((inR + (R - inR) * mix) * gain);
            left[i] = outL;
            right[i] = outR;
            peak = vinyldsp::maxOf(vinyldsp::maxOf(peak, std::abs(outL)), std::abs(outR));
        }
    }

    auto& m = currentMeters.values;
    m[0] = frames > 0 ? static_cast<float>(levelSum / static_cast<double>(frames)) : 0.0f;
    m[1] = frames > 0 ? static_cast<float>(speedDeviationSum / static_cast<double>(frames)) : 0.0f;
    m[2] = modulationAnalyzer->c0;
    m[3] = modulationAnalyzer->c1;
    m[4] = texture;
    m[5] = peak;
    static constexpr int sharedForMeter[16] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (size_t k = 0; k < 16; ++k)
        m[6 + k] = stored[static_cast<size_t>(sharedForMeter[k])];
}
} // namespace

std::unique_ptr<VinylEngine> createVinylEngineV90Reference(VinylMath math)
{
    if (math == VinylMath::libm)
        return std::make_unique<VinylEngineV90Reference<VinylLibmMath>>();
    return std::make_unique<VinylEngineV90Reference<VinylFastMath>>();
}

std::optional<VinylEngineStateForTesting> inspectVinylEngineForTesting(const VinylEngine& engine)
{
    if (const auto* vinyl = dynamic_cast<const VinylEngineV90Reference<VinylFastMath>*>(&engine))
        return vinyl->stateForTesting();
    if (const auto* vinyl = dynamic_cast<const VinylEngineV90Reference<VinylLibmMath>*>(&engine))
        return vinyl->stateForTesting();
    return std::nullopt;
}
} // namespace lumentide
