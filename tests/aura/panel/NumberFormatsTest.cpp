/*
 * Checks the exact text that readings are formatted to, and the decibel values read from a
 * correction curve and from FIR taps. The functions are called directly with literal input, so the
 * tests share no state and can run in any order. Text is compared exactly, while decibels that may
 * round get a tolerance.
 */
#include "aura/analysis/CorrectionDesign.h"
#include "aura/panel/PlainNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace lumentide::ui;

TEST(NumberFormats, EachFormatWritesTheAgreedText)
{
    struct Case
    {
        std::function<juce::String(double)> format;
        double value;
        const char* text;
    };
    // Trailing zeros go in plainNumber but stay in fixedNumber. 12.345678 keeps six significant
    // digits, and 2.5 without decimals is a tie that goes to the even 2.
    const Case cases[] = {
        {plainNumber, 87.5, "87.5"},
        {plainNumber, 80.0, "80"},
        {plainNumber, 12.345678, "12.3457"},
        {plainNumber, -30.0, "-30"},
        {[](double v) { return fixedNumber(v, 1); }, -3.0, "-3.0"},
        {[](double v) { return fixedNumber(v, 2); }, 0.456, "0.46"},
        {[](double v) { return fixedNumber(v, 0); }, 2.5, "2"},
        {frequencyText, 1000.0, "1000.0 Hz"},
        {frequencyText, 999.5, "999.5 Hz"},
        {frequencyText, 1250.0, "1250.0 Hz"},
        {frequencyText, 63.5, "63.5 Hz"},
        {reverberationText, 0.0, "--"},
        {reverberationText, -0.2, "--"},
        {reverberationText, 0.456, "0.46 s"},
        {percentText, 0.875, "87.5%"},
        {percentText, 0.0, "0.0%"},
        {plainPercent, 0.42, "42%"},
        {plainPercent, 2.0 / 3.0, "66.6667%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.format(c.value), c.text) << c.value;
}

TEST(NumberFormats, HugeAndNonFiniteValuesStayWithinTheBuffer)
{
    // 1e300 has 301 digits before the point; the point and one decimal make 303.
    EXPECT_EQ(fixedNumber(1e300, 1).length(), 303);
    EXPECT_EQ(fixedNumber(1.0, 99), fixedNumber(1.0, 20));
    EXPECT_EQ(plainNumber(INFINITY), "inf");
}

TEST(CorrectionReadings, CurveIsReadLogarithmicallyAndHeldAtItsEnds)
{
    ChannelMeasurement channel;
    // A channel without points reads as no correction.
    EXPECT_EQ(correctionAt(channel, 100.0), 0.0);
    channel.frequency = {50.0, 100.0, 200.0};
    channel.correctionDb = {-2.0, -6.0, 0.0};
    EXPECT_DOUBLE_EQ(correctionAt(channel, 20.0), -2.0);
    EXPECT_DOUBLE_EQ(correctionAt(channel, 50.0), -2.0);
    EXPECT_DOUBLE_EQ(correctionAt(channel, 100.0), -6.0);
    EXPECT_DOUBLE_EQ(correctionAt(channel, 5000.0), 0.0);
    // The geometric mean, about 141.4 Hz, lies halfway between 100 and 200 Hz on a log axis, hence
    // halfway from -6 to 0 dB; a linear reading would give about -3.5.
    EXPECT_NEAR(correctionAt(channel, std::sqrt(100.0 * 200.0)), -3.0, 1e-9);
}

TEST(CorrectionReadings, FirResponseOfKnownFilters)
{
    EXPECT_EQ(firResponseDb({}, 100.0, 48000.0), 0.0);
    EXPECT_EQ(firResponseDb({1.0f}, 100.0, 1000.0), 0.0);
    // A unit impulse is flat; a half-gain impulse is -6 dB everywhere.
    std::vector<float> impulse(4096, 0.0f);
    // Moving an impulse changes the phase, not the magnitude.
    impulse[2047] = 1.0f;
    EXPECT_NEAR(firResponseDb(impulse, 1234.0, 48000.0), 0.0, 1e-9);
    impulse[2047] = 0.5f;
    EXPECT_NEAR(firResponseDb(impulse, 17000.0, 48000.0), 20.0 * std::log10(0.5), 1e-9);
    // Two equal taps cancel at half the rate (and above it, clamped there).
    EXPECT_EQ(firResponseDb({0.5f, 0.5f}, 30000.0, 48000.0), -160.0);
    EXPECT_NEAR(firResponseDb({0.5f, 0.5f}, 0.0, 48000.0), 0.0, 1e-9);
}
