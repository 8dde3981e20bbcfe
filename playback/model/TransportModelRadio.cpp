#include "playback/model/TransportModel.h"

#include "playback/model/RadioCandidateRanking.h"

#include <cmath>

namespace lumentide::ui
{
namespace
{
bool isStreamRate(double rate) { return rate >= 8000.0 && rate <= 384000.0; }

std::wstring wide(const juce::String& text) { return text.toWideCharPointer(); }

juce::String bestCodecLabel(const RankedRadioCandidate& entry)
{
    if (entry.probed && !entry.format.codec.empty())
        return juce::String(entry.format.codec.c_str()).toUpperCase();
    return entry.candidate.codec.toUpperCase();
}
} // namespace

bool TransportModel::playRadio(juce::String stationId, juce::String name, juce::String url, juce::String country,
                               juce::String codec, int bitrateKbps, std::vector<RadioPlaybackCandidate> candidates,
                               RadioQualityPolicy policy)
{
    // Only http and https streams: "httpfoo:" and other schemes never reach the host.
    if (!isRadioStreamUrl(url))
        return false;

    // A track still waiting on its share is not loaded when it answers.
    dropShareLoad();
    // A room playing a file ends its stream first: its worker reads the output closed below.
    if (leadsFollowers() && !radioMode && !radioSession.isRunning())
        pauseRoom(true);
    stopRadio();

    {
        const juce::ScopedLock transition(outputTransitionLock);
        dopEngine.stop();
        asioPcm.close();
        player.stop();
    }
    player.unloadSource();
    player.playing = false;
    failedTrackPath.clear();

    {
        const juce::ScopedLock lock(radioLock);
        radioStationId = stationId;
        radioStationName = name;
        radioUrl = url;
        radioCountry = country;
        radioCodec = codec;
        radioBitrateKbps = bitrateKbps;
        radioDecoderText = "Decoder probing...";
        radioFailure.clear();
        radioTitle = "LIVE - " + name;
        radioNowPlayingArtist.clear();
        radioNowPlayingTitle.clear();
    }

    radioMode = true;
    radioLockedRate = 0;
    title = name;
    sourceName = country.isEmpty() ? juce::String("World Radio") : country + " Radio";

    artwork = {};
    {
        const juce::ScopedLock lock(radioArtworkLock);
        radioArtwork = {};
    }
    lastCoverArtKey.clear();
    sendChangeMessage();

    std::vector<RadioPlaybackCandidate> list{{url, codec, bitrateKbps}};
    for (auto& candidate : candidates)
        if (isRadioStreamUrl(candidate.url) && candidate.url != url)
            list.push_back(std::move(candidate));
    auto ranked = rankRadioCandidates(std::move(list), policy);
    if (ranked.empty())
    {
        RankedRadioCandidate own;
        own.candidate = {url, codec, bitrateKbps};
        own.score = scoreRadioCandidate(own, policy);
        ranked.push_back(own);
    }

    player.beginLiveStream();
    radioLeadsRoom = leadsFollowers();

    const auto& best = ranked.front();
    const juce::String bestLabel = bestCodecLabel(best);
    {
        const juce::ScopedLock lock(radioLock);
        radioUrl = best.candidate.url;
        if (bestLabel.isNotEmpty())
            radioCodec = bestLabel;
        radioBitrateKbps = best.candidate.bitrateKbps > 0 ? best.candidate.bitrateKbps : bitrateKbps;
    }

    std::vector<std::wstring> alternateUrls, alternateCodecs;
    for (const auto& entry : ranked)
        if (entry.candidate.url != best.candidate.url)
        {
            alternateUrls.push_back(wide(entry.candidate.url));
            alternateCodecs.push_back(wide(bestCodecLabel(entry)));
        }
    const juce::String hint = bestLabel.isNotEmpty() ? bestLabel : best.candidate.codec;

    const bool started = radioSession.start(
        wide(best.candidate.url),
        [this](const float* left, const float* right, unsigned long long frames) -> unsigned long long
        { return player.pushLiveFrames(left, right, static_cast<size_t>(frames)); },
        [this](const std::wstring&) { sendChangeMessage(); },
        [this](const std::wstring& artist, const std::wstring& streamTitle) { onRadioMetadata(artist, streamTitle); },
        alternateUrls, alternateCodecs, wide(hint), [this](const std::wstring& text) { onRadioDecoder(text); },
        [this](const app::RadioStreamFormat& format) { return lockRadioFormat(format); });
    if (started)
    {
        sendChangeMessage();
        return true;
    }
    clearLiveInput();
    {
        const juce::ScopedLock transition(outputTransitionLock);
        asioPcm.close();
        player.stop();
    }
    radioMode = false;
    sendChangeMessage();
    return false;
}

void TransportModel::onRadioMetadata(const std::wstring& artist, const std::wstring& streamTitle)
{
    if (!radioMode)
        return; // a title reader outliving its ended chain
    const juce::String a = juce::String(artist.c_str()).trim();
    const juce::String t = juce::String(streamTitle.c_str()).trim();
    {
        const juce::ScopedLock lock(radioLock);
        radioNowPlayingArtist = a;
        radioNowPlayingTitle = t;
        if (t.isNotEmpty())
            radioTitle = a.isEmpty() ? t : a + " - " + t;
    }
    sendChangeMessage();
}

void TransportModel::onRadioDecoder(const std::wstring& text)
{
    const juce::String description(text.c_str());
    const juce::String label = radioCodecLabelFromDecoderText(description);
    {
        const juce::ScopedLock lock(radioLock);
        radioDecoderText = description;
        if (label.isNotEmpty())
            radioCodec = label;
    }
    sendChangeMessage();
}

unsigned TransportModel::lockRadioFormat(const app::RadioStreamFormat& format)
{
    const uint32_t rate = format.sampleRate;
    if (!radioMode || !isStreamRate(rate) || (format.channels != 1 && format.channels != 2))
        return 0;

    // A native output that followers joined since the station started leads them too: its room
    // stream cannot outlive the output reopened below.
    const juce::String driver = asioDriverName.get();
    const bool leading = leadsFollowers() && (radioLeadsRoom || driver.isNotEmpty());
    const juce::ScopedLock transition(outputTransitionLock);
    player.beginLiveStream();
    player.liveRate = rate;
    player.liveBits = format.bitsPerSample;
    player.liveChannels = format.channels;

    double outputRate = 0.0;
    if (driver.isNotEmpty())
    {
        if (!asioPcm.isOpen || std::lround(asioPcm.sampleRate.load()) != static_cast<long>(rate))
        {
            // A room stream's worker reads the engine: it stops before the engine closes.
            stopRoomWorker();
            asioPcm.close();
            juce::String error;
            if (!asioPcm.open(driver, rate, player, tubeEngine.get(), error))
            {
                sendChangeMessage();
                return 0;
            }
        }
        outputRate = asioPcm.sampleRate.load();
    }
    else if (leading)
    {
        // Followers present through native outputs only; the shared one is not opened for a room.
        // The refusal is kept as the station's failure, so the session's end does not replace it.
        const juce::String refusal = "Multiroom requires a native hardware output on every room.";
        {
            const juce::ScopedLock lock(radioLock);
            radioFailure = refusal;
        }
        statusMessage = refusal;
        sendChangeMessage();
        return 0;
    }
    else
    {
        // The endpoint may not play the stream's rate and run at another; it was opened for this
        // stream rate all the same, so a repeated report keeps it.
        const bool keep =
            player.running
            && (std::lround(player.outputRate.load()) == static_cast<long>(rate) || radioLockedRate == rate);
        if (!keep)
        {
            player.stop();
            std::wstring error;
            if (!player.start(tubeEngine.get(), error))
            {
                radioLockedRate = 0;
                sendChangeMessage();
                return 0;
            }
        }
        radioLockedRate = rate;
        outputRate = player.outputRate.load();
    }

    const long rounded = std::lround(outputRate);
    if (!isStreamRate(static_cast<double>(rounded)) || (leading && !startRoomRadioStream(rate, rounded)))
        return 0;
    {
        const juce::ScopedLock lock(radioLock);
        if (!format.codec.empty())
            radioCodec = juce::String(format.codec.c_str()).toUpperCase();
    }
    sendChangeMessage();
    return static_cast<unsigned>(rounded);
}

void TransportModel::stopRadio()
{
    if (!radioMode && !radioSession.isRunning())
        return;
    radioMode = false;
    // The session goes first: its format callback may be opening an output or starting the room
    // stream right now, and the End then names the stream it started.
    radioSession.stop();
    radioLeadsRoom = false;
    pauseRoom(true);
    clearLiveInput();
    {
        const juce::ScopedLock transition(outputTransitionLock);
        asioPcm.close();
        player.stop();
    }
    radioLockedRate = 0;
    {
        const juce::ScopedLock lock(radioLock);
        radioStatus = "Radio stopped";
        radioTitle = "LIVE RADIO";
        radioNowPlayingArtist.clear();
        radioNowPlayingTitle.clear();
        radioDecoderText.clear();
    }
    {
        const juce::ScopedLock lock(radioArtworkLock);
        radioArtwork = {};
    }
    lastCoverArtKey.clear();
    sendChangeMessage();
}

void TransportModel::endRadioAfterSession()
{
    // A newer session may have started since this was posted; it reports its own end.
    if (!radioMode || radioSession.isRunning())
        return;
    const bool played = player.liveWrite.load() > 0;
    juce::String reason, refusal;
    {
        const juce::ScopedLock lock(radioLock);
        reason = radioDecoderText.trim();
        refusal = radioFailure;
    }
    // The decoder's failure texts all begin "Sandbox "; its working labels "Sandboxed".
    if (refusal.isNotEmpty())
        reason = refusal;
    else if (played)
        reason = "Stream ended";
    else if (!reason.startsWith("Sandbox "))
        reason = "Station unavailable";
    stopRadio();
    {
        const juce::ScopedLock lock(radioLock);
        radioStatus = reason;
        radioTitle = reason;
        radioFailure = reason;
    }
    statusMessage = reason;
    sendChangeMessage();
}

juce::String TransportModel::getRadioFailure() const
{
    const juce::ScopedLock lock(radioLock);
    return radioFailure;
}

void TransportModel::setRadioArtwork(const juce::Image& image)
{
    {
        const juce::ScopedLock lock(radioArtworkLock);
        radioArtwork = image;
    }
    lastCoverArtKey.clear();
}

juce::String TransportModel::getRadioStreamUrl() const
{
    const juce::ScopedLock lock(radioLock);
    return radioUrl;
}
} // namespace lumentide::ui
