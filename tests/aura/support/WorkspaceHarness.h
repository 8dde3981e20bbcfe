#pragma once

#include "aura/panel/AuraWorkspace.h"
#include "platform/audio/CaptureDeviceTypes.h"
#include "platform/audio/virtual/VirtualCaptureDeviceType.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/TransportModel.h"
#include "tests/aura/support/SyntheticRoom.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <vector>

namespace lumentide::test
{
namespace va = platform::audio::virtualaudio;

// Registers capture device types for the scope (and only those).
class ScopedCaptureTypes
{
public:
    explicit ScopedCaptureTypes(std::vector<va::CaptureDeviceConfig> configs);
    ~ScopedCaptureTypes();
};

// How long a whole microphone validation or room measurement may take: its sweeps are paced by the
// audio delivered, so a loaded machine stretches it well past its own length.
constexpr int measurementLimitMs = 5 * 60 * 1000;

// A player on a virtual output. Above speed 1 the virtual microphones run `speed` times faster than
// real time while the loudspeakers sound, and the time AURA reads is the audio they have delivered.
class WorkspaceHarness
{
public:
    explicit WorkspaceHarness(double speed = 1.0);
    ~WorkspaceHarness();

    // A virtual room microphone on the player's output, registered before the panel is built.
    va::CaptureDeviceConfig roomMicrophone(const RoomDesign& design) const;
    void buildWorkspace(std::vector<va::CaptureDeviceConfig> types);
    // The panel with one device type that lists no input.
    void buildWorkspaceWithoutMicrophones();

    // A stereo 16-bit WAV of a 440 Hz tone in the home folder.
    juce::File toneFile(const juce::String& name, double seconds) const;
    // A stereo 16-bit WAV of white noise (a fixed sequence, different in the two channels).
    juce::File noiseFile(const juce::String& name, int rate, double seconds) const;

    ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<va::VirtualEndpoint> endpoint;
    std::unique_ptr<ui::TransportModel> model;
    std::unique_ptr<ScopedCaptureTypes> types;
    std::unique_ptr<ui::AuraWorkspace> workspace;
    const double speed;

private:
    juce::File musicFile(const juce::String& name, int rate, const std::vector<int32_t>& values) const;
};
} // namespace lumentide::test
