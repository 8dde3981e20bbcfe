#include "shell/painting/MeterFigures.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lumentide::ui
{
double levelInDb(double linear)
{
    if (!(linear > 0.0))
        return -120.0;
    return std::max(-120.0, 20.0 * std::log10(linear));
}

MeterFigures MeterFigures::of(const MeterSnapshot& meters)
{
    MeterFigures f;
    f.outputDb = levelInDb(meters.rms);
    f.peakDb = levelInDb(meters.peak);
    f.headroomDb = std::max(0.0, -f.peakDb);
    f.crestDb = meters.crestDb;
    f.airPercent = std::clamp(100.0 * meters.airEnergy, 0.0, 100.0);
    f.stagePercent = std::clamp(30.0 * meters.airEnergy + 70.0 * meters.peak, 0.0, 100.0);
    return f;
}

juce::String MeterFigures::outputLevelText() const { return dbfsText(outputDb); }
juce::String MeterFigures::headroomText() const { return oneDecimal(headroomDb) + " dB"; }
juce::String MeterFigures::crestText() const { return oneDecimal(crestDb) + " dB"; }
juce::String MeterFigures::airText() const { return oneDecimal(airPercent) + " %"; }
juce::String MeterFigures::stageText() const { return oneDecimal(stagePercent) + " %"; }

juce::String oneDecimal(double value)
{
    // The same text as juce::String(value, 1), which goes through an ostream and costs several times
    // more; the panels print a handful of these at every tick. The framework cuts what does not fit
    // its 48 characters, so a figure that long is left to it.
    char text[48];
    const auto [end, error] = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 1);
    if (error != std::errc())
        return juce::String(value, 1);
    return juce::String(text, static_cast<size_t>(end - text));
}

juce::String dbfsText(double levelDb) { return oneDecimal(levelDb) + " dBFS"; }
} // namespace lumentide::ui
