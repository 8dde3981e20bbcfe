#pragma once

// The device types AURA's capture managers offer. The framework supplies ALSA on Linux; tests put
// their own types in front of it.

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <vector>

namespace lumentide::platform::audio
{
using CaptureDeviceTypeFactory = std::function<std::unique_ptr<juce::AudioIODeviceType>()>;

// Gives the manager the registered types first, then the framework's own (message thread, before
// the manager is initialised).
void addCaptureDeviceTypes(juce::AudioDeviceManager& manager);

// The inputs of a scanned capture type that can hear a room. Of ALSA's entries only these: a card's
// capture device (not an ALSA loopback card's), and the sound server's own entries while a server
// runs whose default source is a microphone rather than the monitor of one of its outputs (a
// digital copy of what plays); ALSA's converting and forwarding plug-ins and a server that is not
// running record nothing. Of any type, inputs named as monitors ("Monitor of ...", "*.monitor")
// are left out. Message thread; asks the sound server for at most a second.
juce::StringArray microphoneInputNames(juce::AudioIODeviceType& type);

// Types every manager set up from now on lists first; `withFrameworkTypes` false leaves the
// framework's out. An empty list restores the plain framework types.
void setCaptureDeviceTypesForTesting(std::vector<CaptureDeviceTypeFactory> factories, bool withFrameworkTypes = true);
} // namespace lumentide::platform::audio
