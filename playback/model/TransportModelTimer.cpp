/*
 * Works out what the model reports about position, length, format, levels and output, and runs the
 * periodic tick that acts on it. A follower mostly reads the room's programme values, or the DoP
 * engine while that is active; otherwise the running output or the player answers. timerCallback
 * first feeds and steers the room's audio, then reads position, length and play state once and
 * uses them for waveform capture, history, prefetch, track advance and change messages. Programme,
 * radio and waveform data are copied under separate locks.
 */
#include "playback/model/TransportModel.h"
#include "platform/shell/ShellThumbnail.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
constexpr double positionChangeThreshold = 0.015;
constexpr double roomEndMargin = 0.02;
constexpr double armedEndMargin = 0.005;
// Wider than the other two margins because it applies to playback that has already stopped, and
// the condition has to hold for two ticks.
constexpr double stalledEndMargin = 0.25;
constexpr int captureBinCount = 256;
constexpr float captureFloor = 0.02f;
constexpr float captureNeighbour = 0.72f;
} // namespace

// While a track waits on its share, the source the player holds is the track before: nothing is shown
// of it.
bool TransportModel::hasTrack() const
{
    // The conditional binds last, so the share test concerns the local player alone; a follower is
    // judged by its programme length.
    return isFollower() ? programmeLength > 0.0 : player.hasLoadedFile() && !waitsOnShare();
}

double TransportModel::positionSeconds() const
{
    // A follower leaves at one of these first two tests, so the outputs below are asked for a
    // local track alone.
    if (isFollower() && dopEngine.active)
        return dopEngine.positionSeconds();
    if (isFollower())
        return programmePosition;
    // The output counts from the start of its stream and the base shifts that to the place in the
    // track: 12 s into a stream with a base of 90 s reads as 102 s.
    if (asioPcm.isRunning() && asioPcm.currentStreamMode() == 1)
        return asioPcm.positionSeconds() + liveStreamBaseSeconds;
    if (dopEngine.isRunning())
        return dopEngine.positionSeconds();
    return waitsOnShare() ? 0.0 : player.positionSeconds();
}

double TransportModel::lengthSeconds() const
{
    // An active DoP engine answers for both roles, ahead of the follower test.
    if (dopEngine.active)
        return dopEngine.lengthSeconds();
    if (isFollower())
        return programmeLength;
    return waitsOnShare() ? 0.0 : player.lengthSeconds();
}

double TransportModel::progressFraction() const
{
    const double length = lengthSeconds();
    // A length of 0 gives 0 instead of a division by zero, and a position past the end gives 1.
    return length > 0.0 ? std::clamp(positionSeconds() / length, 0.0, 1.0) : 0.0;
}

uint32_t TransportModel::sourceSampleRate() const
{
    return isFollower() ? programmeRate.load() : player.sourceSampleRate();
}

uint16_t TransportModel::sourceBitsPerSample() const
{
    return isFollower() ? programmeBits.load() : player.sourceBitsPerSample();
}

uint16_t TransportModel::sourceChannelCount() const
{
    return isFollower() ? programmeChannels.load() : player.sourceChannelCount();
}

TransportModel::SourceFormat TransportModel::loadedFormat() const
{
    if (!isFollower())
    {
        if (waitsOnShare())
            return {};
        auto format = player.sourceFormat();
        // Keeps the length equal to what lengthSeconds() reports while DoP is active.
        if (dopEngine.active)
            format.lengthSeconds = dopEngine.lengthSeconds();
        return format;
    }
    SourceFormat format;
    format.sampleRate = programmeRate.load();
    format.bitsPerSample = programmeBits.load();
    format.channels = programmeChannels.load();
    format.lengthSeconds = programmeLength.load();
    format.dsd = programmeIsDsd.load();
    return format;
}

bool TransportModel::isDsdSource() const { return isFollower() ? programmeIsDsd.load() : player.hasDsdPayload(); }

bool TransportModel::isRadioActive() const
{
    // Outside a room, radioMode alone is enough, even when no session is running.
    return isFollower() ? programmeIsRadio.load() : (radioSession.isRunning() || radioMode.load());
}

bool TransportModel::isPlaying() const
{
    if (isFollower())
        return dopEngine.active ? dopEngine.playing.load() : programmeIsPlaying.load();
    if (isRadioActive())
        return true;
    if (dopEngine.active)
        return dopEngine.playing;
    return player.playing;
}

bool TransportModel::isOutputActive() const
{
    return isRadioActive() || dopEngine.isRunning() || asioPcm.isRunning() || player.isRunning();
}

