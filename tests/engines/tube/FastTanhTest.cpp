#include "engines/tube/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using namespace lumentide::tube;

int64_t ulpDistance(float a, float b)
{
    int32_t x = 0;
    int32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return std::llabs(static_cast<int64_t>(x) - static_cast<int64_t>(y));
}

TEST(FastTanh, WithinTwoUnitsInTheLastPlaceOfTheLibraryTanh)
{
    int64_t worst = 0;
    float worstAt = 0.0f;
    // Dense around the polynomial's edge at 0.625 and the clamp at 9, coarse elsewhere.
    for (float x = -12.0f; x < 12.0f;
         x += std::fabs(x) < 1.0f || std::fabs(std::fabs(x) - 9.0f) < 0.1f ? 1.3e-5f : 3.7e-4f)
    {
        const float values[4] = {x, -x, 0.5f * x, std::ldexp(x, -20)};
        const Float4 result = tanh4(float4(values[0], values[1], values[2], values[3]));
        for (int i = 0; i < 4; ++i)
        {
            const int64_t distance = ulpDistance(lane(result, i), std::tanh(values[i]));
            if (distance > worst)
            {
                worst = distance;
                worstAt = values[i];
            }
        }
    }
    EXPECT_LE(worst, 2) << "at " << worstAt;
}

TEST(FastTanh, SpecialValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Float4 result = tanh4(float4(0.0f, nan, inf, -inf));
    EXPECT_EQ(lane(result, 0), 0.0f);
    EXPECT_TRUE(std::isnan(lane(result, 1))) << "a broken state stays broken, as with the scalar tanh";
    EXPECT_EQ(lane(result, 2), 1.0f);
    EXPECT_EQ(lane(result, 3), -1.0f);
    const Float4 edges = tanh4(float4(-0.0f, 9.0f, 30.0f, -1e-30f));
    EXPECT_TRUE(std::signbit(lane(edges, 0)));
    EXPECT_EQ(lane(edges, 1), std::tanh(9.0f));
    EXPECT_EQ(lane(edges, 2), 1.0f);
    EXPECT_EQ(lane(edges, 3), -1e-30f);
}
} // namespace
