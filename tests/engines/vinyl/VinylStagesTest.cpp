/*
 * Tests the parts of the engine one at a time: the shared state, random source, speed modulator,
 * analyzers, tonearm, phono and surface stages, delay line and limiter. Each stage is fed one
 * frame per call, and most checks are ranges or long-run statistics, not exact samples. Stages
 * take pointers to the analyzers and the shared state, and null is accepted for them in these
 * tests. Where analyzers are attached, they are updated with the frame before the stage processes
 * it. FixedSeeds pins the random draws so that the statistical checks give the same result on each
 * run.
 */
#include "engines/vinyl/VinylStages.h"
#include "tests/engines/vinyl/VinylTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

using namespace lumentide;
using namespace lumentide::vinyltest;

TEST(VinylSharedState, PerRateTermsComeFromTheRateHashAndEveryMemoryStartsEmpty)
{
    // 48000 hashes to 0xB721E2EB.
    const auto state = VinylSharedState::forRate(48000.0);
    // Fixed values pin both the hash and its scaling into each term; the range checks further down
    // would not notice a change in either.
    EXPECT_NEAR(state.s[13], 0.6081953, 1e-6);
    EXPECT_NEAR(state.s[14], 0.3970599, 1e-6);
    EXPECT_NEAR(state.s[15], 1.0002176, 1e-6);
    EXPECT_NEAR(state.s[17], 0.7407323, 1e-6);
    EXPECT_EQ(state.s[18], 1.0f);
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 19, 20, 21})
        EXPECT_EQ(state.s[i], 0.0f) << "S" << i;

    // The rate is rounded before hashing.
    EXPECT_EQ(VinylSharedState::forRate(48000.4).s, state.s);
    // Only the first of the terms is compared, which is enough to show that another rate gives
    // another hash.
    EXPECT_NE(VinylSharedState::forRate(44100.0).s[13], state.s[13]);

    // At other rates only the ranges are checked: S13 and S14 lie within 0.36 to 0.64, S15 within
    // 0.0005 of 1, and S17 is a phase from 0 to two pi.
    for (double rate : {8000.0, 22050.0, 44100.0, 96000.0, 176400.0, 352800.0, 768000.0})
    {
        const auto s = VinylSharedState::forRate(rate).s;
        EXPECT_GE(s[13], 0.36f);
        EXPECT_LE(s[13], 0.64f);
        EXPECT_GE(s[14], 0.36f);
        EXPECT_LE(s[14], 0.64f);
        EXPECT_NEAR(s[15], 1.0f, 0.0005f);
        EXPECT_GE(s[17], 0.0f);
        EXPECT_LE(s[17], 6.2831855f);
    }
}

TEST(VinylRandom, DrawsStayInTheirRangesAndNormalsHaveUnitSpread)
{
    FixedSeeds seeds({7});
    VinylRandom random;
    double sum = 0.0, squares = 0.0;
    constexpr int count = 200000;
    for (int i = 0; i < count; ++i)
    {
        const float u = random.uniform(-1.0f, 1.0f);
        // The range is half open: the lower end may be drawn, the upper end may not.
        ASSERT_GE(u, -1.0f);
        ASSERT_LT(u, 1.0f);
        const float n = random.normal();
        ASSERT_TRUE(std::isfinite(n));
        sum += n;
        squares += static_cast<double>(n) * n;
    }
    // With 200000 draws the mean has a standard error of about 0.0022 and the spread about 0.0016,
    // so a tolerance of 0.01 leaves room for chance but catches a wrong scale.
    EXPECT_NEAR(sum / count, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(squares / count), 1.0, 0.01);

    // The same seed gives the same sequence.
    VinylRandom a, b;
    // The list holds one seed, which random has already used, and a and b must still start alike.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a.normal(), b.normal());
}