bool TransportModel::isNativeDopActive() const { return dopEngine.active; }

bool TransportModel::isExclusiveOutput() const
{
    return dopEngine.isRunning() || asioPcm.isRunning() || player.isExclusive();
}

// Picks in a fixed order: DoP, then ASIO PCM, then the player, which also answers when nothing
// runs. The reference names the engine that ran at the moment of the call, so it should not be
// kept.
const app::OutputEngineStatus& TransportModel::runningOutput() const
{
    if (dopEngine.isRunning())
        return dopEngine;
    if (asioPcm.isRunning())
        return asioPcm;
    return player;
}

double TransportModel::outputSampleRate() const { return runningOutput().outputSampleRate(); }

uint64_t TransportModel::xrunCount() const { return runningOutput().xrunCount(); }

uint64_t TransportModel::dspLateCount() const
{
    // The DoP path has no DSP: the PCM paths answer even while it runs.
    return asioPcm.isRunning() ? asioPcm.dspLateCount() : player.dspLateCount();
}

uint64_t TransportModel::worstDspMicros() const
{
    // Goes by isOpen, whereas dspLateCount goes by isRunning().
    return isAsioPcmOpen() ? asioPcm.worstRenderMicros.load() : player.worstDspMicros.load();
}

uint64_t TransportModel::worstJitterMicros() const
{
    return isAsioPcmOpen() ? asioPcm.worstJitterMicros.load() : player.worstJitterMicros.load();
}

TransportModel::LiveStreamSnapshot TransportModel::liveStreamSnapshot() const { return player.liveSnapshot(); }

int32_t TransportModel::playbackMode() const { return player.playbackMode(); }

std::vector<float> TransportModel::waveformOverview() const
{
    if (isFollower())
    {
        const juce::ScopedLock lock(programmeLock);
        return programmeWaveform;
    }
    {
        const juce::ScopedLock lock(waveformLock);
        // A network track returns its live capture even while that is empty and does not fall back
        // to the player's overview.
        if (!liveWaveform.empty() || trackIsNetwork)
            return liveWaveform;
    }
    return player.levelOverview();
}

MeterSnapshot TransportModel::meterSnapshot() const
{
    // Native DSD shows its own analyzer; a follower that plays no local stream the leader's levels.
    if (dopEngine.active)
    {
        MeterSnapshot levels;
        dopEngine.meterSnapshot(levels);
        return levels;
    }
    // With the ASIO PCM output open the player renders what this follower plays, so its own meters
    // apply further down.
    if (isFollower() && !asioPcm.isOpen)
    {
        const juce::ScopedLock lock(programmeLock);
        return programmeMeters;
    }
    return player.meterSnapshot();
}

namespace
{
template <typename T>
T copyUnder(const juce::CriticalSection& lock, const T& member)
{
    // The return value is copied before the lock is released. Two getters called in turn take the
    // lock twice, so their texts may come from either side of a song change.
    const juce::ScopedLock scoped(lock);
    return member;
}
} // namespace

juce::String TransportModel::getRadioTitle() const { return copyUnder(radioLock, radioTitle); }
juce::String TransportModel::getRadioNowPlayingArtist() const { return copyUnder(radioLock, radioNowPlayingArtist); }
juce::String TransportModel::getRadioNowPlayingTitle() const { return copyUnder(radioLock, radioNowPlayingTitle); }
juce::String TransportModel::getRadioStationId() const { return copyUnder(radioLock, radioStationId); }
juce::String TransportModel::getRadioStationName() const { return copyUnder(radioLock, radioStationName); }
juce::String TransportModel::getRadioCountry() const { return copyUnder(radioLock, radioCountry); }
juce::String TransportModel::getRadioCodec() const { return copyUnder(radioLock, radioCodec); }
juce::String TransportModel::getRadioDecoderText() const { return copyUnder(radioLock, radioDecoderText); }
int TransportModel::getRadioBitrateKbps() const { return copyUnder(radioLock, radioBitrateKbps); }

