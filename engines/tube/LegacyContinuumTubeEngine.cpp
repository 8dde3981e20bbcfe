#include "engines/tube/LegacyContinuumTubeEngine.h"

namespace lumentide
{
namespace
{
// Until the valve circuit lands this engine leaves the audio untouched and knows no model.
class LegacyContinuumTubeEngine final : public TubeEngine
{
public:
    void prepare(double, size_t) override {}
    void reset() override { currentMeters = {}; }
    void setParameters(const Params& newParams) override { params = newParams; }
    bool loadModel(const std::string&) override { return false; }
    std::string modelName() const override { return "Internal Continuum calibration"; }
    void process(float*, float*, size_t) override {}
    Meters meters() const override { return currentMeters; }

private:
    Params params;
    Meters currentMeters;
};
} // namespace

std::unique_ptr<TubeEngine> createLegacyContinuumTubeEngine()
{
    return std::make_unique<LegacyContinuumTubeEngine>();
}
} // namespace lumentide
