#pragma once

#include "playback/catalogue/AudioDeviceModel.h"

#include <juce_core/juce_core.h>

namespace lumentide::platform::audio
{
class Device;
}

// The text rules behind the output catalogue: what kind of output a name describes, its route
// text, which ASIO drivers are virtual, and how well a driver fits an active endpoint. Pure
// functions without state; "contains" is a plain substring test on lower-cased text.
namespace lumentide::ui
{
// "HDMI Audio", "USB DAC", "Audio Interface", "Internal Audio", "USB Audio Device" or "Audio Output".
juce::String classifyOutputKind(const juce::String& name, const juce::String& detail);

// "HDMI / WASAPI", "USB / WASAPI" or "WASAPI endpoint" (endpoints only).
juce::String routeLabelFor(const juce::String& kind, const juce::String& name, const juce::String& detail);

// The significant lower-case tokens of a device text, in order, repeats kept.
juce::StringArray asioNameTokens(juce::String text);

// True for ASIO wrappers and mixers that do not belong to one piece of hardware.
bool isVirtualAsioDriver(const juce::String& text);

// How well a driver belongs to an endpoint; 6 or more is a match, a virtual driver never matches.
int scoreEndpointMatch(const AudioDeviceModel::OutputDevice& endpoint, const AudioDeviceModel::OutputDevice& driver);

// The endpoint's id text; empty for a null device or when the id cannot be read.
juce::String endpointIdOf(platform::audio::Device* device);

// The lowest score at which a driver is offered for an endpoint.
constexpr int minimumMatchScore = 6;
} // namespace lumentide::ui