// A run of normals drawn at once takes the same words and gives the same values as the draws one
// by one, whatever draws come between the runs and wherever the blocks end.
TEST(VinylRandom, RunsOfNormalsMatchTheDrawsOneByOne)
{
    FixedSeeds seeds({19, 19});
    VinylRandom runs, single;
    // The longest run is 61 values; the array gives normals 2 x pairCount floats of room beyond
    // that. Only the first n are compared.
    std::array<float, 61 + 2 * VinylRandom::pairCount> out{};
    for (int i = 0; i < 30000; ++i)
    {
        // Lengths go from 0 to 61, so empty runs and odd lengths are included.
        const auto n = static_cast<size_t>(i % 62);
        runs.normals(out.data(), n);
        for (size_t k = 0; k < n; ++k)
        {
            ASSERT_EQ(out[k], single.normal()) << "run " << i << " draw " << k;
        }
        // Single draws of other kinds fall between the runs and must leave both generators at the
        // same place. As 3, 7, 11 and 62 share no factor, each mix of these draws meets each run
        // length within 14322 runs.
        if (i % 3 == 0)
        {
            ASSERT_EQ(runs.uniform(0.0f, 1.0f), single.uniform(0.0f, 1.0f)) << "run " << i;
        }
        if (i % 7 == 0)
        {
            ASSERT_EQ(runs.normal(), single.normal()) << "run " << i;
        }
        if (i % 11 == 0)
        {
            ASSERT_EQ(runs.symmetric(), single.symmetric()) << "run " << i;
        }
    }
}

TEST(VinylSpeedModulator, SilenceStillCarriesWowAndFlutterButNoDrag)
{
    FixedSeeds seeds({11});
    constexpr double rate = 8000.0;
    auto shared = VinylSharedState::forRate(rate);
    VinylSpeedModulator modulator(rate, &shared);
    // Both start outside the range of real offsets, so the first frame replaces them.
    float lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < 20 * 8000; ++i)
    {
        const float speed = modulator.next(0.0f);
        // With no level there is nothing to drag the record, so the term must be exactly 0 and the
        // whole deviation comes from the oscillators and noise.
        ASSERT_EQ(modulator.dragTerm(), 0.0f);
        ASSERT_EQ(speed, 1.0f + modulator.offset());
        lowest = std::min(lowest, modulator.offset());
        highest = std::max(highest, modulator.offset());
    }
    EXPECT_LT(std::max(std::abs(lowest), std::abs(highest)), 5e-4f);
    // The upper bound alone would also accept a modulator that stands still; this demands a
    // visible swing.
    EXPECT_GT(highest - lowest, 5e-5f);
    EXPECT_EQ(shared.s[0], 0.0f);
}

TEST(VinylSpeedModulator, LoudProgrammeDragsTheSpeedDownAndFeedsTheSharedLevel)
{
    FixedSeeds seeds({11});
    auto shared = VinylSharedState::forRate(8000.0);
    VinylSpeedModulator modulator(8000.0, &shared);
    for (int i = 0; i < 10 * 8000; ++i)
        modulator.next(1.0f);
    // After 10 s at full level the drag has settled: it lowers the speed by about 0.002 %.
    EXPECT_LT(modulator.dragTerm(), -1.9e-5f);
    EXPECT_GT(modulator.dragTerm(), -2.3e-5f);
    EXPECT_GT(shared.s[0], 0.7f);
    EXPECT_GT(shared.s[5], 0.5f);
    EXPECT_GT(shared.s[8], 0.0f);

    // Without the shared record the modulator works all the same.
    VinylSpeedModulator alone(8000.0, nullptr);
    // A null shared pointer must only drop the exchange with other stages; the speed still has to
    // stay within 0.05 % of nominal.
    for (int i = 0; i < 8000; ++i)
        ASSERT_NEAR(alone.next(0.5f), 1.0f, 5e-4f);
}

// Each oscillator's phase, unwrapped over 10 s, must advance at its own frequency at every rate:
// in single precision one frame's step falls below a step of the phase and the slow ones drift.
template <typename Modulator>
void expectNominalOscillatorFrequencies(double rate)
{
    // The order must match phaseRecord, since the two are paired by index.
    static constexpr std::array<double, 7> nominalHz{0.552, 0.091, 4.85, 7.25, 50.0, 0.118, 0.041};
    FixedSeeds seeds({11});
    Modulator modulator(rate, nullptr);
    const auto frames = static_cast<size_t>(10.0 * rate);
    std::array<double, 7> turned{};
    // A copy, not a reference: it has to keep the old phases while next moves the modulator on.
    auto previous = modulator.phaseRecord();
    for (size_t i = 0; i < frames; ++i)
    {
        modulator.next(0.0f);
        const auto& phases = modulator.phaseRecord();
        for (size_t k = 0; k < phases.size(); ++k)
        {
            // A fall of more than 3 rad can only be a wrap, as even the 50 Hz oscillator moves
            // just 0.0065 rad per frame at 48000 Hz. Going from 6.28 to 0.003 gives -6.277, and
            // adding two pi restores the small step.
            double step = static_cast<double>(phases[k]) - previous[k];
            if (step < -3.0)
                step += 2.0 * vinyldsp::pi;
            turned[k] += step;
        }
        previous = phases;
    }
    for (size_t k = 0; k < nominalHz.size(); ++k)
    {
        // Radians over 10 s become turns per second. The slowest oscillator covers only 0.41 of a
        // turn in that time, so the tolerance allows it an error of about 2.6e-5 rad.
        const double hz = turned[k] / (2.0 * vinyldsp::pi * 10.0);
        EXPECT_NEAR(hz / nominalHz[k], 1.0, 1e-5) << "P" << k + 1 << " at " << rate << " Hz runs at " << hz;
    }
}

