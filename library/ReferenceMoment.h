#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// One saved listening moment of an album.
struct ReferenceMoment
{
    juce::String track; // full path of the track file
    double seconds = 0.0;
    juce::String roles; // role keywords joined with "+", empty when none
    juce::String note;
};

// MM:SS of a moment: whole seconds rounded half to even, negative as 0, minutes at least two digits.
juce::String formatMomentTime(double seconds);
} // namespace lumentide::ui
