#pragma once

#include "platform/audio/AudioSystem.h"

namespace lumentide::platform::audio::alsa
{
// Endpoints are the playback PCM devices of the sound cards ("alsa:hw:CARD=<id>,DEV=<n>") plus
// "alsa:default" when the default PCM opens. Exclusive mode opens the card's hw device with the
// exact format; shared mode opens a converting PCM ("default" for the default endpoint).
AudioSystem& alsaAudioSystem();

// Drops ALSA's cached configuration so the next open reads it again (tests change HOME).
void reloadConfiguration();
} // namespace lumentide::platform::audio::alsa
