#pragma once

#include "platform/audio/AudioSystem.h"

namespace lumentide::platform::audio::alsa
{
// A shared stream (a sound server, dmix) wakes the player and the server's client thread once a
// period: 50 ms periods, three to the buffer (the sound server's plugin takes no fewer), wake them
// 20 times a second with 100 ms still queued at each wake; what was queued before a pause, seek or
// mode change plays for at most 150 ms.
constexpr ReferenceTime sharedPeriod100ns = 500000;
constexpr unsigned sharedPeriodsPerBuffer = 3;

// Endpoints are the playback PCM devices of the sound cards ("alsa:hw:CARD=<id>,DEV=<n>") plus
// "alsa:default" when the default PCM opens. Exclusive mode opens the card's hw device with the
// exact format; shared mode opens a converting PCM ("default" for the default endpoint).
AudioSystem& alsaAudioSystem();

// Drops ALSA's cached configuration so the next open reads it again (tests change HOME).
void reloadConfiguration();
} // namespace lumentide::platform::audio::alsa
