#pragma once

#include "playback/model/PlaybackTypes.h"

#include <cstdint>

namespace lumentide::ui
{
class TransportModel;

// What the signal-path panels read of the playing path at one paint: mode, levels, formats and the
// output engine's trouble counters.
struct SignalPathReadings
{
    int32_t mode = DIRECT;
    MeterSnapshot meters;
    uint32_t sourceRate = 0;
    uint16_t sourceBits = 0;
    bool dsdSource = false;
    double outputRate = 0.0;
    bool nativeDop = false;
    uint64_t xruns = 0, dspLate = 0;

    void readPath(const TransportModel& transport);

    bool operator==(const SignalPathReadings&) const = default;
};
} // namespace lumentide::ui
