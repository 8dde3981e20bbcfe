#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// The number formats the AURA views share. Pure; any thread.

// A number as a standard output stream prints a double: up to six significant digits, no trailing
// zeros (-30 as "-30", 73.45678 as "73.4568").
juce::String plainNumber(double value);
// Fixed notation with exactly the given number of decimals.
juce::String fixedNumber(double value, int decimals);
// A fraction as a percent with one decimal (0.875 as "87.5%").
juce::String percentText(double fraction);
// A fraction as a percent in the plain format (0.42 as "42%").
juce::String plainPercent(double fraction);
// One decimal from 1000 Hz up, plain below ("1250.0 Hz", "63.5 Hz").
juce::String frequencyText(double hz);
// Seconds with two decimals, or "--" when there is no time.
juce::String reverberationText(double seconds);
} // namespace lumentide::ui
