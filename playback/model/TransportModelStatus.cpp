/*
 * Answers read-only questions about the queue, the engine in use, its buffer size and its error
 * counters. The counters come from the ASIO PCM output while it is open and from the player
 * otherwise, so a value may jump when the output changes.
 */
#include "playback/model/TransportModel.h"

#include "platform/files/Paths.h"

namespace lumentide::ui
{
juce::String TransportModel::queueEntryPath(int index) const
{
    // A negative index or one past the end gives an empty text.
    return juce::isPositiveAndBelow(index, queue.size()) ? queue[index] : juce::String();
}

juce::String TransportModel::queueEntryName(int index) const
{
    if (!juce::isPositiveAndBelow(index, queue.size()))
        return {};
    return platform::paths::fileStem(queue[index]);
}

juce::String TransportModel::engineLabel() const
{
    if (isFollower())
    {
        const juce::ScopedLock lock(programmeLock);
        return programmeEngineLabel.isNotEmpty() ? programmeEngineLabel : juce::String("ROOM STREAM");
    }
    if (isRadioActive())
    {
        const auto codec = getRadioCodec();
        if (codec.isEmpty())
            return "LIVE RADIO";
        // Codec MP3 at 128 kbps reads LIVE MP3 / 128 kbps; a bitrate of 0 drops the last part.
        const int kbps = getRadioBitrateKbps();
        return "LIVE " + codec + (kbps > 0 ? " / " + juce::String(kbps) + " kbps" : juce::String());
    }
    // Shared texts: the views ask at every change message.
    static const juce::String none("--"), nativePcm("Lumentide Native PCM Engine"),
        rawDop("Lumentide Raw ASIO DoP Engine"), dsdView("Lumentide DSD Decoder / PCM processing view"),
        dsdFallback("Lumentide DSD -> PCM Direct fallback");
    if (!player.hasLoadedFile())
        return none;
    if (!player.hasDsdPayload())
        return nativePcm;
    if (isNativeDopActive())
        return rawDop;
    return playbackMode() != DIRECT ? dsdView : dsdFallback;
}

uint32_t TransportModel::bufferFrames() const
{
    // The DoP engine keeps no buffer size of its own; its driver's size is not recorded.
    if (isNativeDopActive())
        return 0;
    // max keeps a negative size from turning into a huge unsigned number.
    if (isAsioPcmOpen())
        return static_cast<uint32_t>(std::max(0, asioPcm.bufferSize.load()));
    return player.bufferFrames.load();
}

uint64_t TransportModel::timingMissCount() const
{
    return isAsioPcmOpen() ? asioPcm.timingMisses.load() : player.timingMisses.load();
}

uint64_t TransportModel::starveCount() const
{
    return isAsioPcmOpen() ? asioPcm.starvation.load() : player.starvation.load();
}

bool TransportModel::isAsioPcmOpen() const { return asioPcm.isOpen.load(); }

// Goes by the callback count, so it can still be false while the output is already open.
bool TransportModel::isAsioPcmRunning() const { return asioPcm.callbacks.load() > 0; }
} // namespace lumentide::ui