// Trims the follower's PCM output to the leader's clock. The servo runs while the leader's clock,
// the local clock and the link model are all usable; if one is not, it is switched off.
void TransportModel::servoRoomClock()
{
    if (!isFollower() || asioPcm.currentStreamMode() != 2)
    {
        asioPcm.setServo(false, 0.0);
        return;
    }
    const auto local = asioPcm.clockSnapshot();
    const bool localValid = local.hasEstimate && local.observedSeconds >= 3.0 && std::abs(local.deviationPpm) < 1000.0;
    bool precise = false;
    double linkDriftPpm = 0.0;
    {
        // Both values are read under one lock, so they describe the same state of the clock model.
        const std::lock_guard lock(linkNode.clockMutex);
        precise = linkNode.clockModel().isPrecise();
        linkDriftPpm = linkNode.clockModel().driftPpm();
    }
    if (programmeClockLocked.load() && localValid && precise)
    {
        // The leader's deviation plus the link drift, less the local deviation: 20 + 5 - 12 gives
        // 13 ppm. What is applied stays within 500 ppm either way.
        const double correction = programmeClockPpm.load() + linkDriftPpm - local.deviationPpm;
        // The mode is read again because the stream may have changed since the first test. A
        // correction that is not finite falls through to switching the servo off.
        if (asioPcm.currentStreamMode() == 2 && std::isfinite(correction))
        {
            asioPcm.setServo(true, std::clamp(correction, -500.0, 500.0));
            return;
        }
    }
    asioPcm.setServo(false, 0.0);
}

bool TransportModel::streamWaitsOnShare() const
{
    return !isFollower() && player.streamShareSilenceMs() >= platform::shareAnswerLimitMs.load();
}

void TransportModel::timerCallback()
{
    // The PCM buffer is refilled first, so slower work further down this tick does not hold it up.
    if (roomDsdLocalDsp)
        pumpRoomDsdLocalDsp();
    servoRoomClock();
    roomTimerTick();
    if (isFollower() && (asioPcm.hasStarted() || dopEngine.actualStartNs != 0))
    {
        // Only while joined: the leader's silence may end the room on another thread meanwhile.
        int32_t joined = distributed::LinkNode::Joined;
        // The exchange succeeds from Joined alone; a different state set meanwhile stays as it is.
        linkNode.state.compare_exchange_strong(joined, distributed::LinkNode::Synced);
    }

    // A track whose stream waits on its share says so while it waits, and no longer once it answers.
    if (const bool stalled = streamWaitsOnShare(); stalled != notifiedShareStall)
    {
        // Acts on a change of state, so the wait is announced once when it starts and once when it
        // ends. The status text is cleared if it is still this one, which preserves a newer
        // message.
        notifiedShareStall = stalled;
        if (stalled)
            statusMessage = juce::String(platform::shareNotAnsweringText);
        else if (statusMessage.get() == platform::shareNotAnsweringText)
            statusMessage = juce::String();
        sendChangeMessage();
    }

    const double position = positionSeconds();
    const double length = lengthSeconds();
    const bool playing = isPlaying();
    // Each track change looks for an embedded cover: the demuxer stays loaded while tracks play and
    // leaves soon after they stop.
    platform::holdCoverDemuxer(playing);

    captureWaveformTick(position, length, playing);

    tickListeningHistory(playing);
    if (historyTickCount == 0 && historyDirty)
        saveListeningHistoryInBackground();

    const bool track = hasTrack();
    if (track && playing && length > 0.0 && !prefetchRequested)
    {
        // The last 12 percent of the track, held between 8 and 30 s: 60 s would give 7.2 and uses
        // 8, 180 s gives 21.6, and 300 s would give 36 and uses 30.
        const double window = std::clamp(0.12 * length, 8.0, 30.0);
        if (length - position <= window)
        {
            // Set before the call, so later ticks inside the window do not ask again.
            prefetchRequested = true;
            queueNextForPrefetch();
        }
    }

    if (track && leadsFollowers())
    {
        // A leader with a room session moves on 20 ms before the end, whether or not
        // autoAdvanceArmed is set. advancing keeps the next tick from entering again for the same
        // end.
        if (roomSessionActive && length > 0.0 && position >= length - roomEndMargin && !advancing)
        {
            advancing = true;
            pauseRoom(false);
            disarmDopStart();
            // repeatMode 2 plays the same entry again; a negative index means there is no next
            // track.
            const int nextTrack = repeatMode == 2 ? currentIndex : nextIndex(true);
            if (nextTrack < 0)
            {
                setRunningPathPlaying(false);
                sendChangeMessage();
            }
            else if (nextTrack < queue.size())
            {
                currentIndex = nextTrack;
                loadFile(queue[nextTrack], true);
            }
            return;
        }
    }

    // exchange reads and clears the flag in one step, so an end counts once and is used up even if
    // this tick does not act on it.
    const bool endedFlag = player.ended.exchange(false);
    const bool armedEnd = track && autoAdvanceArmed && length > 0.0 && position >= length - armedEndMargin;
    const bool stallCondition =
        track && autoAdvanceArmed && !playing && length > 0.0 && position >= length - stalledEndMargin;
    // Counts ticks in a row: a 200 s track stopped at 199.8 s gives 1 at the first tick and 2 at
    // the second, which counts as stalled. A tick that fails the test starts again from 0.
    endStallTicks = stallCondition ? endStallTicks + 1 : 0;
    const bool stalled = stallCondition && endStallTicks >= 2;

    // One sign of the end is enough: the player's flag, a position within 5 ms of the end, or the
    // stall.
    if (track && !advancing && autoAdvanceArmed && (endedFlag || armedEnd || stalled))
    {
        advancing = true;
        endStallTicks = 0;
        const int nextTrack = repeatMode == 2 ? currentIndex : nextIndex(true);
        if (nextTrack < 0)
        {
            // With the queue at its end, disarming keeps later ticks from passing the test above.
            autoAdvanceArmed = false;
            return;
        }
        if (nextTrack < queue.size())
        {
            currentIndex = nextTrack;
            if (loadFile(queue[nextTrack], true))
                return;
        }
        // Reached when the file did not load or the index lies outside the queue. Disarming ends
        // the automatic advance here, so the same file is not tried again at each tick.
        advancing = false;
        autoAdvanceArmed = false;
        return;
    }

    // Movement is measured from the last reported position, so small steps add up until they pass
    // 15 ms. A paused track at a fixed position sends nothing.
    if (std::abs(position - notifiedPosition) > positionChangeThreshold || playing != notifiedPlaying)
    {
        notifiedPosition = position;
        notifiedPlaying = playing;
        sendChangeMessage();
    }
}