TEST(VinylSpeedModulator, OscillatorsRunAtTheirFrequenciesAtLowAndHighRates)
{
    // At 768000 Hz the 0.041 Hz oscillator moves about 3.4e-7 rad per frame, less than the spacing
    // of floats above 4. This is where adding up in single precision would show.
    for (double rate : {48000.0, 768000.0})
    {
        expectNominalOscillatorFrequencies<VinylSpeedModulator>(rate);
        expectNominalOscillatorFrequencies<BasicVinylSpeedModulator<VinylLibmMath>>(rate);
    }
}

namespace
{
// One kind of input: next writes both channels of a frame, drawing from the Stimulus if it needs
// noise.
struct AnalyzerCase
{
    const char* name;
    std::function<void(Stimulus&, float&, float&)> next;
};
} // namespace

TEST(VinylAnalyzers, OutputsStayWithinTheirRangesForAnyProgramme)
{
    const std::vector<AnalyzerCase> cases{
        {"silence", [](Stimulus&, float& l, float& r) { l = r = 0.0f; }},
        {"full-scale noise",
         [](Stimulus& s, float& l, float& r)
         {
             l = s.noise();
             r = s.noise();
         }},
        {"full-scale DC", [](Stimulus&, float& l, float& r) { l = r = 1.0f; }},
        {"out of phase",
         [](Stimulus& s, float& l, float& r)
         {
             l = s.noise();
             r = -l;
         }},
        {"far beyond full scale",
         [](Stimulus& s, float& l, float& r)
         {
             l = 40.0f * s.noise();
             r = -30.0f;
         }},
        {"quiet left only",
         [](Stimulus& s, float& l, float& r)
         {
             l = 0.02f * s.noise();
             r = 0.0f;
         }},
    };
    constexpr double rate = 8000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Analyzers and stimulus are new for each case, so a loud programme cannot influence the
        // one after it.
        VinylProgramAnalyzer programme(rate);
        VinylModulationAnalyzer modulation(rate);
        Stimulus stimulus(3);
        float c0Low = 2.0f, c0High = 0.0f;
        for (int i = 0; i < 40 * 8000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            c.next(stimulus, l, r);
            programme.update(l, r);
            modulation.update(l, r, rate);
            // Limits of 1.0 in the programme analyzer are tested without slack, as float holds
            // that value exactly. The other limits get 1e-6 for rounding.
            ASSERT_GE(programme.a0, 1.0f);
            ASSERT_LE(programme.a0, 1.14f + 1e-6f);
            ASSERT_GE(programme.a1, 1.0f);
            ASSERT_LE(programme.a1, 1.01f + 1e-6f);
            ASSERT_GE(programme.a2, 0.84f - 1e-6f);
            ASSERT_LE(programme.a2, 1.0f);
            ASSERT_GE(modulation.c0, 0.99f - 1e-6f);
            ASSERT_LE(modulation.c0, 1.01f + 1e-6f);
            ASSERT_GE(modulation.c1, 0.993f - 1e-6f);
            ASSERT_LE(modulation.c1, 1.007f + 1e-6f);
            ASSERT_GE(modulation.c2, 0.992f - 1e-6f);
            ASSERT_LE(modulation.c2, 1.008f + 1e-6f);
            c0Low = std::min(c0Low, modulation.c0);
            c0High = std::max(c0High, modulation.c0);
        }
        // The modulation analyzer sweeps whatever plays.
        EXPECT_GT(c0High - c0Low, 0.005f);
    }

    // With nothing playing the programme analyzer settles at its quiet corner.
    VinylProgramAnalyzer quiet(rate);
    // One second of silence is enough to settle. a0 and a2 then sit at the top of their ranges and
    // a1 at the bottom.
    for (int i = 0; i < 8000; ++i)
        quiet.update(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(quiet.a0, 1.14f);
    EXPECT_FLOAT_EQ(quiet.a1, 1.0f);
    EXPECT_FLOAT_EQ(quiet.a2, 1.0f);
}

