#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// Counts the rows of a microphone calibration text that hold a frequency within 10..50000 Hz and a
// level within 80 dB; comment lines start with '#', '*' or ';', fields are split by blanks, ',',
// ';' or tabs.
int countCalibrationRows(const juce::String& text);
} // namespace lumentide::ui
