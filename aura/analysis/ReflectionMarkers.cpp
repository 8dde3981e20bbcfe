/*
 * Turns each channel's first reflection into markers for the room twin. The reflection's level and
 * the channel's confidence give a strength, which decides whether a marker appears and how strong
 * it is, while the delay sets its height and the path length in its label.
 */
#include "aura/analysis/ReflectionMarkers.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
// Without the limits, 0 ms gives 0.3 and 55 ms gives 0.6; 11 ms lands at 0.36.
double markerY(double delayMs) { return std::clamp(delayMs / 55.0 * 0.3 + 0.3, 0.28, 0.62); }

// Milliseconds of extra travel as metres of path, two decimals.
juce::String pathMetres(double delayMs) { return juce::String(delayMs * 0.343, 2); }
} // namespace

double reflectionStrength(const ChannelMeasurement& r)
{
    if (r.firstReflectionDelayMs <= 0.0 || r.firstReflectionStrengthDb <= -60.0)
        return 0.0;
    // A level of -32 dB or less still counts 0.45 and -6 dB or more counts 1, before confidence
    // scales it. At -19 dB and confidence 0.8 the result is 0.725 x 0.8 = 0.58.
    return std::clamp((0.45 + 0.55 * std::clamp((r.firstReflectionStrengthDb + 32.0) / 26.0, 0.0, 1.0)) * r.confidence,
                      0.0, 1.0);
}

std::vector<AuraWorkspace::RoomTwinView::Marker> reflectionMarkers(const ChannelMeasurement& left,
                                                                   const ChannelMeasurement& right)
{
    using Marker = AuraWorkspace::RoomTwinView::Marker;
    std::vector<Marker> markers;
    const double sL = reflectionStrength(left), sR = reflectionStrength(right);
    const double dL = left.firstReflectionDelayMs, dR = right.firstReflectionDelayMs;
    if (sL > 0.05)
        markers.push_back({0.1f, static_cast<float>(markerY(dL)), 0.13f, 0.22f, static_cast<float>(sL),
                           "L EARLY REFLECTION  +" + pathMetres(dL) + " m PATH"});
    if (sR > 0.05)
        markers.push_back({0.9f, static_cast<float>(markerY(dR)), 0.13f, 0.22f, static_cast<float>(sR),
                           "R EARLY REFLECTION  +" + pathMetres(dR) + " m PATH"});
    // The shared marker needs more strength than the side markers, so it comes in addition to both
    // of them, never instead.
    if (sL > 0.12 && sR > 0.12 && std::abs(dL - dR) < 3.5)
        markers.push_back({0.5f, 0.12f, 0.46f, 0.1f, static_cast<float>((sL + sR) / 2.0),
                           "SHARED EARLY REFLECTION  +" + pathMetres((dL + dR) / 2.0) + " m PATH"});
    return markers;
}

double twinListenerX(bool geometryResolved, double directPathDeltaMetres)
{
    // The shift is at most 0.18, reached at 1.6 m; a right path 0.8 m longer gives 0.5 - 0.09 =
    // 0.41.
    return 0.5 + (geometryResolved ? std::clamp(directPathDeltaMetres / -1.6 * 0.18, -0.18, 0.18) : 0.0);
}
} // namespace lumentide::ui
