#include "engines/tube/LegacyContinuumTubeEngine.h"

#include "engines/tube/Continuum.h"
#include "engines/tube/ContinuumHarmonic.h"
#include "engines/tube/FastTanh.h"
#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"
#include "engines/tube/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumentide
{
namespace
{
using tube::cutOffRestAllowed;
using tube::TubeModel;

// The TUBE mode: the valve circuit at about 96 kHz inside the Continuum processing at the output
// rate. Life cycle operations run off the audio thread; process runs on it.
class LegacyContinuumTubeEngine final : public TubeEngine
{
public:
    explicit LegacyContinuumTubeEngine(TubeArithmetic arithmeticToUse) : arithmetic(arithmeticToUse)
    {
        tube::continuum::constructionControl(control);
    }

    void prepare(double newSampleRate, size_t newMaxBlockFrames) override
    {
        plan = tube::planForRate(newSampleRate, tube::hardwareThreadCount());
        sampleRate = plan.sampleRate;
        maxBlockFrames = std::max<size_t>(1, newMaxBlockFrames);
        qualityTier = plan.qualityTier;
        rebuild();
        restModel = model;
        prepared = true;
        clear();
    }

    void reset() override
    {
        if (prepared)
            rebuild();
        clear();
    }

    // The rebuilt model was kept by prepare and loadModel: copying it over a model of the same
    // shape reuses the storage that is there.
    void resetInPlace() override
    {
        if (prepared)
        {
            model = restModel;
            circuitDecimation = plan.circuitDecimation;
        }
        clear();
    }

    void setParameters(const Params& newParams) override { params = newParams; }

    bool loadModel(const std::string& pathOrId) override
    {
        if (&pathOrId != &modelPath)
            modelPath = pathOrId;
        modelLoaded = model.load(modelPath);
        if (modelLoaded)
        {
            displayName = model.name.empty() ? "Internal calibration" : model.name;
            applyEngineVoicing(model);
        }
        if (prepared)
        {
            // What reset would now build from the new path, made here rather than on the audio thread.
            TubeModel rest;
            buildModel(rest);
            restModel = std::move(rest);
        }
        return modelLoaded;
    }

    std::string modelName() const override { return displayName; }

    void process(float* left, float* right, size_t frames) override;

    Meters meters() const override { return currentMeters; }

private:
    template <typename Arithmetic>
    inline __attribute__((always_inline)) void processSamples(float* left, float* right, size_t frames);
    // The circuit's ramped output for a run of input frames. The circuit reads nothing the rest of
    // the engine writes, so it runs ahead over the run: its code and the control network's together
    // would not fit the instruction cache, one after the other they do.
    template <typename Arithmetic>
    inline __attribute__((always_inline)) void runCircuit(const float* left, const float* right, size_t frames,
                                                          float gIn, float* outLeft, float* outRight);
    // processSamples for each arithmetic, each compiled for the processors' vector widths; the fast
    // one also in a form written for AVX2's registers, where the processor has them.
    LUMENTIDE_WIDE_VECTORS void processFast(float* left, float* right, size_t frames);
#ifdef LUMENTIDE_AVX2_ONLY
    LUMENTIDE_AVX2_ONLY void processFastWide(float* left, float* right, size_t frames);
#endif
#ifdef LUMENTIDE_AVX512_ONLY
    // The AVX2 form's lanes with AVX-512's 32 registers: the stage's long chains spill less.
    LUMENTIDE_AVX512_ONLY void processFastExtended(float* left, float* right, size_t frames);
#endif
    LUMENTIDE_WIDE_VECTORS void processReference(float* left, float* right, size_t frames);

    // The engine's own voicing: a fixed input gain into the circuit and no harmonic shaper.
    static void applyEngineVoicing(TubeModel& target)
    {
        target.circuitInputGain = 1.2;
        target.h2 = 0.0;
        target.h3 = 0.0;
    }

    // Fresh defaults, the stored model again, and every coefficient at the circuit rate.
    void rebuild()
    {
        const bool loaded = buildModel(model);
        if (!modelPath.empty())
        {
            modelLoaded = loaded;
            if (modelLoaded)
                displayName = model.name;
        }
        circuitDecimation = plan.circuitDecimation;
    }

    // Defaults, the stored model file on top, the voicing, and the coefficients at the circuit rate;
    // true when the file loaded.
    bool buildModel(TubeModel& target) const
    {
        target = TubeModel{};
        const bool loaded = !modelPath.empty() && target.load(modelPath);
        applyEngineVoicing(target);
        target.prepare(plan.circuitRate);
        return loaded;
    }

    // Every signal state of the engine back to rest; the model's own state is the rebuild's.
    void clear()
    {
        circuitPhase = 0;
        circuitOutLeft = circuitOutRight = 0.0f;
        circuitTargetLeft = circuitTargetRight = 0.0f;
        circuitStepLeft = circuitStepRight = 0.0f;
        tube::continuum::restControl(control, plan);
        currentMeters = tube::continuum::restMeters(qualityTier);
    }

    TubeModel model;
    TubeModel restModel; // the model as reset builds it, ready for resetInPlace
    Params params;
    Meters currentMeters = tube::continuum::restMeters(0);
    double sampleRate = 48000.0;
    size_t maxBlockFrames = 512;
    int32_t qualityTier = 0;
    bool prepared = false;
    bool modelLoaded = false;
    int32_t circuitDecimation = 1;
    int32_t circuitPhase = 0;
    float circuitOutLeft = 0.0f;
    float circuitOutRight = 0.0f;
    float circuitTargetLeft = 0.0f;
    float circuitTargetRight = 0.0f;
    float circuitStepLeft = 0.0f;
    float circuitStepRight = 0.0f;
    std::string modelPath;
    std::string displayName = "Internal Continuum calibration";
    tube::continuum::Control control{};
    tube::TubeRatePlan plan;
    tube::continuum::CoefficientBank bank;
    TubeArithmetic arithmetic;
};

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

using tube::continuum::c01;
using tube::continuum::clampf;
using tube::continuum::followStep;

float absFinite(float v) { return std::isfinite(v) ? std::fabs(v) : 0.0f; }

// +1 when the sign bit is clear, -1 when it is set (so -0 counts as negative).
float sgn(float v) { return std::signbit(v) ? -1.0f : 1.0f; }

namespace cn = tube::continuum;

// The standard library's tanh, one value at a time.
struct ReferenceArithmetic
{
    // Readers of a follower take its flushed value.
    static constexpr bool exact = true;

    static float follow(float& s, float target, float k)
    {
        followStep(s, target, k);
        return s;
    }

    // Both channels' harmonic stages, tanh(1.7 lp) for each channel's 5 kHz low-pass, then the tanh
    // of the two values in `more` (the high band's mid and side).
    static std::array<float, 6> harmonic(cn::Control& k, const cn::CoefficientBank& bank, const cn::SampleFactors& f,
                                         float amt, float xL, float xR, float yL, float yR,
                                         const std::array<float, 2>& more)
    {
        return {cn::harmonicStage(k, bank, f, amt, xL, k[13], yL, 0),
                cn::harmonicStage(k, bank, f, amt, xR, k[14], yR, 1),
                std::tanh(1.7f * k[13]),
                std::tanh(1.7f * k[14]),
                std::tanh(more[0]),
                std::tanh(more[1])};
    }

    static cn::SampleFactors control(cn::Control& k, const cn::CoefficientBank& bank, const cn::SampleInput& in)
    {
        return cn::runControlNetwork(k, bank, in);
    }

    static void endBlock(cn::Control&) {}

    // The saturator's two bent values and its bias point.
    static std::array<float, 3> bend(float a, float b, float bias)
    {
        return {std::tanh(a), std::tanh(b), std::tanh(bias)};
    }

    static std::pair<double, double> circuit(TubeModel& model, double left, double right)
    {
        return model.processFrame(left, right);
    }
};

// Four tanh values per call: the eight solves of a sample run as two four-lane chains, or, Wide, as
// one eight-lane chain in AVX2's registers (the same lanes, bit for bit).
template <bool Wide>
struct FastArithmetic
{
    // Readers of a follower in the same sample take its value before the flush.
    static constexpr bool exact = false;

    static float follow(float& s, float target, float k) { return cn::followStepAhead(s, target, k); }

    static std::array<float, 4> lanes(tube::Float4 v)
    {
        std::array<float, 4> out;
        tube::store4(out.data(), v);
        return out;
    }

    // Inlined, so that it is compiled for the vector width of the engine's loop.
    __attribute__((always_inline)) static std::array<float, 6> harmonic(cn::Control& k, const cn::CoefficientBank& bank,
                                                                        const cn::SampleFactors& f, float amt, float xL,
                                                                        float xR, float yL, float yR,
                                                                        const std::array<float, 2>& more)
    {
        using namespace tube;
        const cn::HarmonicSolves sL = cn::harmonicPrepare<false>(k, bank, f, amt, xL, k[13], yL, 0);
        const cn::HarmonicSolves sR = cn::harmonicPrepare<false>(k, bank, f, amt, xR, k[14], yR, 1);
#if LUMENTIDE_TUBE_FLOAT8
        if constexpr (Wide)
        {
            return harmonicWide(k, bank, f, sL, sR, more);
        }
        else
#endif
        {
            return harmonicNarrow(k, bank, f, sL, sR, more);
        }
    }

#if LUMENTIDE_TUBE_FLOAT8
    __attribute__((always_inline)) static std::array<float, 6>
    harmonicWide(cn::Control& k, const cn::CoefficientBank& bank, const cn::SampleFactors& f,
                 const cn::HarmonicSolves& sL, const cn::HarmonicSolves& sR, const std::array<float, 2>& more)
    {
        using namespace tube;
        // Left in lanes 0 to 3, right in 4 to 7; both channels' depth comes from the same control value.
        // Joined and spread in registers, lane by lane: through memory, GCC would store parts of a
        // vector apart and load them back whole, which the processor cannot forward from the stores.
        using Lanes = float __attribute__((vector_size(16)));
        const auto pair = [](const std::array<float, 4>& l, const std::array<float, 4>& r, Float8& out)
        {
            const Lanes low{l[0], l[1], l[2], l[3]};
            const Lanes high{r[0], r[1], r[2], r[3]};
            out = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
        };
        const auto halves = [](float l, float r, Float8& out)
        {
            const auto both = reinterpret_cast<Lanes>(_mm_unpacklo_ps(lowLane(l), lowLane(r)));
            out = __builtin_shufflevector(both, both, 0, 0, 0, 0, 1, 1, 1, 1);
        };
        Float8 a, b, c, fb1, fb2, gain;
        pair(sL.a, sR.a, a);
        pair(sL.b, sR.b, b);
        pair(sL.c, sR.c, c);
        halves(sL.fb1, sR.fb1, fb1);
        halves(sL.fb2, sR.fb2, fb2);
        halves(sL.gain, sR.gain, gain);
        // (a - (fb1 + c fb2) y) gain + b as (a gain + b) - y ((fb1 + c fb2) gain): one product and
        // one difference between one tanh and the next.
        const Float8 slope = (fb1 + c * fb2) * gain;
        const Float8 offset = a * gain + b;
        Float8 y = a + b;
        quickTanh8(y);
        for (int i = 0; i < sL.iterations; ++i)
        {
            y = offset - y * slope;
            quickTanh8(y);
        }
        std::array<float, 8> solved;
        std::memcpy(solved.data(), &y, sizeof y);
        const cn::HarmonicResult rL =
            cn::harmonicCombine<false>(k, bank, f, sL, {solved[0], solved[1], solved[2], solved[3]}, k[13], 0);
        const cn::HarmonicResult rR =
            cn::harmonicCombine<false>(k, bank, f, sR, {solved[4], solved[5], solved[6], solved[7]}, k[14], 1);
        // These reach the output with small weights only: the rational form serves.
        Float8 last{1.5f * rL.Z, 1.5f * rR.Z, 1.7f * k[13], 1.7f * k[14], more[0], more[1], 0.0f, 0.0f};
        quickTanh8(last);
        std::array<float, 8> t;
        std::memcpy(t.data(), &last, sizeof last);
        return {rL.output(t[0]), rR.output(t[1]), t[2], t[3], t[4], t[5]};
    }
#endif

    __attribute__((always_inline)) static std::array<float, 6>
    harmonicNarrow(cn::Control& k, const cn::CoefficientBank& bank, const cn::SampleFactors& f,
                   const cn::HarmonicSolves& sL, const cn::HarmonicSolves& sR, const std::array<float, 2>& more)
    {
        using namespace tube;
        // The wide form's terms, lane for lane.
        const auto settings = [](const cn::HarmonicSolves& s, Float4& a, Float4& offset, Float4& slope)
        {
            a = load4(s.a.data());
            const Float4 gain = broadcast(s.gain);
            slope = mul(add(broadcast(s.fb1), mul(load4(s.c.data()), broadcast(s.fb2))), gain);
            offset = add(mul(a, gain), load4(s.b.data()));
        };
        Float4 aL, offsetL, slopeL, aR, offsetR, slopeR;
        settings(sL, aL, offsetL, slopeL);
        settings(sR, aR, offsetR, slopeR);
        Float4 yl = quickTanh4(add(aL, load4(sL.b.data())));
        Float4 yr = quickTanh4(add(aR, load4(sR.b.data())));
        for (int i = 0; i < sL.iterations; ++i)
        {
            yl = quickTanh4(sub(offsetL, mul(yl, slopeL)));
            yr = quickTanh4(sub(offsetR, mul(yr, slopeR)));
        }
        const cn::HarmonicResult rL = cn::harmonicCombine<false>(k, bank, f, sL, lanes(yl), k[13], 0);
        const cn::HarmonicResult rR = cn::harmonicCombine<false>(k, bank, f, sR, lanes(yr), k[14], 1);
        const auto t = lanes(quickTanh4(float4(1.5f * rL.Z, 1.5f * rR.Z, 1.7f * k[13], 1.7f * k[14])));
        const auto u = lanes(quickTanh4(float4(more[0], more[1], 0.0f, 0.0f)));
        return {rL.output(t[0]), rR.output(t[1]), t[2], t[3], u[0], u[1]};
    }

    // The control network's followers flushed once a block rather than at every step.
    static cn::SampleFactors control(cn::Control& k, const cn::CoefficientBank& bank, const cn::SampleInput& in)
    {
        return cn::runControlNetworkUnflushed(k, bank, in);
    }

    static void endBlock(cn::Control& k) { cn::flushControl(k); }

    // The circuit on its paired values (the same bits as processFrame).
    static std::pair<double, double> circuit(TubeModel& model, double left, double right)
    {
        return model.processFramePaired(left, right);
    }

    // The saturator's difference of tanh values wants the accurate form.
    static std::array<float, 3> bend(float a, float b, float bias)
    {
        const auto t = lanes(tube::tanh4(tube::float4(a, b, bias, 0.0f)));
        return {t[0], t[1], t[2]};
    }
};

void LegacyContinuumTubeEngine::process(float* left, float* right, size_t frames)
{
    if (!prepared || left == nullptr || right == nullptr)
        return;
    if (arithmetic == TubeArithmetic::reference)
        processReference(left, right, frames);
#ifdef LUMENTIDE_AVX512_ONLY
    else if (tube::extendedVectorsAvailable())
        processFastExtended(left, right, frames);
#endif
#ifdef LUMENTIDE_AVX2_ONLY
    else if (tube::wideVectorsAvailable())
        processFastWide(left, right, frames);
#endif
    else
        processFast(left, right, frames);
}

void LegacyContinuumTubeEngine::processFast(float* left, float* right, size_t frames)
{
    processSamples<FastArithmetic<false>>(left, right, frames);
}

#ifdef LUMENTIDE_AVX2_ONLY
void LegacyContinuumTubeEngine::processFastWide(float* left, float* right, size_t frames)
{
    processSamples<FastArithmetic<true>>(left, right, frames);
}
#endif

#ifdef LUMENTIDE_AVX512_ONLY
void LegacyContinuumTubeEngine::processFastExtended(float* left, float* right, size_t frames)
{
    processSamples<FastArithmetic<true>>(left, right, frames);
}
#endif

void LegacyContinuumTubeEngine::processReference(float* left, float* right, size_t frames)
{
    processSamples<ReferenceArithmetic>(left, right, frames);
}

template <typename Arithmetic>
void LegacyContinuumTubeEngine::runCircuit(const float* left, const float* right, size_t frames, float gIn,
                                           float* outLeft, float* outRight)
{
    const auto decimation = static_cast<float>(circuitDecimation);
    // The valve is cut off for a frame whose inputs are within the model's bound, whatever its
    // followers hold (TubeModel::cutOffInputLimit): the frame returns its inputs times the input
    // gain, and its running values (followers, levels, slow regulator, loudspeaker load) are read by
    // nothing but a conducting frame. So when every input of the run is within the bound, the run
    // hands its inputs through as those frames would, and the running values rest. The rule for them:
    // they keep what they held after the last frame that ran in full, and a run with an input beyond
    // the bound runs in full from there, and only where it conducts can it differ from a run after
    // frames that all ran in full. The built-in model's bound is 3.14 at the circuit's input (an
    // engine input of 5.6 at 0 dB input gain, 1.4 at the largest), beyond full scale at every gain;
    // its valve conducts only with the grid within millivolts of -37.28 V (a circuit input near -3.33).
    const auto limit = static_cast<float>(model.cutOffInputLimit() / 0.56 * (1.0 - 1e-6));
    bool cutOff = cutOffRestAllowed() && limit > 0.0f;
    for (size_t i = 0; cutOff && i < frames; ++i)
        cutOff = std::fabs(left[i] * gIn) <= limit && std::fabs(right[i] * gIn) <= limit;
    for (size_t i = 0; i < frames; ++i)
    {
        // Once every D samples, ramped linearly in between.
        if (circuitPhase == 0)
        {
            const float xL = left[i] * gIn;
            const float xR = right[i] * gIn;
            const double inL = 0.56 * static_cast<double>(xL);
            const double inR = 0.56 * static_cast<double>(xR);
            const auto [l, r] = cutOff ? std::pair(model.circuitInputGain * inL, model.circuitInputGain * inR)
                                       : Arithmetic::circuit(model, inL, inR);
            circuitTargetLeft = static_cast<float>(1.34 * l);
            circuitTargetRight = static_cast<float>(1.34 * r);
            circuitStepLeft = (circuitTargetLeft - circuitOutLeft) / decimation;
            circuitStepRight = (circuitTargetRight - circuitOutRight) / decimation;
        }
        circuitOutLeft += circuitStepLeft;
        circuitOutRight += circuitStepRight;
        outLeft[i] = circuitOutLeft;
        outRight[i] = circuitOutRight;
        if (++circuitPhase >= circuitDecimation)
            circuitPhase = 0;
    }
}

template <typename Arithmetic>
void LegacyContinuumTubeEngine::processSamples(float* left, float* right, size_t frames)
{
    auto& k = control;

    const float gIn = dbToGain(clampf(params.inputGainDb, -24.0f, 12.0f));
    const float gOut = dbToGain(clampf(params.outputGainDb, -24.0f, 6.0f));
    const float a = clampf(params.amount, 0.0f, 1.0f);
    const float amt = clampf(0.34f * std::sqrt(a) + 0.66f * a * a * (3.0f - 2.0f * a), 0.0f, 1.0f);
    const float mix = clampf(params.mix, 0.0f, 1.0f);
    model.circuitInputGain = 1.2;
    model.fastDriveNetwork = !std::is_same_v<Arithmetic, ReferenceArithmetic>;
    bank.compute(sampleRate);
    const float fs = bank.fs;
    // The difference filters' poles depend only on the rate.
    const float a1 = std::exp(-6.2831853f * 4200.0f / fs);
    const float a2 = std::exp(-6.2831853f * 9800.0f / fs);
    cn::BlockMaxima mx;

    // Small enough for the stack, long enough that each pass's code stays cached through it.
    constexpr size_t runFrames = 256;
    float circuitLeft[runFrames];
    float circuitRight[runFrames];
    for (size_t i = 0; i < frames; ++i)
    {
        if (i % runFrames == 0)
            runCircuit<Arithmetic>(left + i, right + i, std::min(runFrames, frames - i), gIn, circuitLeft,
                                   circuitRight);

        // Input.
        const float rawL = left[i];
        const float rawR = right[i];
        const float xL = rawL * gIn;
        const float xR = rawR * gIn;
        mx.inputLeft = std::max(mx.inputLeft, absFinite(xL));
        mx.inputRight = std::max(mx.inputRight, absFinite(xR));

        // Analysis and control network.
        const cn::SampleFactors f = Arithmetic::control(k, bank, {rawL, rawR, xL, xR, amt});
        const float env = f.env;
        const float dens = f.dens;
        const float drv = f.drv;
        const float lf = f.lf;
        mx.drive = std::max(mx.drive, drv);
        mx.driveRange = std::max(mx.driveRange, f.driveRange);
        mx.lastDrive = drv;

        const float yL = circuitLeft[i % runFrames];
        const float yR = circuitRight[i % runFrames];

        // Above 2.7 kHz (its tanh values are taken with the harmonic stage's last ones), and the
        // saturator's bias point, the same for both channels.
        const float eL = xL - k[19];
        const float eR = xR - k[20];
        const float hfMid = (eL + eR) / 2.0f;
        const float hfSide = (eL - eR) / 2.0f;
        const cn::SaturatorCurve curve = cn::saturatorCurve(k, drv);

        // Harmonic stage.
        const auto harmonic = Arithmetic::harmonic(k, bank, f, amt, xL, xR, yL, yR, {1.35f * hfMid, 1.28f * hfSide});
        const float hL = harmonic[0];
        const float hR = harmonic[1];
        const float hfTanh[2] = {harmonic[4], harmonic[5]};

        // Recombination controls.
        {
            const float target = (k[74] * 0.44f + k[5] * 0.46f + k[76] * 0.28f + k[75] * 0.22f + k[62] * 0.16f) * env
                                 * dens * amt * (1.0f - k[7] * 0.88f) * (1.0f - k[6] * 0.42f) * (1.0f - k[58] * 0.34f);
            followStep(k[33], target, cn::selectGreater(target, k[33], bank.k<0.075>(), bank.k<0.33>()));
        }
        {
            const float target = (1.0f - k[7] * 0.8f) * (k[5] * 0.82f + 0.18f) * env * amt;
            followStep(k[34], target, cn::selectGreater(target, k[34], bank.k<0.028>(), bank.k<0.26>()));
        }
        followStep(k[35], (lf * 0.38f + k[5] * 0.34f + k[3] * 0.28f) * env * amt * (1.0f - k[6] * 0.58f),
                   bank.k<0.14>());
        followStep(k[36], c01((k[5] - k[6] * 0.35f) * 0.48f + k[7] * 0.52f) * env * amt, bank.k<0.09>());
        const float X = (k[33] * 0.61f + 0.245f + k[34] * 0.19f + k[74] * 0.225f + k[76] * 0.145f + k[75] * 0.075f
                         + 0.09f * (k[59] + k[60]) / 2.0f)
                        * amt * env * (1.0f - k[58] * 0.48f) * (1.0f - k[6] * 0.18f) * (1.0f - k[92] * 0.28f)
                        * clampf(k[68] * 0.3f + 0.78f + k[67] * 0.18f - k[71] * 0.22f, 0.62f, 1.18f);
        mx.composite = std::max(mx.composite, X);
        mx.recombination = std::max(mx.recombination, k[33]);
        mx.transient = std::max(mx.transient, k[7]);
        mx.body = std::max(mx.body, k[34]);
        mx.low = std::max(mx.low, k[35]);
        mx.presence = std::max(mx.presence, k[36]);
        mx.gainTransient = std::max(mx.gainTransient, k[58]);

        // Stereo side enhancement.
        const float mid = (xL + xR) / 2.0f;
        const float side = (xL - xR) / 2.0f;
        followStep(k[38], side, bank.k<0.24>());
        followStep(k[37],
                   dens * amt * (1.0f - k[6] * 0.78f) * (1.0f - k[7] * 0.7f) * (k[70] * 0.38f + 0.76f + k[72] * 0.22f),
                   bank.k<0.12>());
        const float side2 = side + (side - k[38]) * k[37] * 0.052f;

        // Recombination weights.
        const float air = clampf(0.992f + 0.008f * k[7], 0.992f, 1.0f);
        const float body = clampf(0.985f + 0.015f * k[183], 0.985f, 1.0f);
        const float og = clampf(1.0f - 0.42f * f.quiet, 0.58f, 1.0f);
        const float m5 =
            clampf(k[93] * 0.045f + 0.105f + k[169] * 0.035f - k[164] * 0.03f - k[167] * 0.022f - k[92] * 0.02f, 0.075f,
                   0.18f);
        const float mU = k[74] * 0.24f + k[34] + k[76] * 0.18f;
        const float om = k[36] * 0.012f;
        const float oh = k[35];
        const float dL = hL - k[13];
        const float dR = hR - k[14];
        const float hfL = xL - k[15];
        const float hfR = xR - k[16];

        // Two values for the meters.
        const float mC = c01((k[71] * 0.58f + 0.42f) * k[6] * drv * (k[62] * 0.45f + 0.55f) * (k[82] * 0.56f + 0.72f));
        const float mZ = c01((1.0f - k[6] * 0.28f) * (1.0f - drv * 0.42f)
                             * (c01(k[70] * 0.52f + k[72] * 0.3f + (1.0f - k[69]) * 0.18f) * 0.42f + 0.58f));
        const float hfAmount =
            std::fabs((k[72] * 0.02f + 0.028f) * X + k[74] * 0.112f + k[78] * 0.074f + k[76] * 0.078f + k[75] * 0.038f
                      + k[77] * 0.01f + 0.01f * (k[59] + k[60]) + k[81] * 0.018f + k[80] * 0.014f)
                * mZ * (k[93] * 0.32f + 0.82f)
            + 0.0095f + mC * 0.002f - k[82] * 0.0015f - k[92] * 0.0065f;
        followStep(k[56], clampf(hfAmount, 0.0f, 0.22f), bank.k<0.09>());
        const float hfLimit =
            std::fabs((k[71] * 0.006f + 0.004f) * X + 0.0032f + mC * 0.009f + k[58] * 0.0035f + k[6] * 0.0015f
                      + k[82] * 0.004f - k[81] * 0.0012f + (1.0f - k[93] * 0.5f) * k[92] * 0.0105f - k[73] * 0.0015f);
        k[57] = std::min(clampf(k[92] * 0.08f + 0.86f - k[136] * 0.07f, 0.78f, 0.92f) * k[56],
                         k[57] + (clampf(hfLimit, 0.0f, 0.09f) - k[57]) * bank.k<0.07>());
        mx.hfAmount = std::max(mx.hfAmount, k[56]);
        mx.hfLimit = std::max(mx.hfLimit, k[57]);

        // Pre-mix channels.
        const float preL = 1.001f
                           * (((0.015f * harmonic[2] + 0.032f * k[13]) * oh + m5 * dL * X
                               + (0.016f * sgn(dL) * (dL * dL) + 0.047f * dL) * mU + (xL - sgn(xL) * k[2]) * om)
                                  * og
                              + (side2 + mid - hfL + air * hfL) * body);
        const float preR = 1.001f
                           * (((0.015f * harmonic[3] + 0.032f * k[14]) * oh + m5 * dR * X
                               + (0.016f * sgn(dR) * (dR * dR) + 0.047f * dR) * mU + (xR - sgn(xR) * k[2]) * om)
                                  * og
                              + (mid - side2 - hfR + air * hfR) * body);
        const float sideOut =
            ((preL - preR) / 2.0f - (k[71] * 0.45f + 0.55f) * (k[179] * 0.008f) * (k[13] - k[14]) / 2.0f)
            * ((k[180] * 0.18f + 0.82f) * (k[177] * 0.01f) * (1.0f - k[91] * 0.45f) + 1.0f);
        const float midOut = (preL + preR) / 2.0f * (k[178] * 0.01f + 0.995f);
        const float levelTrim = 1.0f
                                + amt
                                      * clampf(k[34] * 0.03f + oh * 0.024f + k[81] * 0.018f + k[79] * 0.014f
                                                   - k[165] * 0.022f - k[171] * 0.018f - k[92] * 0.014f,
                                               -0.03f, 0.035f);

        // Above 2.7 kHz.
        const float pres = c01(k[7] * 0.58f + k[70] * 0.24f + (1.0f - k[90]) * 0.18f);
        const float oD = c01((1.0f - k[92] * 0.3f) * (pres * 0.58f + 0.42f) * (1.0f - drv * 0.22f));
        const float oI = oD * 0.28f + 0.72f;
        const float hfMidTerm = (hfTanh[0] - 0.86f * hfMid) * oI * 0.0045f + oD * 0.0025f * hfMid;
        const float hfSideTerm =
            ((hfTanh[1] - 0.89f * hfSide) * oI * 0.0054f + (k[177] * 0.004f + 0.004f) * oD * hfSide)
            * clampf(1.0f - k[91] * 0.38f - k[90] * 0.18f, 0.5f, 1.0f);

        // Below 115 Hz.
        const float lfMid = clampf(0.88f - lf * 0.24f - k[92] * 0.12f, 0.52f, 0.92f) * 0.002f * (k[17] + k[18]) / 2.0f;
        const float lfSide = (1.0f - k[179] * 0.72f) * k[180] * 0.0005f * (k[17] - k[18]) / 2.0f;

        // Presence band, 2.7 to 8.5 kHz.
        const float bL = k[15] - k[19];
        const float bR = k[16] - k[20];
        const float oP = c01((k[70] * 0.66f + 0.34f) * (k[7] * 0.48f + 0.52f) * (1.0f - k[90] * 0.34f)
                             * (1.0f - k[92] * 0.24f) * (1.0f - drv * 0.16f));
        const float bandSide =
            clampf(k[180] * 0.2f + 0.8f, 0.8f, 1.0f) * (k[177] * 0.001f + 0.002f) * oP * (bL - bR) / 2.0f;
        const float bandMid = (bL + bR) / 2.0f * oP * 0.0015f;

        float pL = (midOut + sideOut) * levelTrim + hfMidTerm + hfSideTerm + lfMid + lfSide + bandSide + bandMid;
        float pR = (midOut - sideOut) * levelTrim + hfMidTerm - hfSideTerm + lfMid - lfSide + bandMid - bandSide;

        const auto bent = Arithmetic::bend((curve.b + pL) * curve.c, (curve.b + pR) * curve.c, curve.b * curve.c);
        pL = cn::saturateFrom<Arithmetic::exact>(k, bank, amt, pL, 0, curve, bent[2], bent[0]);
        pR = cn::saturateFrom<Arithmetic::exact>(k, bank, amt, pR, 1, curve, bent[2], bent[1]);

        // Difference filters on the processed signal minus the gained input.
        const float lowL = Arithmetic::follow(k[42], (pL - xL), 1.0f - a1);
        const float lowR = Arithmetic::follow(k[43], (pR - xR), 1.0f - a1);
        const float cut =
            clampf(k[146] * 0.04f * k[152] + 0.02f - k[164] * 0.018f - k[144] * 0.014f, 0.01f, 0.06f) * amt;
        pL -= (pL - xL - lowL) * cut;
        pR -= (pR - xR - lowR) * cut;
        const float highL = Arithmetic::follow(k[44], (pL - xL), 1.0f - a2);
        const float highR = Arithmetic::follow(k[45], (pR - xR), 1.0f - a2);
        const float smoothing =
            clampf(std::fabs(k[134]) * 0.003f + k[151] * 0.006f + 0.002f + k[145] * 0.004f, 0.0015f, 0.01f) * amt;
        pR += (highR - (pR - xR)) * smoothing;
        pL += (highL - (pL - xL)) * smoothing;

        // Silence gate.
        if (std::fabs(xL) < 1e-12f && std::fabs(xR) < 1e-12f)
        {
            followStep(k[39], 0.0f, bank.k<0.25>());
            if (k[39] < 1e-7f)
                k[33] = k[37] = k[38] = k[40] = k[41] = 0.0f;
            pL = 0.0f;
            pR = 0.0f;
        }
        else
        {
            followStep(k[39], 1.0f, bank.k<0.25>());
        }

        // Output selection, gain and the soft limiter.
        float oL = xL;
        float oR = xR;
        if (params.circuitOnly)
        {
            oL = yL;
            oR = yR;
        }
        else if (!params.bypass)
        {
            oL = pL * mix + xL * (1.0f - mix);
            oR = pR * mix + xR * (1.0f - mix);
        }
        oL *= gOut;
        oR *= gOut;
        oL = lumentide::softLimit(oL);
        oR = lumentide::softLimit(oR);
        if (!std::isfinite(oL))
            oL = 0.0f;
        if (!std::isfinite(oR))
            oR = 0.0f;
        left[i] = oL;
        right[i] = oR;
        mx.outputLeft = std::max(mx.outputLeft, std::fabs(oL));
        mx.outputRight = std::max(mx.outputRight, std::fabs(oR));
    }

    Arithmetic::endBlock(k);
    cn::writeMeters(currentMeters, k, mx, qualityTier);
}
} // namespace

std::unique_ptr<TubeEngine> createLegacyContinuumTubeEngine(TubeArithmetic arithmetic)
{
    return std::make_unique<LegacyContinuumTubeEngine>(arithmetic);
}
} // namespace lumentide
