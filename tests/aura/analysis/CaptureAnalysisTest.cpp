#include "aura/analysis/CaptureAnalysis.h"
#include "aura/analysis/MeasurementSweeps.h"
#include "tests/aura/support/SyntheticRoom.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
ChannelMeasurement analyse(const std::vector<float>& capture, double rate, double start, double seconds)
{
    return analyseCapture(capture.data(), static_cast<int64_t>(capture.size()), rate, start, seconds);
}

// The first channel of a signal, as a microphone next to an ideal loudspeaker would hear it.
std::vector<float> firstChannel(const juce::AudioBuffer<float>& signal)
{
    return {signal.getReadPointer(0), signal.getReadPointer(0) + signal.getNumSamples()};
}

// A room without diffuse tail or mode: only the direct sound and the given reflections.
test::RoomDesign dryRoom(std::vector<test::Reflection> reflections = {})
{
    test::RoomDesign design;
    design.left.directToReverberantDb = 300.0;
    design.left.modeDb = 0.0;
    design.left.reflections = std::move(reflections);
    design.left.rt60.fill(0.05); // no tail: a short response
    design.right = design.left;
    return design;
}

bool emptyRecord(const ChannelMeasurement& m)
{
    return m.frequency.empty() && m.measuredDb.empty() && m.signalRms == 0.0 && m.directCorrelation == 0.0;
}
} // namespace

TEST(CaptureAnalysis, EdgeCases)
{
    const double rate = 48000.0;
    const auto sweep = firstChannel(micValidationSignal(rate, -12.0));

    // Too short, or too low a rate: nothing at all.
    const std::vector<float> short_(sweep.begin(), sweep.begin() + 47999);
    EXPECT_TRUE(emptyRecord(analyse(short_, rate, 1.0, 10.0)));
    EXPECT_EQ(analyse(short_, rate, 1.0, 10.0).noiseRms, 0.0);
    EXPECT_TRUE(emptyRecord(analyse(sweep, 7999.0, 1.0, 10.0)));
    EXPECT_EQ(analyse(sweep, 7999.0, 1.0, 10.0).peak, 0.0);

    // Digital silence before the sweep: no noise, the SNR against 1e-9.
    const auto clean = analyse(sweep, rate, 1.0, 10.0);
    EXPECT_EQ(clean.noiseRms, 0.0);
    EXPECT_NEAR(clean.snrDb, 20.0 * std::log10(clean.signalRms) + 180.0, 1e-9);
    EXPECT_EQ(clean.frequency.size(), 96u);
    EXPECT_EQ(clean.measuredDb.size(), 96u);
    EXPECT_NEAR(clean.frequency.front(), 20.0, 1e-9);
    EXPECT_NEAR(clean.frequency.back(), 20000.0, 1e-6);
    EXPECT_NEAR(clean.directDelayMs, 0.0, 0.2);
    EXPECT_GT(clean.directCorrelation, 0.99);
    // The response of a flat path is flat where the sweep is not fading.
    EXPECT_NEAR(clean.measuredDb[48], 20.0 * std::log10(0.251188643 / std::sqrt(2.0)), 0.5);

    // A weak capture (loudest window below 3.2 x noise): only peak and noise.
    std::vector<float> weak(sweep.size());
    uint32_t state = 1;
    for (size_t i = 0; i < weak.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        weak[i] = 0.01f * (static_cast<float>(state) / 2147483648.0f - 1.0f) + sweep[i] * 0.001f;
    }
    const auto gated = analyse(weak, rate, 1.0, 10.0);
    EXPECT_TRUE(gated.frequency.empty());
    EXPECT_GT(gated.noiseRms, 0.005);
    EXPECT_GT(gated.peak, 0.009);
    EXPECT_EQ(gated.snrDb, 0.0);

    // The sizes at 48 kHz.
    const auto sizes = analysisSizes(rate);
    EXPECT_EQ(sizes.signalWindow, 720);
    EXPECT_EQ(sizes.signalStep, 240);
    EXPECT_EQ(sizes.responseHalf, 576);
    EXPECT_EQ(makeSweepTemplate(sweep.data(), 0, rate, 10.0).taps.size(), 510u);
    EXPECT_EQ(makeSweepTemplate(sweep.data(), 0, rate, 5.0).taps.size(), 510u);
    EXPECT_EQ(makeSweepTemplate(sweep.data(), 0, 8000.0, 5.0).taps.size(), 96u);

    // 16 kHz: a response and an arrival, no decay bands.
    const auto low = firstChannel(micValidationSignal(16000.0, -12.0));
    const auto lowRate = analyse(low, 16000.0, 1.0, 10.0);
    EXPECT_EQ(lowRate.measuredDb.size(), 96u);
    EXPECT_GT(lowRate.directCorrelation, 0.9);
    for (double rt : lowRate.rt60Sec)
        EXPECT_EQ(rt, 0.0);
}

TEST(CaptureAnalysis, ARoomGivesItsDelayCorrelationAndMidBandDecay)
{
    const double rate = 48000.0;
    for (double latency : {50.0, 300.0})
    {
        SCOPED_TRACE(latency);
        test::RoomDesign design;
        design.latencyMs = latency;
        test::SyntheticRoom room(design);
        const auto m = analyse(room.record(micValidationSignal(rate, -24.0), rate), rate, 1.0, 10.0);
        EXPECT_NEAR(m.directDelayMs, 10.0 + design.latencyMs, 1.0);
        EXPECT_GT(m.directCorrelation, 0.8);
        EXPECT_GT(m.confidence, 0.9);
        EXPECT_GT(m.snrDb, 40.0);
        // The mid bands (250 Hz to 2 kHz) on average, over the bands that gave a decay.
        double measured = 0.0, designed = 0.0;
        int bands = 0;
        for (size_t b = 2; b <= 5; ++b)
            if (m.rt60Sec[b] > 0.0)
            {
                EXPECT_GT(m.decayConfidence[b], 0.5) << m.bandHz[b];
                measured += m.rt60Sec[b];
                designed += design.left.rt60[b];
                ++bands;
            }
        EXPECT_GE(bands, 3);
        EXPECT_NEAR(measured, designed, 0.2 * designed);
    }
}

