#include "engines/vinyl/VinylMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace lumentide;

TEST(VinylFastMath, TanhStaysWithinItsBoundOfTheLibraryAcrossAndBeyondItsRange)
{
    double worst = 0.0;
    for (int i = -40000; i <= 40000; ++i)
    {
        const double x = i * 1.0e-4; // -4..4, across the switch to the library at 2.5
        const double fast = VinylFastMath::tanh(x);
        worst = std::max(worst, std::abs(fast - std::tanh(x)));
        ASSERT_EQ(fast, -VinylFastMath::tanh(-x)) << x;
    }
    EXPECT_LT(worst, 6.0e-11);
    EXPECT_EQ(VinylFastMath::tanh(0.0), 0.0);
    EXPECT_EQ(VinylFastMath::tanh(1.0e-300), 1.0e-300);
    EXPECT_EQ(VinylFastMath::tanh(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(VinylFastMath::tanh(-std::numeric_limits<double>::infinity()), -1.0);
    EXPECT_TRUE(std::isnan(VinylFastMath::tanh(std::numeric_limits<double>::quiet_NaN())));
}

TEST(VinylFastMath, ExpIsWithinAnUlpOnItsSeriesRangeAndTheLibraryBeyond)
{
    for (int i = -2000; i <= 2000; ++i)
    {
        const double x = i * 1.0e-5; // -0.02..0.02, across the switch at 1/64
        const double exact = std::exp(x);
        EXPECT_LE(std::abs(VinylFastMath::exp(x) - exact), std::nextafter(exact, 2.0) - exact) << x;
    }
    for (double x : {-700.0, -1.0, 0.5, 3.0})
        EXPECT_EQ(VinylFastMath::exp(x), std::exp(x)) << x;
    EXPECT_TRUE(std::isnan(VinylFastMath::exp(std::numeric_limits<double>::quiet_NaN())));
}
