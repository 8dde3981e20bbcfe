// The volume watcher's reading of the output's volume and mute, as the ASIO output reads them 40 times
// a second, from the run command's sound server: the endpoint volume (its mixer kept open) against the
// plain form that opens, loads and closes the mixer for each value, in turn and on processor time.
#include "platform/audio/AudioSystem.h"
#include "platform/audio/alsa/AlsaAudioSystem.h"
#include "tests/shell/support/SilentSoundServer.h"

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace
{
namespace audio = lumentide::platform::audio;

double processorSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// One value of Master on the default mixer, the mixer opened and closed around it.
long plainReading(bool muteSwitch)
{
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0)
        return -1;
    long value = -1;
    if (snd_mixer_attach(mixer, "default") >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0
        && snd_mixer_load(mixer) >= 0)
    {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_name(id, "Master");
        if (auto* element = snd_mixer_find_selem(mixer, id))
        {
            int on = 1;
            if (muteSwitch)
                snd_mixer_selem_get_playback_switch(element, SND_MIXER_SCHN_FRONT_LEFT, &on);
            else
                snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &value);
            value = muteSwitch ? on : value;
        }
    }
    snd_mixer_close(mixer);
    return value;
}

void endpointVolumeReadings(benchmark::State& state)
{
    if (!lumentide::test::SilentSoundServer::available())
    {
        state.SkipWithError("pulseaudio is not installed");
        return;
    }
    lumentide::test::SilentSoundServer server;
    if (!server.isRunning())
    {
        state.SkipWithError(server.failure().c_str());
        return;
    }
    for (const auto& [name, value] : server.environment())
        ::setenv(name.c_str(), value.c_str(), 1);
    audio::alsa::reloadConfiguration();
    std::unique_ptr<audio::DeviceEnumerator> enumerator;
    std::unique_ptr<audio::Device> device;
    std::unique_ptr<audio::EndpointVolume> volume;
    if (!audio::succeeded(audio::createDeviceEnumerator(enumerator))
        || !audio::succeeded(enumerator->getDefaultAudioEndpoint(audio::Role::console, device))
        || !audio::succeeded(device->activateEndpointVolume(volume)))
    {
        state.SkipWithError("no endpoint volume on the sound server");
        return;
    }
    double kept = 0.0, plain = 0.0;
    for (auto _ : state)
    {
        float level = 0.0f;
        bool muted = false;
        const double first = processorSeconds();
        double start = first;
        const bool read =
            volume->getMasterVolumeLevelScalar(&level) == audio::S_OK && volume->getMute(&muted) == audio::S_OK;
        kept += processorSeconds() - start;
        start = processorSeconds();
        const long plainLevel = plainReading(false), plainMute = plainReading(true);
        plain += processorSeconds() - start;
        if (!read || plainLevel < 0 || plainMute < 0)
        {
            state.SkipWithError("a reading failed");
            break;
        }
        state.SetIterationTime(processorSeconds() - first);
    }
    const double readings = static_cast<double>(state.iterations());
    // Percent of one core for the watcher's 40 readings of both values a second.
    state.counters["kept_open_pct_at_40_per_s"] = 100.0 * 40.0 * kept / readings;
    state.counters["plain_pct_at_40_per_s"] = 100.0 * 40.0 * plain / readings;
    state.counters["plain_over_kept_open"] = kept > 0.0 ? plain / kept : 0.0;
    volume.reset();
    for (const auto& [name, value] : server.environment())
        ::unsetenv(name.c_str());
}
BENCHMARK(endpointVolumeReadings)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
} // namespace
