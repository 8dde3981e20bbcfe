/*
 * Formats numbers for display through snprintf, with the unit helpers built on plainNumber and
 * fixedNumber so that the views round alike.
 */
#include "aura/panel/PlainNumber.h"

#include <algorithm>
#include <cstdio>

namespace lumentide::ui
{
juce::String plainNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return juce::String(text);
}

juce::String fixedNumber(double value, int decimals)
{
    // Large enough for the longest double: 309 digits, a sign, a point and 20 decimals.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 20), value);
    return juce::String(text);
}

juce::String percentText(double fraction) { return fixedNumber(100.0 * fraction, 1) + "%"; }

juce::String plainPercent(double fraction) { return plainNumber(100.0 * fraction) + "%"; }

juce::String frequencyText(double hz) { return (hz >= 1000.0 ? fixedNumber(hz, 1) : plainNumber(hz)) + " Hz"; }

juce::String reverberationText(double seconds) { return seconds > 0.0 ? fixedNumber(seconds, 2) + " s" : "--"; }
} // namespace lumentide::ui
