#pragma once

#include "playback/model/PlaybackTypes.h"

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// 20 log10 of a linear level, never below -120 dB; -120 for nothing at all.
double levelInDb(double linear);

// The level figures the panels print, from one meter snapshot.
struct MeterFigures
{
    double outputDb = -120.0;  // the RMS level
    double peakDb = -120.0;    // the peak level
    double headroomDb = 120.0; // how far the peak stays below full scale, never negative
    double crestDb = 0.0;      // as the analyzer measured it
    double airPercent = 0.0;   // air energy, 0..100
    double stagePercent = 0.0; // a blend of air and peak, 0..100

    static MeterFigures of(const MeterSnapshot& meters);

    // As the panels print them: "-20.0 dBFS", "6.0 dB", "14.0 dB", "25.0 %", "42.5 %".
    juce::String outputLevelText() const;
    juce::String headroomText() const;
    juce::String crestText() const;
    juce::String airText() const;
    juce::String stageText() const;
};

// A figure with exactly one decimal place ("-120.0", "96.0").
juce::String oneDecimal(double value);
// A level with one decimal and its unit ("-120.0 dBFS").
juce::String dbfsText(double levelDb);
} // namespace lumentide::ui
