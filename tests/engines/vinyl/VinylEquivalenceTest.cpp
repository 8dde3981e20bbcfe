#include "engines/vinyl/VinylEngineV90Reference.h"
#include "tests/engines/vinyl/VinylTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using namespace lumentide;
using namespace lumentide::vinyltest;

namespace
{
// The engine the player runs against the same engine on the C library's functions, with the same
// seeds and so the same random draws: the output and the meters of a programme must agree within
// -120 dBFS. Programmes are 30 s at 44.1 and 48 kHz and 1.5 million frames above (so the run
// stays short on a small machine).
struct EquivalenceCase
{
    double rate;
    VinylEngine::Params params;
    const char* name;
};

void PrintTo(const EquivalenceCase& c, std::ostream* os) { *os << c.name << " parameters at " << c.rate << " Hz"; }

constexpr double bound = 1.0e-6; // -120 dBFS
constexpr size_t longestFrames = 1500000;

std::unique_ptr<VinylEngine> seededEngine(VinylMath math, double rate, const VinylEngine::Params& params)
{
    FixedSeeds seeds({0x2468u, 0x1357u, 0xbeefu});
    auto engine = createVinylEngineV90Reference(math);
    engine->setParameters(params);
    engine->prepare(rate, 512);
    return engine;
}

// Two detuned tones with a high partial over noise, a loud passage that reaches the limiter and a
// silent stretch (the side stops, the surface plays alone), in uneven blocks.
class Programme
{
public:
    Programme(double rate, size_t frames) : rate(rate), frames(frames) {}

    size_t fill(size_t frame, std::vector<float>& left, std::vector<float>& right)
    {
        static constexpr size_t blockSizes[] = {512, 1, 479, 1024, 333, 4096};
        const size_t count = std::min(blockSizes[block++ % 6], frames - frame);
        left.resize(count);
        right.resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            const double t = static_cast<double>(frame + i) / rate;
            const double position = static_cast<double>(frame + i) / static_cast<double>(frames);
            const float loud = position > 0.4 && position < 0.45 ? 3.0f : 1.0f;
            const float on = position > 0.7 && position < 0.75 ? 0.0f : 1.0f;
            left[i] =
                on
                * (loud * static_cast<float>(0.3 * std::sin(twoPi * 220.0 * t) + 0.08 * std::sin(twoPi * 3520.0 * t))
                   + 0.05f * stimulus.noise());
            right[i] =
                on
                * (loud * static_cast<float>(0.25 * std::sin(twoPi * 331.0 * t) + 0.08 * std::sin(twoPi * 7040.0 * t))
                   + 0.05f * stimulus.noise());
        }
        return count;
    }

private:
    static constexpr double twoPi = 6.283185307179586;
    double rate;
    size_t frames;
    size_t block = 0;
    Stimulus stimulus{2026};
};

class VinylEquivalence : public ::testing::TestWithParam<EquivalenceCase>
{
};
} // namespace

TEST_P(VinylEquivalence, FastFormStaysWithinMinus120DbfsOfTheLibraryForm)
{
    const auto& c = GetParam();
    auto reference = seededEngine(VinylMath::libm, c.rate, c.params);
    auto fast = seededEngine(VinylMath::fast, c.rate, c.params);
    const auto frames = std::min(static_cast<size_t>(30.0 * c.rate), longestFrames);

    Programme programme(c.rate, frames);
    std::vector<float> left, right;
    double outputDifference = 0.0, meterDifference = 0.0;
    for (size_t frame = 0; frame < frames;)
    {
        const size_t count = programme.fill(frame, left, right);
        auto fastLeft = left, fastRight = right;
        reference->process(left.data(), right.data(), count);
        fast->process(fastLeft.data(), fastRight.data(), count);
        for (size_t i = 0; i < count; ++i)
        {
            outputDifference = std::max(outputDifference, std::abs(static_cast<double>(fastLeft[i]) - left[i]));
            outputDifference = std::max(outputDifference, std::abs(static_cast<double>(fastRight[i]) - right[i]));
        }
        const auto a = reference->meters().values, b = fast->meters().values;
        for (size_t k = 0; k < a.size(); ++k)
            meterDifference = std::max(meterDifference, std::abs(static_cast<double>(a[k]) - b[k]));
        frame += count;
    }
    const auto db = [](double x)
    { return x > 0.0 ? std::to_string(20.0 * std::log10(x)).substr(0, 6) + " dB" : std::string("none"); };
    std::printf("[ %s ] %.1f kHz, %.2f s: peak output difference %s, meters %s\n", c.name, c.rate / 1000.0,
                static_cast<double>(frames) / c.rate, db(outputDifference).c_str(), db(meterDifference).c_str());
    EXPECT_LT(outputDifference, bound);
    EXPECT_LT(meterDifference, bound);
}

namespace
{
// The player's parameters at every rate it accepts; everything turned up at the ends of the range.
constexpr VinylEngine::Params player{1.0f, 0.0015f, 0.16f, 0.0f, false};
constexpr VinylEngine::Params strong{1.0f, 1.5f, 1.5f, 0.0f, false};
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rates, VinylEquivalence,
    ::testing::Values(EquivalenceCase{44100.0, player, "player"}, EquivalenceCase{48000.0, player, "player"},
                      EquivalenceCase{96000.0, player, "player"}, EquivalenceCase{192000.0, player, "player"},
                      EquivalenceCase{352800.0, player, "player"}, EquivalenceCase{768000.0, player, "player"},
                      EquivalenceCase{44100.0, strong, "strong"}, EquivalenceCase{768000.0, strong, "strong"}),
    [](const ::testing::TestParamInfo<EquivalenceCase>& param)
    { return std::string(param.param.name) + "At" + std::to_string(static_cast<int>(param.param.rate)); });
