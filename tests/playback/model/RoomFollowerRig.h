#pragma once

#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/TransportModel.h"

#include <memory>

namespace lumentide::test
{
// A room follower's outputs: a default shared-mode endpoint and a virtual ASIO driver with halves
// of 1024 frames, in a registry cleared first.
inline std::shared_ptr<platform::asio::virtualasio::VirtualAsioDevice>
installFollowerOutputs(platform::audio::virtualaudio::ScopedVirtualAudio& audio)
{
    namespace va = platform::audio::virtualaudio;
    platform::registry::store().clear();
    va::EndpointConfig config;
    config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
    audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
    platform::asio::virtualasio::DriverConfig driver;
    driver.preferredSize = 1024;
    return platform::asio::virtualasio::VirtualAsioDevice::install(driver);
}

// A model that follows a leader in DIRECT on that driver, its timer stopped so the test ticks it.
inline std::unique_ptr<ui::TransportModel> makeFollowerModel()
{
    auto model = std::make_unique<ui::TransportModel>();
    model->stopTimer();
    model->linkNode.joined = 1; // the handlers run while following
    model->player.setMode(DIRECT);
    model->selectOutputDevice("asio:Virtual ASIO");
    return model;
}
} // namespace lumentide::test
