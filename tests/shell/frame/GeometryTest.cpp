/*
 * Checks two sizing functions against worked numbers: the first window's size, a share of the user
 * area held between 900 x 600 and 1680 x 980, and the transform that fits the 1680 x 980 design
 * into a window.
 */
#include "shell/frame/ShellGeometry.h"

#include <gtest/gtest.h>

using namespace lumentide::ui;

TEST(ShellGeometry, FirstWindowSizeFollowsTheUserArea)
{
    // Width is 92 % and height 90 % of the area, rounded: 1280 x 680 gives 1177.6, so 1178, and
    // 612.
    const struct
    {
        int userWidth, userHeight, width, height;
    } cases[] = {
        {1920, 1040, 1680, 936},                        // width clamped to the design
        {1280, 680, 1178, 612},  {1024, 600, 942, 600}, // height raised to 600 although 90 % is 540
        {800, 500, 900, 600},                           // both raised to the minimum
        {3840, 2160, 1680, 980},                        // both clamped to the design
    };
    for (const auto& c : cases)
    {
        const juce::Rectangle<int> area(0, 0, c.userWidth, c.userHeight);
        EXPECT_EQ(firstWindowSize(&area), juce::Point<int>(c.width, c.height)) << c.userWidth << "x" << c.userHeight;
    }
    // Without a known user area the full design size is used.
    EXPECT_EQ(firstWindowSize(nullptr), juce::Point<int>(1680, 980));
}

TEST(ShellGeometry, DesignIsScaledUniformlyAndCentredBetweenEqualBars)
{
    // The smaller ratio wins: 1680 x 588 gives 588 / 980 = 0.6, the design becomes 1008 wide, and
    // (1680 - 1008) / 2 = 336 is left on either side.
    const struct
    {
        int w, h;
        float scale, barX, barY;
    } cases[] = {
        {1680, 588, 0.6f, 336.0f, 0.0f},
        {2800, 980, 1.0f, 560.0f, 0.0f},
        {1680, 980, 1.0f, 0.0f, 0.0f},
        {1200, 900, 1200.0f / 1680.0f, 0.0f, (900.0f - 980.0f * 1200.0f / 1680.0f) / 2.0f},
        {1, 1, 0.01f, (1.0f - 16.8f) / 2.0f, (1.0f - 9.8f) / 2.0f}, // never below 0.01
    };
    for (const auto& c : cases)
    {
        const auto t = designTransformFor(c.w, c.h);
        EXPECT_FLOAT_EQ(t.mat00, c.scale) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(t.mat11, c.scale);
        EXPECT_FLOAT_EQ(t.mat01, 0.0f);
        EXPECT_FLOAT_EQ(t.mat10, 0.0f);
        // At 1 x 1 the design is larger than the window, so the offsets are negative: -7.9 and
        // -4.4.
        EXPECT_NEAR(t.mat02, c.barX, 1.0e-3f);
        EXPECT_NEAR(t.mat12, c.barY, 1.0e-3f);
    }
}
