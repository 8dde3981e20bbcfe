#pragma once

#include <string>
#include <vector>

namespace lumentide::platform::audio::alsa
{
// One playback PCM device of a sound card, with the names the card gives it.
struct PlaybackDevice
{
    int card = -1;
    std::string cardId;   // e.g. "PCH", "DAC_1": unique among the cards present
    std::string cardName; // e.g. "HDA Intel PCH"
    std::string longName; // e.g. "HDA Intel PCH at 0xf7f10000 irq 33"
    std::string pcmName;  // e.g. "ALC892 Analog"
    int device = 0;
};

// Every playback PCM device of every card, in card and device order.
std::vector<PlaybackDevice> playbackDevices();

// "hw:CARD=<id>,DEV=<n>": the device itself, no conversion plugin.
std::string hwPcmName(const std::string& cardId, int device);

// The endpoint's names: "<pcm name> (<card name>)", and the card's long name followed by a
// location token of its own ("(hw:<card id>:<device>)"), which tells apart two devices whose cards
// are named alike (two identical DACs, a card's HDMI outputs).
std::string endpointFriendlyName(const PlaybackDevice& device);
std::string endpointInterfaceName(const PlaybackDevice& device);
std::string locationToken(const PlaybackDevice& device);
} // namespace lumentide::platform::audio::alsa
