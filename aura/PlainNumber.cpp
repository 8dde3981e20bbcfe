/*
 * Formats a double through "%g", whose longest text fits the 64 bytes.
 */
#include "aura/PlainNumber.h"

#include <cstdio>

namespace lumentide::ui
{
juce::String plainNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return juce::String(text);
}
} // namespace lumentide::ui
