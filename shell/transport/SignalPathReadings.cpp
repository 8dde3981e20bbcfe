/*
 * Overwrites all nine fields from the transport model in one pass, so a panel can keep the last
 * set, compare it with a new one by == and paint from it.
 */
#include "shell/transport/SignalPathReadings.h"

#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
void SignalPathReadings::readPath(const TransportModel& transport)
{
    mode = transport.playbackMode();
    meters = transport.meterSnapshot();
    sourceRate = transport.sourceSampleRate();
    sourceBits = transport.sourceBitsPerSample();
    dsdSource = transport.isDsdSource();
    outputRate = transport.outputSampleRate();
    nativeDop = transport.isNativeDopActive();
    xruns = transport.xrunCount();
    dspLate = transport.dspLateCount();
}
} // namespace lumentide::ui
