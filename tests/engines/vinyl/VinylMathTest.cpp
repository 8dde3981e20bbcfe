/*
 * Holds the VinylFastMath functions to the C library on dense grids that cross the edges of their
 * fast ranges, then checks that values outside give the library's own result. The measure differs
 * by function: an absolute error for tanh and the scalar sine, one ulp for exp, the correctly
 * rounded float for the array sin and pow, and a few float steps for the near forms. The array
 * forms overwrite their input, so the tests keep a copy of the arguments to compute the expected
 * values from.
 */
#include "engines/vinyl/VinylMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace lumentide;

TEST(VinylFastMath, TanhStaysWithinItsBoundOfTheLibraryAcrossAndBeyondItsRange)
{
    double worst = 0.0;
    for (int i = -40000; i <= 40000; ++i)
    {
        const double x = i * 1.0e-4; // -4..4, across the switch to the library at 2.5
        const double fast = VinylFastMath::tanh(x);
        worst = std::max(worst, std::abs(fast - std::tanh(x)));
        // Odd symmetry must hold to the last bit, not merely within the error bound.
        ASSERT_EQ(fast, -VinylFastMath::tanh(-x)) << x;
    }
    EXPECT_LT(worst, 6.0e-11);
    EXPECT_EQ(VinylFastMath::tanh(0.0), 0.0);
    // For so small an argument tanh(x) equals x in double precision; the value must come back
    // whole although its square underflows to 0.
    EXPECT_EQ(VinylFastMath::tanh(1.0e-300), 1.0e-300);
    EXPECT_EQ(VinylFastMath::tanh(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(VinylFastMath::tanh(-std::numeric_limits<double>::infinity()), -1.0);
    EXPECT_TRUE(std::isnan(VinylFastMath::tanh(std::numeric_limits<double>::quiet_NaN())));

    // Four lanes give each lane's value, with lanes beyond the range or not numbers among them.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first set stays within the range up to its edge at 2.5; the others put one lane beyond
    // it or make it NaN. The neighbours of such a lane must still match the scalar function
    // exactly.
    for (const VinylDouble4 x : {VinylDouble4{0.3, -1.2, 2.5, -0.01}, VinylDouble4{0.3, 3.0, -1.0, 0.5},
                                 VinylDouble4{-2.6, 0.1, 0.2, 0.3}, VinylDouble4{0.1, 0.2, nan, 0.3}})
    {
        const VinylDouble4 lanes = VinylFastMath::tanh(x);
        // NaN never compares equal, even to itself, so those lanes need a test of their own.
        for (int k = 0; k < 4; ++k)
            if (std::isnan(x[k]))
                EXPECT_TRUE(std::isnan(lanes[k]));
            else
                EXPECT_EQ(lanes[k], VinylFastMath::tanh(x[k])) << x[k];
    }
}

TEST(VinylFastMath, ExpIsWithinAnUlpOnItsSeriesRangeAndTheLibraryBeyond)
{
    for (int i = -2000; i <= 2000; ++i)
    {
        const double x = i * 1.0e-5; // -0.02..0.02, across the switch at 1/64
        const double exact = std::exp(x);
        // The allowed error is the gap between the library's result and the next double above it.
        // Results here lie between about 0.98 and 1.02, so stepping towards 2.0 goes upwards.
        EXPECT_LE(std::abs(VinylFastMath::exp(x) - exact), std::nextafter(exact, 2.0) - exact) << x;
    }
    // Outside the series range the result is the library's, so equality is required even for very
    // small and large results.
    for (double x : {-700.0, -1.0, 0.5, 3.0})
        EXPECT_EQ(VinylFastMath::exp(x), std::exp(x)) << x;
    EXPECT_TRUE(std::isnan(VinylFastMath::exp(std::numeric_limits<double>::quiet_NaN())));
}

TEST(VinylFastMath, SinesStayWithinTheirBoundsOfTheLibraryOnTheirRangeAndUseItBeyond)
{
    double worst = 0.0;
    for (int i = -64000; i <= 64000; ++i)
    {
        const double x = i * 1.0e-3 + 1.0e-7; // -64..64, across every fold
        // The error is absolute because near multiples of pi the sine itself is almost 0, and a
        // relative bound there would be far stricter.
        worst = std::max(worst, std::abs(VinylFastMath::sin(x) - std::sin(x)));
    }
    EXPECT_LT(worst, 3.0e-15);
    for (double x : {-1.0e6, 65.0, 1.0e30})
        EXPECT_EQ(VinylFastMath::sin(x), std::sin(x)) << x;
    EXPECT_TRUE(std::isnan(VinylFastMath::sin(std::numeric_limits<double>::quiet_NaN())));

    // Four at a time over floats: the correctly rounded sine, within one step of the library's float.
    std::vector<float> values, exact;
    for (int i = -6400; i < 6400; ++i)
        values.push_back(static_cast<float>(i) * 0.01f + 0.003f);
    // Despite its name this keeps the arguments: sin replaces values in place, and the loop below
    // needs the originals.
    exact = values;
    VinylFastMath::sin(values.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float x = exact[i];
        // The sine taken in double and then rounded once serves as the correctly rounded float.
        // The library's own float sine may differ from it by a step, hence the looser check that
        // follows.
        EXPECT_EQ(values[i], static_cast<float>(std::sin(static_cast<double>(x)))) << x;
        EXPECT_LE(std::abs(values[i] - std::sin(x)),
                  std::nextafter(std::abs(std::sin(x)), 2.0f) - std::abs(std::sin(x)))
            << x;
    }

    // A value beyond the range or not a number sends the call to the library.
    std::vector<float> mixed{0.5f, 100.0f, std::numeric_limits<float>::quiet_NaN(), -2.0f};
    VinylFastMath::sin(mixed.data(), mixed.size());
    // Even the entries within the range are compared with the library's float sine, because one
    // outlier switches the whole call.
    EXPECT_EQ(mixed[0], std::sin(0.5f));
    EXPECT_EQ(mixed[1], std::sin(100.0f));
    EXPECT_TRUE(std::isnan(mixed[2]));
    EXPECT_EQ(mixed[3], std::sin(-2.0f));
}

TEST(VinylFastMath, PowersAreTheCorrectlyRoundedFloatAndUseTheLibraryBeyondTheirRange)
{
    // Across the levels the speed modulator raises (0..1, with denormals and the top of the range).
    std::vector<float> values{0.0f, 1.0e-40f, 1.0e-7f, 0.25f, 1.0f, 7.5f};
    for (int i = 1; i < 4000; ++i)
        values.push_back(static_cast<float>(i) / 4000.0f);
    // Rounds the length up to a multiple of four and fills with 0.5: 4005 values become 4008.
    values.resize((values.size() + 3) / 4 * 4, 0.5f);
    auto fast = values;
    VinylFastMath::pow(fast.data(), fast.size(), 1.35f);
    for (size_t i = 0; i < values.size(); ++i)
    {
        // The exponent is 1.35f widened to double, the number pow really receives. Writing 1.35
        // here would raise to a slightly different power.
        const double exact = std::pow(static_cast<double>(values[i]), static_cast<double>(1.35f));
        EXPECT_EQ(fast[i], static_cast<float>(exact)) << values[i];
        const float library = std::pow(values[i], 1.35f);
        EXPECT_LE(std::abs(fast[i] - library), std::nextafter(library, 100.0f) - library) << values[i];
    }

    // A negative value, an infinity or not a number sends its four to the library.
    std::vector<float> mixed{0.5f, -0.25f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    VinylFastMath::pow(mixed.data(), mixed.size(), 1.35f);
    EXPECT_EQ(mixed[0], std::pow(0.5f, 1.35f));
    // A negative base with a fractional exponent has no real result, so the library gives NaN.
    EXPECT_TRUE(std::isnan(mixed[1]));
    EXPECT_EQ(mixed[2], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(mixed[3]));
}

// The forms for values that no feedback carries into the speed: a few steps of the float from the
// exact value, and the library beyond their range.
TEST(VinylFastMath, NearSinesAndPowersStayWithinAFewStepsOfTheFloat)
{
    // Expresses an error in float steps at the size of the exact value. Near 0.5 a step is about
    // 6e-8, so an error of 1.2e-7 counts as two; a correctly rounded result scores at most about
    // half.
    const auto steps = [](double value, double exact)
    {
        const auto rounded = static_cast<float>(exact);
        const double step = std::nextafter(std::abs(rounded), 2.0f) - std::abs(rounded);
        return std::abs(value - exact) / step;
    };
    std::vector<float> values;
    for (int i = -6400; i < 6400; ++i)
        values.push_back(static_cast<float>(i) * 0.01f + 0.003f);
    auto fast = values;
    // The double overload gets the same arguments, widened from the floats, so both overloads can
    // be judged against one exact value and one limit.
    std::vector<double> wide(values.begin(), values.end());
    VinylFastMath::nearSin(fast.data(), fast.size());
    VinylFastMath::nearSin(wide.data(), wide.size());
    double worst = 0.0;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const double exact = std::sin(static_cast<double>(values[i]));
        worst = std::max({worst, steps(fast[i], exact), steps(wide[i], exact)});
    }
    EXPECT_LE(worst, 2.0);

    std::vector<float> powers{0.0f, 1.0e-40f, 1.0e-30f, 1.0e-7f, 0.25f, 1.0f, 0.5f, 0.75f};
    for (int i = 1; i < 4000; ++i)
        powers.push_back(static_cast<float>(i) / 4000.0f);
    // Here the length is rounded up to a multiple of eight: 4007 values become 4008.
    powers.resize((powers.size() + 7) / 8 * 8, 0.5f);
    auto raised = powers;
    VinylFastMath::nearPow(raised.data(), raised.size(), 1.35f);
    for (size_t i = 0; i < powers.size(); ++i)
    {
        const double exact = std::pow(static_cast<double>(powers[i]), static_cast<double>(1.35f));
        // Near the bottom of the float range a step count says little, so such a result only has
        // to be tiny: 1e-30 raised to 1.35 is about 3e-41. Elsewhere the allowance grows with the
        // logarithm, from 3 steps at 1 to about 25 at 1e-7.
        if (exact < 1.0e-37)
            EXPECT_LE(raised[i], 1.0e-37f) << powers[i];
        else
            // The rounding of exponent ln x, scaled up by the exponential.
            EXPECT_LE(steps(raised[i], exact), 3.0 + std::abs(1.35 * std::log(powers[i]))) << powers[i];
    }

    std::vector<float> beyond{0.5f, 100.0f, -2.0f, 0.25f};
    auto library = beyond;
    VinylFastMath::nearSin(beyond.data(), beyond.size());
    // The single 100 is beyond the range, yet all four results must equal the library's float
    // sine.
    for (size_t i = 0; i < beyond.size(); ++i)
        EXPECT_EQ(beyond[i], std::sin(library[i])) << library[i];
    std::vector<float> outside{0.5f, -0.25f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 0.5f, 0.5f};
    VinylFastMath::nearPow(outside.data(), outside.size(), 1.35f);
    EXPECT_EQ(outside[0], std::pow(0.5f, 1.35f));
    EXPECT_TRUE(std::isnan(outside[1]));
    EXPECT_EQ(outside[2], std::pow(2.0f, 1.35f));
    EXPECT_TRUE(std::isnan(outside[3]));
}
