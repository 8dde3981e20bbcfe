#include "playback/model/TransportModel.h"

#include "platform/system/Clock.h"
#include "platform/system/ThreadPriority.h"
#include "platform/text/OutsideText.h"

#include <chrono>

namespace lumentide::ui
{
namespace
{
constexpr double roomLeadSeconds = 2.0;
constexpr uint32_t senderFrames = 2048;
constexpr uint64_t startDelayNs = 1000000000;
} // namespace

void TransportModel::toggleRoom()
{
    if (isFollower() || linkNode.followerCount > 0)
    {
        leaveRoom();
        return;
    }
    if (std::string error; !linkNode.join(error))
        statusMessage = "Lumentide Link: " + platform::decodeText(error);
    sendChangeMessage();
}

void TransportModel::leaveRoom()
{
    programmeReceived = false;
    programmeIsRadio = false;
    programmeClockLocked = false;
    programmeClockPpm = 0.0;
    asioPcm.setServo(false, 0.0);
    linkNode.leave();
    stopRoomSession(false);
    const auto path = currentTrackPath();
    // A track on a share is not looked up here: the load asks the share on a worker.
    if (path.isNotEmpty() && (placeOf(path).network || juce::File(path).existsAsFile()))
    {
        const double position = liveStreamBaseSeconds;
        loadTrack(path, false,
                  [this, position](bool loaded)
                  {
                      if (loaded && position > 0.0)
                          seekRunningPath(position);
                  });
    }
    sendChangeMessage();
}

bool TransportModel::startRoomSession()
{
    if (linkNode.followerCount == 0)
        return false;
    if (!asioDriverSelected())
    {
        // Refused before the room takes the output: the player goes on playing on its own.
        statusMessage = "Multiroom requires a native hardware output on every room.";
        setRunningPathPlaying(true);
        return false;
    }
    liveStreamBaseSeconds = positionSeconds();
    if (player.hasDsdPayload() && player.playbackMode() == DIRECT)
        return startRoomDsdSession();
    return startRoomPcmSession();
}

bool TransportModel::startRoomPcmSession()
{
    if (!asioPcm.isOpen)
    {
        statusMessage = "Multiroom PCM fail-closed: native presentation backend is not open.";
        return false;
    }
    stopRoomWorker();
    {
        const juce::ScopedLock lock(roomHashLock);
        roomDigestsPresent = roomDigestsChecked = roomDigestsMatch = false;
        roomPayloadSessionId = 0;
    }
    const bool dsdDerived = player.hasDsdPayload();
    asioPcm.beginLiveStream(roomLeadSeconds, dsdDerived);
    lastCoverArtKey.clear();
    lastWaveformPreviewKey.clear();
    player.playing = true;
    // The stream goes to every follower the node has: the changes of members so far are taken up.
    seenMembershipEpoch = linkNode.membershipEpoch.load();
    linkNode.startPcmSession(static_cast<uint32_t>(asioPcm.sampleRate.load()), dsdDerived);
    roomSessionId = linkNode.sessionCounter.load();
    broadcastProgramme(true);
    startRoomSenderThread();
    sendChangeMessage();
    return true;
}

bool TransportModel::startRoomRadioStream(uint32_t streamRate, long outputRate)
{
    // Followers get the station as the leader's native output plays it, so that runs at its rate.
    if (!asioPcm.isOpen || outputRate != static_cast<long>(streamRate))
    {
        asioPcm.close();
        sendChangeMessage();
        return false;
    }
    stopRoomWorker();
    asioPcm.endStream();
    roomSessionActive = false;
    const bool dsdDerived = player.hasDsdPayload();
    asioPcm.beginLiveStream(roomLeadSeconds, dsdDerived);
    seenMembershipEpoch = linkNode.membershipEpoch.load();
    linkNode.startPcmSession(static_cast<uint32_t>(outputRate), dsdDerived);
    roomSessionId = linkNode.sessionCounter.load();
    startRoomSenderThread();
    // The broadcast reads the model's texts, artwork and keys, which the message thread owns. Followers
    // let the cover and preview go as the stream starts, so both go out again.
    post(
        [](TransportModel& model)
        {
            model.liveStreamBaseSeconds = 0.0;
            model.lastCoverArtKey.clear();
            model.lastWaveformPreviewKey.clear();
            model.broadcastProgramme(true);
        });
    return true;
}

void TransportModel::startRoomSenderThread()
{
    replaceRoomWorker([this] { runRoomPcmSender(); });
}

void TransportModel::replaceRoomWorker(std::function<void()> body)
{
    const std::lock_guard lock(roomWorkerMutex);
    stopRoomWorker();
    roomWorker = std::thread(std::move(body));
}

void TransportModel::runRoomPcmSender()
{
    platform::raiseCurrentThreadAboveNormal();
    std::vector<float> frames(2 * size_t(senderFrames));
    bool startSent = false;
    while (linkNode.followerCount > 0 && !roomWorkerStop)
    {
        uint64_t position = 0;
        const uint32_t n = asioPcm.takeRoomSendFrames(frames.data(), senderFrames, position);
        if (n > 0)
            linkNode.sendPcmBlock(position, frames.data(), n);
        if (!startSent && asioPcm.isStreamPrimed() && linkNode.allFollowersReady())
        {
            const uint64_t start = platform::monotonicNanoseconds() + startDelayNs;
            if (linkNode.sendPlayAt(start))
            {
                asioPcm.armStart(start);
                startSent = true;
                roomSessionActive = true;
            }
        }
        if (startSent && asioPcm.hasStarted())
        {
            // Only the stream armed becomes synced: a join or a leave may have moved the room on.
            int32_t armed = distributed::LinkNode::Armed;
            linkNode.state.compare_exchange_strong(armed, distributed::LinkNode::Synced);
        }
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TransportModel::stopRoomSession(bool resume)
{
    const bool leaderStream = asioPcm.currentStreamMode() == 1;
    const double rate = std::max(asioPcm.sampleRate.load(), 1.0);
    const double consumed = static_cast<double>(asioPcm.leadRead.load());
    const double saved = liveStreamBaseSeconds;
    stopRoomWorker();
    clearRoomDsdLocalDsp();
    roomReadySent = false;
    roomSessionActive = false;
    roomSessionId = 0;
    roomDsdBytesVerified = 0;
    {
        const juce::ScopedLock lock(roomHashLock);
        roomDigestsPresent = roomDigestsChecked = roomDigestsMatch = false;
        roomExpectedLeftDigest = roomExpectedRightDigest = {};
        roomDsdStartByte = 0;
        roomPayloadSessionId = 0;
    }
    asioPcm.endStream();
    disarmDopStart();
    if (!resume)
        return;
    if (leaderStream && asioPcm.isOpen)
    {
        seekRunningPath(consumed / rate + saved);
        player.playing = true;
    }
    else if (dopEngine.active)
    {
        dopEngine.playing = true;
    }
}

void TransportModel::onDistributedMembershipChanged()
{
    if (!isFollower())
    {
        lastCoverArtKey.clear();
        lastWaveformPreviewKey.clear();
    }
    // Joins and leaves start the room again. A follower dropped because it fell silent or stopped
    // reading leaves the others playing on; and a change already taken up, reported again, changes
    // nothing.
    const uint64_t epoch = linkNode.membershipEpoch.load();
    const bool membersChanged = seenMembershipEpoch.exchange(epoch) != epoch;
    if (leadsFollowers() && isPlaying() && membersChanged)
    {
        // Every change of members while playing restarts the room from where it is.
        const double position = positionSeconds();
        stopRoomWorker();
        linkNode.sendEnd();
        if (dopEngine.active)
        {
            dopEngine.playing = false;
            disarmDopStart();
        }
        else
        {
            player.playing = false;
            asioPcm.endStream();
        }
        seekRunningPath(position);
        roomSessionActive = false;
        liveStreamBaseSeconds = position;
        startRoomSession();
    }
    // Also before the start went out: a stream still waiting for it would keep the output silent.
    else if (!isFollower() && linkNode.followerCount == 0
             && (roomSessionActive || asioPcm.currentStreamMode() == 1 || dopEngine.startArmed))
    {
        stopRoomSession(true);
    }
    sendChangeMessage();
}

juce::String TransportModel::roomStatusLine() const
{
    auto line = roomStateText();
    if (linkNode.isClockLocked())
        line << "  RTT " << juce::String(roomRoundTripMs(), 1) << " ms";
    if (app::ClockObserver::Snapshot clock; dacClockSnapshot(clock))
    {
        if (clock.locked)
            line << "  DAC " << juce::String(clock.deviationPpm, 1) << " ppm LOCK";
        else if (clock.hasEstimate)
            line << "  DAC SETTLING " << juce::String(clock.observedSeconds) << "s";
    }
    else if (isFollower() && asioPcm.isOpen)
    {
        if (!asioPcm.remoteReader.servoEnabled.load())
            line << "  PCM SERVO CAL";
        else
            line << "  PCM SERVO " << juce::String(asioPcm.remoteReader.servoPpm.load(), 1) << " ppm";
    }
    return line;
}

void TransportModel::roomTimerTick()
{
    // The room's status line carries the round trip once the clock locks; views hear of it.
    if (const bool locked = linkNode.isClockLocked(); locked != notifiedClockLocked)
    {
        notifiedClockLocked = locked;
        sendChangeMessage();
    }
    if (isFollower())
    {
        if (dopEngine.remote)
            checkRoomDsdReady();
        else if (!roomReadySent && asioPcm.currentStreamMode() == 2 && asioPcm.isStreamPrimed()
                 && linkNode.isClockLocked())
        {
            roomReadySent = true;
            linkNode.sendReady(asioPcm.bufferedStreamFrames());
        }
        return;
    }
    if (!leadsFollowers())
        return;
    // Native DSD: every fourth tick, never forced; otherwise every tick, forced once a second.
    if (dopEngine.active)
    {
        if (++dopProgrammeTicks % 4 == 0)
            broadcastProgramme(false);
        return;
    }
    broadcastProgramme(++pcmProgrammeTicks % 20 == 0);
}
} // namespace lumentide::ui
