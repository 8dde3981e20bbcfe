#pragma once

#include "aura/panel/AuraWorkspace.h"

#include <vector>

namespace lumentide::ui
{
// How strongly a channel's first reflection shows: 0 without one, else by its level and the channel's confidence.
double reflectionStrength(const ChannelMeasurement& record);

// The room twin's early-reflection markers: left, right, and a shared one when both agree in time.
std::vector<AuraWorkspace::RoomTwinView::Marker> reflectionMarkers(const ChannelMeasurement& left,
                                                                   const ChannelMeasurement& right);

// The listener's horizontal place in the twin: a later right arrival moves it towards the left.
double twinListenerX(bool geometryResolved, double directPathDeltaMetres);
} // namespace lumentide::ui