void TransportModel::captureWaveformTick(double position, double length, bool playing)
{
    // The path comparison keeps the levels of another track out of this capture.
    if (!captureActive || currentTrackPath() != captureTrackPath || !trackIsNetwork || !playing || length <= 0.0
        || position < 0.0)
        return;
    const double f = position / length;
    // Maps the track to bins 0 to 255: halfway, 0.5 * 255 = 127.5, falls in bin 127, and bin 255
    // is reached at the very end.
    const int bin = f < 0.0 ? 0 : std::clamp(static_cast<int>(std::floor(std::min(1.0, f) * 255.0)), 0, 255);
    const auto m = meterSnapshot();
    // The square roots lift quiet levels, and the peak weighs more than the rms: rms 0.2 and peak
    // 0.5 give 0.25 + 0.44 = 0.69. Silence is stored as 0.02.
    const float level = std::clamp(0.38f * std::sqrt(std::min(1.0f, 2.2f * std::clamp(m.rms, 0.0f, 1.0f)))
                                       + 0.62f * std::sqrt(std::clamp(m.peak, 0.0f, 1.0f)),
                                   captureFloor, 1.0f);
    if (captureBins.size() != captureBinCount)
        captureBins.assign(captureBinCount, captureFloor);
    // The larger value wins, so playing a passage again can raise a bin but not lower it.
    captureBins[static_cast<size_t>(bin)] = std::max(captureBins[static_cast<size_t>(bin)], level);
    // The bin before gets at least 72 percent of the level, 0.50 for 0.69, which also fills it
    // when a tick passed over it.
    if (bin > 0)
        captureBins[static_cast<size_t>(bin - 1)] =
            std::max(captureBins[static_cast<size_t>(bin - 1)], level * captureNeighbour);
    captureHighestBin = std::max(captureHighestBin, bin);

    // Partial results are published every second bin or later, and not while followers are
    // connected. broadcastProgramme knows an overview by title, source and count, so a part-filled
    // one sent early would make the complete one look already sent.
    if (!isFollower() && linkNode.followerCount == 0
        && (captureLastPublishedBin < 0 || bin >= captureLastPublishedBin + 2))
    {
        {
            const juce::ScopedLock lock(waveformLock);
            liveWaveform = captureBins;
        }
        captureLastPublishedBin = bin;
        sendChangeMessage();
    }
    // At 0.985 of the length the bin is 251, since 0.985 * 255 is 251.2, and the capture counts as
    // complete.
    if (f >= 0.985 && captureHighestBin >= 250)
    {
        {
            const juce::ScopedLock lock(waveformLock);
            liveWaveform = captureBins;
        }
        // The cache is written before captureBins is cleared and outside waveformLock, so readers
        // of the overview do not wait for it. Once captureActive is false, later ticks return at
        // the top.
        writeWaveformCache(captureTrackPath, captureBins);
        captureActive = false;
        captureLastPublishedBin = 255;
        captureBins.clear();
        sendChangeMessage();
    }
}
} // namespace lumentide::ui
