#pragma once

#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "tests/support/WaitUntil.h"
#include "playback/model/TransportModel.h"

#include <chrono>

namespace lumentide::test
{
// Plays the endpoint until the model's track has played past `seconds`. A streamed track is refilled
// by its decode worker after a load or a seek, which on a loaded machine takes more than a few periods.
inline bool playPast(platform::audio::virtualaudio::VirtualEndpoint& endpoint, const ui::TransportModel& model,
                     double seconds)
{
    if (!endpoint.waitUntilWaiting())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + loadedMachineLimit;
    while (model.positionSeconds() <= seconds && std::chrono::steady_clock::now() < deadline)
        if (!endpoint.signalPeriod())
            return false;
    return model.positionSeconds() > seconds;
}
} // namespace lumentide::test
