#include "engines/tube/Continuum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace lumentide::tube;
using namespace lumentide::tube::continuum;

constexpr double rates[] = {44100.0, 48000.0, 96000.0, 192000.0, 768000.0};

// A cycle from phase 0 to the sample where the phase wraps, as the engine steps it at each rate.
TEST(SlowOscillator, CompletesOneCycleIn173SecondsAtEveryRate)
{
    for (const double rate : rates)
    {
        CoefficientBank bank;
        bank.compute(rate);
        SlowOscillator oscillator;
        uint64_t samples = 0;
        double before = oscillator.phase;
        const auto limit = static_cast<uint64_t>(200.0 * rate);
        while (samples < limit)
        {
            oscillator.advance(bank.phaseStep);
            ++samples;
            if (oscillator.phase < before)
                break;
            before = oscillator.phase;
        }
        EXPECT_NEAR(static_cast<double>(samples) / rate, 173.0, 0.173) << rate;
    }
}

// The 14 s smoother follows a step of its target as a one-pole with that time constant, and close to
// the target it still moves (a float state would stand still there, its steps rounding away).
TEST(SlowOscillator, SmootherReachesItsTargetAtEveryRate)
{
    for (const double rate : rates)
    {
        CoefficientBank bank;
        bank.compute(rate);
        const auto tau = static_cast<uint64_t>(14.0 * rate);
        SlowOscillator oscillator;
        oscillator.smoothed = 0.5;
        for (uint64_t i = 0; i < tau; ++i)
            oscillator.follow(1.0, bank.slowSmoothing);
        EXPECT_NEAR(1.0 - oscillator.smoothed, 0.5 * std::exp(-1.0), 0.5 * std::exp(-1.0) * 1e-3) << rate;

        oscillator.smoothed = 1.0 - 1e-6;
        for (uint64_t i = 0; i < tau / 10; ++i)
            oscillator.follow(1.0, bank.slowSmoothing);
        EXPECT_NEAR(1.0 - oscillator.smoothed, 1e-6 * std::exp(-0.1), 1e-8) << rate;
    }
}

// The network steps the oscillator and reads it through its control values: at 768 kHz, where a
// float phase would not move at all, the phase moves by the sum of its steps.
TEST(SlowOscillator, TheControlNetworkMovesThePhaseAtHighRates)
{
    const double rate = 768000.0;
    CoefficientBank bank;
    bank.compute(rate);
    Control control{};
    restControl(control, planForRate(rate, 8));
    const double start = control.slow.phase;
    const SampleInput silence{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    constexpr int samples = 20000;
    for (int i = 0; i < samples; ++i)
        runControlNetwork(control, bank, silence);
    const double expected = start + samples * bank.phaseStep;
    EXPECT_NEAR(control.slow.phase, expected, 1e-9);
    EXPECT_FLOAT_EQ(control[index::oscillatorPhase], static_cast<float>(expected));
    EXPECT_FLOAT_EQ(control[index::oscillatorSmoothed], static_cast<float>(control.slow.smoothed));
    EXPECT_NE(control[index::oscillatorPhase], static_cast<float>(start));
}
} // namespace
