#pragma once

#include "platform/asio/AsioCom.h"
#include "platform/audio/alsa/AlsaCards.h"

namespace lumentide::platform::asio::alsa
{
// What a card's playback device is registered as: a key name that stays the same across scans
// ("ALSA hw:CARD=<id>,DEV=<n>"), a Description made of the card's names (those of its endpoint,
// location token included, so the catalogue matches the driver to that endpoint), and a class id
// derived from the key name.
juce::String asioKeyName(const audio::alsa::PlaybackDevice& device);
juce::String asioDescription(const audio::alsa::PlaybackDevice& device);
CLSID asioClassId(const juce::String& keyName);

// Brings "SOFTWARE\ASIO" of the machine root up to date with the playback devices present: a
// driver and factory per device, those of devices gone removed. Thread-safe.
void refreshAlsaAsioDrivers(const std::vector<audio::alsa::PlaybackDevice>& devices);
} // namespace lumentide::platform::asio::alsa
