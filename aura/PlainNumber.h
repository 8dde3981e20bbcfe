#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// A number as a standard output stream prints a double: up to six significant digits, no trailing
// zeros (-30 as "-30", 73.45678 as "73.4568").
juce::String plainNumber(double value);
} // namespace lumentide::ui