TEST(VinylTonearmStage, ResonanceWandersAroundItsTuningWithinTheArmRange)
{
    struct Arm
    {
        float armMass, cartridgeMass, compliance, expectedResonance;
    };
    const Arm arms[] = {
        {14.0f, 10.5f, 12.0f, 9.2733f}, // the engine's arm
        {1.0f, 0.5f, 1.0f, 13.5f},      // far too light: held at the top
        {400.0f, 300.0f, 50.0f, 6.5f},  // far too heavy: held at the bottom
        {0.0f, 0.0f, 0.0f, 13.5f},      // nonsense masses are floored at 1
    };
    FixedSeeds seeds({5});
    for (const auto& arm : arms)
    {
        // The null pointers leave the arm without analyzers or shared state, so only its own
        // wandering moves the tuning.
        VinylTonearmStage stage(8000.0, arm.armMass, arm.cartridgeMass, arm.compliance, nullptr, nullptr, nullptr);
        float lowest = 100.0f, highest = 0.0f;
        for (int i = 0; i < 60 * 8000; ++i)
        {
            const float rumble = stage.rumble();
            ASSERT_TRUE(std::isfinite(rumble));
            ASSERT_LT(std::abs(rumble), 1e-3f);
            lowest = std::min(lowest, stage.tunedHz());
            highest = std::max(highest, stage.tunedHz());
        }
        // The tuning may stray 0.3 Hz from the expected resonance but not leave 6.5 to 13.5 Hz.
        // For the engine's arm that is 8.97 to 9.57, for the light arm 13.2 to 13.5, and for the
        // heavy one 6.5 to 6.8.
        EXPECT_GE(lowest, std::max(6.5f, arm.expectedResonance - 0.3f) - 1e-4f) << arm.armMass;
        EXPECT_LE(highest, std::min(13.5f, arm.expectedResonance + 0.3f) + 1e-4f) << arm.armMass;
    }
    VinylTonearmStage engineArm(48000.0, 14.0f, 10.5f, 12.0f, nullptr, nullptr, nullptr);
    // resonanceHz is the fixed centre, known from construction; tunedHz in the loop above is the
    // wandering value around it.
    EXPECT_NEAR(engineArm.resonanceHz(), 9.2733f, 1e-3f);
}

TEST(VinylTonearmStage, AddsOnlyASmallHighBandReinforcement)
{
    FixedSeeds seeds({5});
    auto shared = VinylSharedState::forRate(48000.0);
    // The analyzers and shared are declared before the stage that points to them, so they are
    // destroyed after it.
    VinylProgramAnalyzer programme(48000.0);
    VinylModulationAnalyzer modulation(48000.0);
    VinylTonearmStage stage(48000.0, 14.0f, 10.5f, 12.0f, &programme, &modulation, &shared);
    Stimulus stimulus(9);
    double change = 0.0, level = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        float l = 0.5f * stimulus.noise(), r = 0.5f * stimulus.noise();
        programme.update(l, r);
        modulation.update(l, r, 48000.0);
        // process overwrites l, and the change can only be measured against a saved input.
        const float inL = l;
        stage.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        change += std::abs(l - inL);
        level += std::abs(inL);
    }
    EXPECT_GT(change, 0.0);
    // The average change must stay below 5 % of the average input level, while the check above
    // rules out a stage that does nothing.
    EXPECT_LT(change / level, 0.05);
    // These entries must have been fed during the run and must stay within 0 to 1.
    for (size_t i : {1, 2, 4, 6, 7})
    {
        EXPECT_GT(shared.s[i], 0.0f) << "S" << i;
        EXPECT_LE(shared.s[i], 1.0f) << "S" << i;
    }
}

