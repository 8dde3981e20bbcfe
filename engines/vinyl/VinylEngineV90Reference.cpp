#include "engines/vinyl/VinylEngineV90Reference.h"

namespace lumentide
{
namespace
{
// Until the vinyl stages land this engine leaves the audio untouched.
class VinylEngineV90Reference final : public VinylEngine
{
public:
    void prepare(double, size_t) override {}
    void reset() override {}
    void setParameters(const Params& newParams) override { params = newParams; }
    void process(float*, float*, size_t) override {}
    Meters meters() const override { return currentMeters; }

private:
    Params params;
    Meters currentMeters;
};
} // namespace

std::unique_ptr<VinylEngine> createVinylEngineV90Reference()
{
    return std::make_unique<VinylEngineV90Reference>();
}
} // namespace lumentide
