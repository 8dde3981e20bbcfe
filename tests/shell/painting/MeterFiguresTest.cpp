#include "shell/painting/MeterFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumentide::ui;

TEST(MeterFigures, OneDecimalWritesWhatTheFrameworksFormattingWrites)
{
    // Halves that round either way in binary, signs that vanish in the rounding, the floor, figures
    // far beyond what a meter shows, and values that are not numbers.
    const double cases[] = {0.0,
                            -0.0,
                            0.05,
                            0.15,
                            0.25,
                            0.35,
                            -0.04,
                            -0.05,
                            -0.25,
                            99.95,
                            -120.0,
                            120.0,
                            static_cast<double>(14.04f),
                            static_cast<double>(-23.75f),
                            1.0e6 + 0.05,
                            1.0e300,
                            -1.0e-300,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double value : cases)
        EXPECT_EQ(oneDecimal(value), juce::String(value, 1)) << value;
    // Levels as the meters give them: floats across the whole range a panel prints.
    for (float value = -130.0f; value < 130.0f; value += 0.0137f)
        ASSERT_EQ(oneDecimal(value), juce::String(static_cast<double>(value), 1)) << value;
}