TEST(VinylPhonoStage, StaysCloseToTheInputAndBlocksDc)
{
    auto shared = VinylSharedState::forRate(48000.0);
    VinylPhonoStage stage(48000.0, nullptr, nullptr, &shared);
    // A constant input: the DC blocker removes it from the shaped share, so the output settles
    // at 90 % of the input.
    float l = 0.0f, r = 0.0f;
    // The input is written anew on each pass because process replaces it with the output;
    // otherwise the stage would be fed its own result. After the loop l and r hold the last
    // output.
    for (int i = 0; i < 48000; ++i)
    {
        l = 0.5f;
        r = 0.5f;
        stage.process(l, r);
    }
    EXPECT_NEAR(l, 0.45f, 1e-3f);
    EXPECT_NEAR(r, 0.45f, 1e-3f);
    EXPECT_GT(shared.s[3], 0.0f);

    // A sine passes nearly unchanged.
    VinylPhonoStage alone(48000.0, nullptr, nullptr, nullptr);
    double error = 0.0, energy = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const auto x = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 1000.0 * i / 48000.0));
        float pl = x, pr = x;
        alone.process(pl, pr);
        // The first 0.1 s is left out so that the filters' settling does not count as error.
        if (i > 4800)
        {
            error += (pl - x) * (pl - x);
            energy += x * x;
        }
    }
    // The difference from the input, as a root mean square, must be under 2 % of the input's.
    EXPECT_LT(std::sqrt(error / energy), 0.02);
}

TEST(VinylSurfaceStage, SilenceCarriesHissOfTheStatedSize)
{
    FixedSeeds seeds({21});
    VinylSurfaceStage stage(48000.0, nullptr, nullptr);
    std::vector<float> left, right;
    // The first click comes no earlier than 0.65 s: 0.6 s of hiss and surface noise alone.
    for (int i = 0; i < 28800; ++i)
    {
        float l = 0.0f, r = 0.0f;
        stage.process(l, r);
        left.push_back(l);
        right.push_back(r);
    }
    // The tolerance is about 7 % either side, wide enough for the chance variation of 28800
    // samples and the surface noise on top of the hiss.
    EXPECT_NEAR(rms(left), 1.12e-4, 0.08e-4);
    EXPECT_NEAR(rms(right), 1.12e-4, 0.08e-4);
}

TEST(VinylSurfaceStage, LoudProgrammeLowersTheHiss)
{
    // Stages with different seeds differ only in their noise; the spread of that difference
    // under silence and under a loud programme gives the ducking of the hiss.
    const auto noiseDifference = [](float input)
    {
        std::vector<float> difference;
        FixedSeeds seedsA({31});
        VinylSurfaceStage a(48000.0, nullptr, nullptr);
        // Declared while seedsA is still alive; b has to pick up this newer seed, or the two
        // stages would sound the same and the difference would be 0.
        FixedSeeds seedsB({32});
        VinylSurfaceStage b(48000.0, nullptr, nullptr);
        for (int i = 0; i < 28800; ++i)
        {
            float la = input, ra = input, lb = input, rb = input;
            a.process(la, ra);
            b.process(lb, rb);
            // Whatever both stages do alike to the input cancels here, leaving one noise minus the
            // other. That scales both measurements equally, so their ratio is unaffected.
            difference.push_back(la - lb);
        }
        // Skips the first 0.1 s, while the ducking is still following the input. All 28800 frames
        // end before 0.65 s, so no click disturbs the result.
        return rms(difference, 4800);
    };
    const double quiet = noiseDifference(0.0f);
    const double loud = noiseDifference(0.5f);
    // Under the loud input the hiss falls to about 18 % of its level in silence.
    EXPECT_NEAR(loud / quiet, 0.18, 0.02);
}

