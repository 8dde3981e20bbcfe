#include "engines/tube/LegacyContinuumTubeEngine.h"

#include "engines/tube/Continuum.h"
#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"

#include <algorithm>

namespace lumentide
{
namespace
{
using tube::TubeModel;

// The TUBE mode: the valve circuit at about 96 kHz inside the Continuum processing at the output
// rate. Life cycle operations run off the audio thread; process runs on it.
class LegacyContinuumTubeEngine final : public TubeEngine
{
public:
    LegacyContinuumTubeEngine() { tube::continuum::constructionControl(control); }

    void prepare(double newSampleRate, size_t newMaxBlockFrames) override
    {
        plan = tube::planForRate(newSampleRate, tube::hardwareThreadCount());
        sampleRate = plan.sampleRate;
        maxBlockFrames = std::max<size_t>(1, newMaxBlockFrames);
        qualityTier = plan.qualityTier;
        rebuild();
        prepared = true;
        clear();
    }

    void reset() override
    {
        if (prepared)
            rebuild();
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
            applyEngineVoicing();
        }
        return modelLoaded;
    }

    std::string modelName() const override { return displayName; }

    void process(float* left, float* right, size_t frames) override
    {
        if (!prepared || left == nullptr || right == nullptr)
            return;
        (void)frames;
    }

    Meters meters() const override { return currentMeters; }

private:
    // The engine's own voicing: a fixed input gain into the circuit and no harmonic shaper.
    void applyEngineVoicing()
    {
        model.circuitInputGain = 1.2;
        model.h2 = 0.0;
        model.h3 = 0.0;
    }

    // Fresh defaults, the stored model again, and every coefficient at the circuit rate.
    void rebuild()
    {
        model = TubeModel{};
        if (!modelPath.empty())
        {
            modelLoaded = model.load(modelPath);
            if (modelLoaded)
                displayName = model.name;
        }
        applyEngineVoicing();
        circuitDecimation = plan.circuitDecimation;
        model.prepare(plan.circuitRate);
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
};
} // namespace

std::unique_ptr<TubeEngine> createLegacyContinuumTubeEngine()
{
    return std::make_unique<LegacyContinuumTubeEngine>();
}
} // namespace lumentide
