#pragma once

#include "aura/ChannelMeasurement.h"

#include <vector>

namespace lumentide::ui
{
// The correction curve at any frequency: the end values outside the measured range, linear in the
// logarithm of the frequency between points; 0 without a curve. Pure; any thread.
double correctionAt(const ChannelMeasurement& channel, double frequency);

// The FIR's magnitude response in dB at a frequency, floored at -160; 0 without taps or at a rate
// of 1000 Hz or less. Pure; any thread.
double firResponseDb(const std::vector<float>& taps, double frequency, double sampleRate);
} // namespace lumentide::ui