TEST(CaptureAnalysis, ReflectionsAboveTheThresholdCount)
{
    const double rate = 48000.0;
    struct Case
    {
        double gainDb;
        int count;
    };
    for (const auto& c : {Case{-6.0, 1}, Case{-24.0, 0}})
        for (double at : {4.0, 8.0})
        {
            test::SyntheticRoom room(dryRoom({{at, c.gainDb}}));
            SCOPED_TRACE(at);
            // The first pass's left sweep is all this needs.
            auto signal = roomMeasurementSignal(rate);
            signal.setSize(2, static_cast<int>(7.5 * rate), true);
            const auto m = analyse(room.record(signal, rate), rate, 1.0, 5.0);
            SCOPED_TRACE(c.gainDb);
            EXPECT_NEAR(m.directDelayMs, 30.0, 0.5);
            EXPECT_EQ(m.reflectionCount, c.count);
            if (c.count == 1)
            {
                EXPECT_NEAR(m.firstReflectionDelayMs, at, 0.3);
                EXPECT_NEAR(m.firstReflectionStrengthDb, c.gainDb, 2.0);
            }
            else
            {
                EXPECT_EQ(m.firstReflectionStrengthDb, -120.0);
            }
        }
}

TEST(CaptureAnalysis, ASweepIsFoundWhereverItArrivesInTheFirstSeconds)
{
    const double rate = 48000.0;
    test::SyntheticRoom room(dryRoom());
    const auto signal = micValidationSignal(rate, -24.0);
    for (const double lead : {0.0, 5.5, 10.0})
    {
        SCOPED_TRACE(lead);
        juce::AudioBuffer<float> played(2, static_cast<int>(lead * rate) + signal.getNumSamples());
        played.clear();
        for (int c = 0; c < 2; ++c)
            played.copyFrom(c, static_cast<int>(lead * rate), signal, c, 0, signal.getNumSamples());
        const auto capture = room.record(played, rate);
        const auto n = static_cast<int64_t>(capture.size());
        // The room's latency and path (30 ms) arrive with the lead.
        const auto found = sweepLeadSeconds(capture.data(), n, rate, 1.0, 10.0, 10.0);
        ASSERT_TRUE(found.has_value());
        EXPECT_NEAR(*found, lead + 0.03, 0.002);
        const auto m = analyseCapture(capture.data(), n, rate, 1.0, 10.0, *found);
        EXPECT_NEAR(m.directDelayMs, 1000.0 * lead + 30.0, 0.5) << "told against the file's time line";
        EXPECT_GT(m.directCorrelation, 0.9);
        // Both loudspeakers play the sweep: twice its level reaches the microphone.
        EXPECT_NEAR(m.measuredDb[48], 20.0 * std::log10(2.0 * std::pow(10.0, -24.0 / 20.0) / std::sqrt(2.0)), 0.5);
    }

    // Silence, or noise alone, holds no sweep.
    std::vector<float> quiet(static_cast<size_t>(20 * rate));
    EXPECT_FALSE(sweepLeadSeconds(quiet.data(), static_cast<int64_t>(quiet.size()), rate, 1.0, 10.0, 10.0));
    uint32_t state = 7;
    for (auto& v : quiet)
    {
        state = state * 1664525u + 1013904223u;
        v = 0.01f * (static_cast<float>(state) / 2147483648.0f - 1.0f);
    }
    EXPECT_FALSE(sweepLeadSeconds(quiet.data(), static_cast<int64_t>(quiet.size()), rate, 1.0, 10.0, 10.0));
}

TEST(CaptureAnalysis, FitDecay)
{
    std::vector<double> t, level;
    for (int i = 0; i < 20; ++i)
    {
        t.push_back(0.05 * i);
        level.push_back(-100.0 * 0.05 * i); // -100 dB/s: 0.6 s
    }
    const auto fit = fitDecay(t, level, -5.0, -25.0);
    EXPECT_EQ(fit.points, 5); // -5, -10, -15, -20, -25
    EXPECT_NEAR(fit.decaySeconds, 0.6, 1e-9);
    EXPECT_NEAR(fit.rSquared, 1.0, 1e-12);
    EXPECT_NEAR(fit.spanDb, 20.0, 1e-9);

    const auto few = fitDecay(t, level, 0.0, -15.0);
    EXPECT_EQ(few.points, 4);
    EXPECT_GT(few.decaySeconds, 0.0);
    const auto three = fitDecay(t, level, 0.0, -10.0);
    EXPECT_EQ(three.points, 3);
    EXPECT_EQ(three.decaySeconds, 0.0);
    const std::vector<double> rising{-30.0, -20.0, -10.0, -5.0};
    const auto up = fitDecay({0.0, 0.1, 0.2, 0.3}, rising, 0.0, -40.0);
    EXPECT_EQ(up.points, 4);
    EXPECT_EQ(up.decaySeconds, 0.0);
    // A slow slope is clamped to 8 s.
    const auto slow = fitDecay({0.0, 1.0, 2.0, 3.0}, {-1.0, -2.0, -3.0, -4.0}, 0.0, -10.0);
    EXPECT_EQ(slow.decaySeconds, 8.0);
}