TEST(VinylSurfaceStage, ClicksStartDecayAndEndWithinTheirFrameCounts)
{
    constexpr double rate = 8000.0;
    FixedSeeds seeds({41});
    VinylSurfaceStage stage(rate, nullptr, nullptr);
    int clicks = 0;
    long framesSinceStart = 0;
    long lastStart = 0;
    int sounding = 0;
    float previous = 0.0f;
    // Counting starts at 1 so that the gap to the first click is measured from the start of the
    // stage.
    for (long frame = 1; frame <= 120 * 8000; ++frame)
    {
        float l = 0.0f, r = 0.0f;
        stage.process(l, r);
        ++framesSinceStart;
        const float amplitude = stage.clickAmplitude();
        // A rise from exactly 0 marks a new click. Clicks last at most 90 frames and start at
        // least 5200 apart at this rate, so two cannot run together.
        if (previous == 0.0f && amplitude > 0.0f)
        {
            // A new click: its start amplitude is what this frame already decayed once.
            const float start = amplitude / stage.clickDecay();
            // An amplitude of 0.45 seen with a decay of 0.9 means the click started at 0.5.
            EXPECT_GE(start, 0.38f - 1e-6f);
            EXPECT_LE(start, 0.8f + 1e-6f);
            EXPECT_GE(stage.clickDecay(), 0.83f);
            EXPECT_LE(stage.clickDecay(), 0.95f);
            const double gap = static_cast<double>(frame - lastStart) / rate;
            EXPECT_GE(gap, 0.65);
            // The upper limit allows one frame more, since the start falls on a whole frame.
            EXPECT_LE(gap, 1.9 + 1.0 / rate);
            lastStart = frame;
            sounding = 1;
            ++clicks;
        }
        else if (previous > 0.0f && amplitude > 0.0f)
        {
            // Within a click each frame multiplies the amplitude by the same decay, which must not
            // change until the click ends.
            EXPECT_FLOAT_EQ(amplitude, previous * stage.clickDecay());
            ++sounding;
        }
        else if (previous > 0.0f && amplitude == 0.0f)
        {
            // The frame on which the amplitude drops to 0 still belongs to the click, so it is
            // counted before the length is checked.
            ++sounding;
            EXPECT_GE(sounding, 22);
            EXPECT_LE(sounding, 90);
        }
        previous = amplitude;
    }
    // Gaps of 0.65 to 1.9 s allow between about 63 and 184 clicks in 120 s; the lower limit is set
    // slightly looser.
    EXPECT_GE(clicks, 120 / 2);
    EXPECT_LE(clicks, static_cast<int>(120 / 0.65));
}

TEST(VinylDelayLine, RingsHoldTwentyFiveMillisecondsAndAtLeast2048Frames)
{
    // 25 ms exceed 2048 frames only above 81920 Hz: 48000 x 0.025 is 1200 and is raised, 96000 x
    // 0.025 is 2400 and stands.
    const std::pair<double, size_t> sizes[] = {
        {8000.0, 2048}, {48000.0, 2048}, {96000.0, 2400}, {192000.0, 4800}, {768000.0, 19200}};
    for (const auto& [rate, frames] : sizes)
        EXPECT_EQ(VinylDelayLine(rate).ringFrames(), frames) << rate;
}

TEST(VinylDelayLine, SteadySpeedDelaysBySixtyFourFrames)
{
    VinylDelayLine line(48000.0);
    std::vector<float> out;
    for (int i = 0; i < 5000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        // One impulse per channel, at frames 10 and 20 with opposite signs, so a mix-up of the
        // channels would show.
        line.process(i == 10 ? 1.0f : 0.0f, i == 20 ? -1.0f : 0.0f, 1.0f, l, r);
        out.push_back(l);
        if (i == 20 + 64)
        {
            EXPECT_EQ(r, -1.0f);
        }
    }
    EXPECT_EQ(out[10 + 64], 1.0f);
    // Just one of the 5000 samples is not 0: at a delay of whole frames the impulse must come
    // through without spreading to its neighbours.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 4999);

    // A fast speed pushes the delay to its limit and no further.
    for (int i = 0; i < 100000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        line.process(0.0f, 0.0f, 1.01f, l, r);
    }
    // The delay may grow 18 frames beyond its centre of 64. The second check shows that it really
    // got near that limit, so the first one is not met by a delay that barely moved.
    EXPECT_LE(line.delay(), 64.0f + 18.0f);
    EXPECT_GT(line.delay(), 64.0f + 17.0f);
}

TEST(VinylSoftLimit, PassesUpTo0985AndNeverExceeds09995)
{
    EXPECT_EQ(0.9995f - 0.985f, 0.014499962f);
    for (float v : {0.0f, 0.25f, -0.5f, 0.985f, -0.985f})
        EXPECT_EQ(softLimit(v), v);
    // Starting at the threshold also checks that the curve does not dip where it takes over from
    // the straight part.
    float previous = 0.985f;
    for (float v : {0.98501f, 0.99f, 1.0f, 1.5f, 4.0f, 1e6f, std::numeric_limits<float>::max()})
    {
        const float limited = softLimit(v);
        // Not strictly rising: for large inputs tanh rounds to 1 and the results become equal.
        EXPECT_GE(limited, previous) << v;
        EXPECT_LE(limited, 0.9995f) << v;
        EXPECT_EQ(softLimit(-v), -limited);
        previous = limited;
    }
    // Shows that the curve lies strictly between its ends: 0.99 gives about 0.9898 and 1.0 about
    // 0.9962.
    EXPECT_GT(softLimit(0.99f), 0.985f);
    EXPECT_LT(softLimit(1.0f), 0.9995f);
}
