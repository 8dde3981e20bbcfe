#pragma once

#include <array>
#include <vector>

namespace lumentide::ui
{
// One channel's measurement record, as the capture analysis fills it and the profiles store it.
struct ChannelMeasurement
{
    std::vector<double> frequency;    // analysis frequencies, Hz
    std::vector<double> measuredDb;   // measured response per frequency
    std::vector<double> correctionDb; // correction curve per frequency
    double confidence = 0.0;
    double peak = 0.0;
    double noiseRms = 0.0;
    double signalRms = 0.0;
    double snrDb = 0.0;
    double directDelayMs = 0.0;
    double directCorrelation = 0.0;
    double firstReflectionDelayMs = 0.0;
    double firstReflectionStrengthDb = -120.0;
    int reflectionCount = 0;
    std::array<double, 7> bandHz{63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0};
    std::array<double, 7> rt60Sec{};
    std::array<double, 7> edtSec{};
    std::array<double, 7> t20Sec{};
    std::array<double, 7> t30Sec{};
    std::array<double, 7> decayConfidence{};
};
} // namespace lumentide::ui
