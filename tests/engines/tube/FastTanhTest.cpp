/*
 * Compares the vectorised tanh forms with the library's scalar tanh, and the eight-lane forms with
 * the four-lane ones. Accuracy is measured by ulpDistance, which counts representable floats
 * between two results, while the eight-lane test demands identical bits. The sweeps keep the worst
 * distance and where it occurred, so a failure names the input to look at. Zeros, infinities and
 * not-a-number are checked separately, because a distance says little about them.
 */
#include "engines/tube/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using namespace lumentide::tube;

// Read as integers, floats of one sign lie in order and neighbours differ by 1: 1.0f is 0x3F800000
// and the next float 0x3F800001. Values of opposite sign come out very far apart, even 0.0f and
// -0.0f, so a lost sign cannot pass as a small error. The subtraction is done in 64 bits because
// it could overflow 32.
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
        // Each lane gets a different input, so mixed-up lanes would show. The last is scaled by
        // 2^-20, which turns 12 into about 1.1e-5 and so covers tiny arguments.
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
    // The sign bit is read directly because -0.0f compares equal to 0.0f.
    EXPECT_TRUE(std::signbit(lane(edges, 0)));
    EXPECT_EQ(lane(edges, 1), std::tanh(9.0f));
    EXPECT_EQ(lane(edges, 2), 1.0f);
    EXPECT_EQ(lane(edges, 3), -1e-30f);
}
// The rational form of the harmonic stage's solves: within 8 units in the last place, never beyond
// 1 in magnitude, signed zeros and not-a-number kept.
TEST(FastTanh, QuickFormWithinEightUnitsInTheLastPlace)
{
    int64_t worst = 0;
    float worstAt = 0.0f;
    for (float x = -12.0f; x < 12.0f; x += std::fabs(x) < 1.0f ? 1.3e-5f : 3.7e-4f)
    {
        const float values[4] = {x, -x, 0.5f * x, std::ldexp(x, -20)};
        const Float4 result = quickTanh4(float4(values[0], values[1], values[2], values[3]));
        for (int i = 0; i < 4; ++i)
        {
            // Checked apart from the distance, since a result just above 1 could still lie within
            // the allowed 8 units.
            ASSERT_LE(std::fabs(lane(result, i)), 1.0f) << values[i];
            const int64_t distance = ulpDistance(lane(result, i), std::tanh(values[i]));
            if (distance > worst)
            {
                worst = distance;
                worstAt = values[i];
            }
        }
    }
    EXPECT_LE(worst, 8) << "at " << worstAt;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Float4 specials = quickTanh4(float4(-0.0f, nan, inf, -inf));
    EXPECT_TRUE(std::signbit(lane(specials, 0)) && lane(specials, 0) == 0.0f);
    EXPECT_TRUE(std::isnan(lane(specials, 1)));
    // Infinity only has to come close to 1 here, whereas tanh4 must reach it exactly.
    EXPECT_NEAR(lane(specials, 2), 1.0f, 1e-6f);
    EXPECT_NEAR(lane(specials, 3), -1.0f, 1e-6f);
}

#if LUMENTIDE_TUBE_FLOAT8
// The eight-lane forms are the four-lane ones, bit for bit, so the harmonic stage's digests do not
// depend on which of them the processor runs.
TEST(FastTanh, EightLanesGiveTheFourLaneBits)
{
    struct Form
    {
        // The wide form overwrites its argument while the narrow one returns its result; the
        // lambdas capture nothing, so they convert to this pointer type.
        void (*wide)(Float8&);
        Float4 (*narrow)(Float4);
    };
    for (const Form form :
         {Form{[](Float8& x) { tanh8(x); }, tanh4}, Form{[](Float8& x) { quickTanh8(x); }, quickTanh4}})
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const float specials[] = {0.0f, -0.0f, nan, inf, -inf, 0.625f, -0.625f, 9.02f, -9.02f, 1e-30f, 3e38f, -1e-45f};
        std::vector<float> inputs(std::begin(specials), std::end(specials));
        for (float x = -12.0f; x < 12.0f; x += std::fabs(x) < 1.0f ? 1.1e-4f : 2.3e-3f)
            inputs.push_back(x);
        // Padding to a multiple of 8 lets each copy below take eight floats without reading past
        // the end.
        while (inputs.size() % 8 != 0)
            inputs.push_back(0.3f);
        for (size_t i = 0; i < inputs.size(); i += 8)
        {
            Float8 wide;
            std::memcpy(&wide, &inputs[i], sizeof wide);
            form.wide(wide);
            float got[8];
            std::memcpy(got, &wide, sizeof got);
            // Lane 2 of the second half is got[6] and comes from inputs[i + 6].
            for (size_t half = 0; half < 2; ++half)
            {
                const float* v = &inputs[i + 4 * half];
                const Float4 expected = form.narrow(float4(v[0], v[1], v[2], v[3]));
                for (int lane = 0; lane < 4; ++lane)
                {
                    // The qualified name is needed because the loop variable hides the function
                    // lane.
                    const float want = lumentide::tube::lane(expected, lane);
                    const float have = got[4 * half + static_cast<size_t>(lane)];
                    // Comparing bits tells 0.0f from -0.0f and lets equal not-a-number results
                    // match, which a float comparison would not.
                    uint32_t a = 0;
                    uint32_t b = 0;
                    std::memcpy(&a, &want, sizeof a);
                    std::memcpy(&b, &have, sizeof b);
                    ASSERT_EQ(a, b) << "at " << v[lane];
                }
            }
        }
    }
}
#endif
} // namespace
