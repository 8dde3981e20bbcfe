/*
 * Walks the sound cards through ALSA's control interface, collects the playback PCM devices each
 * one reports, and builds the names under which those devices are opened and shown.
 * playbackDevices does the hardware queries; the naming functions after it only combine strings. A
 * card or device that can't be queried is left out, so one bad card doesn't hide the others.
 */
#include "platform/audio/alsa/AlsaCards.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace lumentide::platform::audio::alsa
{
std::vector<PlaybackDevice> playbackDevices()
{
    std::vector<PlaybackDevice> result;
    int card = -1;
    // Both walks start from -1, which asks ALSA for the first index, and end when it hands back
    // -1. An error also ends the walk, keeping what was found so far.
    while (snd_card_next(&card) == 0 && card >= 0)
    {
        snd_ctl_t* ctl = nullptr;
        const std::string ctlName = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, ctlName.c_str(), 0) < 0)
            continue;
        snd_ctl_card_info_t* cardInfo = nullptr;
        snd_ctl_card_info_alloca(&cardInfo);
        if (snd_ctl_card_info(ctl, cardInfo) < 0)
        {
            snd_ctl_close(ctl);
            continue;
        }
        snd_pcm_info_t* pcmInfo = nullptr;
        snd_pcm_info_alloca(&pcmInfo);
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0)
        {
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
            // Fails for a device number that has no playback stream, such as a capture-only
            // device.
            if (snd_ctl_pcm_info(ctl, pcmInfo) < 0)
                continue;
            PlaybackDevice entry;
            entry.card = card;
            entry.cardId = snd_ctl_card_info_get_id(cardInfo);
            entry.cardName = snd_ctl_card_info_get_name(cardInfo);
            entry.longName = snd_ctl_card_info_get_longname(cardInfo);
            entry.pcmName = snd_pcm_info_get_name(pcmInfo);
            entry.device = device;
            result.push_back(std::move(entry));
        }
        snd_ctl_close(ctl);
    }
    return result;
}

std::string hwPcmName(const std::string& cardId, int device)
{
    return "hw:CARD=" + cardId + ",DEV=" + std::to_string(device);
}

std::string endpointFriendlyName(const PlaybackDevice& device) { return device.pcmName + " (" + device.cardName + ")"; }

std::string locationToken(const PlaybackDevice& device)
{
    // One word: the characters that split names into words become colons.
    auto id = device.cardId;
    std::replace_if(
        id.begin(), id.end(), [](char c) { return std::string("()[]{}_-.,/\\ ").find(c) != std::string::npos; }, ':');
    // Card id "DAC_1" with device 0 gives "hw:DAC:1:0".
    return "hw:" + id + ":" + std::to_string(device.device);
}

std::string endpointInterfaceName(const PlaybackDevice& device)
{
    const auto& base = device.longName.empty() ? device.cardName : device.longName;
    return base + " (" + locationToken(device) + ")";
}
} // namespace lumentide::platform::audio::alsa
