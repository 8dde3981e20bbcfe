/*
 * Plays a DSD payload in step across a room. The leader hashes the payload from the current
 * position, announces the digests, then streams both channels ahead of playback, while a follower
 * buffers the blocks and checks the digests once the last byte is in. The leader's engine stays
 * parked until the followers report ready, and then one start time goes to them and to its own
 * engine. Payload positions are bytes per channel, two to a start frame. Digests and their flags
 * are shared under roomHashLock, block intake under roomDsdLock.
 */
#include "playback/model/Sha256.h"
#include "playback/model/TransportModel.h"

#include "platform/system/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace lumentide::ui
{
namespace
{
constexpr uint64_t hashStep = 65536;
constexpr uint32_t dsdBlockBytes = 32768;
constexpr uint64_t parkedStart = std::numeric_limits<uint64_t>::max();
constexpr uint64_t startDelayNs = 1000000000;

// A frame holds 16 DSD bits per channel, hence the division: 10 s at 2822400 gives frame 1764000,
// which is byte 3528000 in each channel. Negative times count as zero.
uint64_t startFrameAt(double seconds, uint32_t dsdRate)
{
    return static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * dsdRate / 16.0));
}
} // namespace

// Hashes each channel separately from startByte to the payload's end, in steps of up to 64 KiB.
// The output arrays are written only on success. A startByte equal to the end is accepted and
// gives the digests of empty input.
bool TransportModel::hashRoomDsdPayload(uint64_t startByte, uint8_t leftOut[32], uint8_t rightOut[32]) const
{
    const uint64_t end = dopEngine.payloadBytes();
    if (dopEngine.payloadDsdRate() == 0 || end == 0 || !(dopEngine.remote || dopEngine.active) || startByte > end)
        return false;
    Sha256 left, right;
    std::vector<uint8_t> leftStep(hashStep), rightStep(hashStep);
    for (uint64_t at = startByte; at < end;)
    {
        const auto count = dopEngine.readPayload(at, leftStep.data(), rightStep.data(),
                                                 static_cast<uint32_t>(std::min(hashStep, end - at)));
        // A read of nothing before the end fails the hash; going on would loop forever, since the
        // position would not advance.
        if (count == 0)
            return false;
        left.update(leftStep.data(), count);
        right.update(rightStep.data(), count);
        at += count;
    }
    const auto leftDigest = left.finish();
    const auto rightDigest = right.finish();
    std::memcpy(leftOut, leftDigest.data(), 32);
    std::memcpy(rightOut, rightDigest.data(), 32);
    return true;
}

// Expects liveStreamBaseSeconds to hold the position to start from, as startRoomSession sets it.
// The digests must exist before the session is announced, because they travel with the
// announcement.
bool TransportModel::startRoomDsdSession()
{
    if (!dopEngine.active)
    {
        statusMessage = "Multiroom DSD fail-closed: native DSD backend is not open.";
        return false;
    }
    const uint64_t payloadBytes = dopEngine.payloadBytes();
    const uint32_t dsdRate = dopEngine.payloadDsdRate();
    if (payloadBytes == 0 || dsdRate == 0)
    {
        statusMessage = "Multiroom DSD: no preserved bit-perfect payload.";
        return false;
    }
    // The previous sender goes before the engine is parked, since it could still arm a start of
    // its own over the parked one.
    stopRoomWorker();
    lastCoverArtKey.clear();
    lastWaveformPreviewKey.clear();
    // Parked: armed at a start that never comes, so nothing plays until the room's start is known.
    dopEngine.startTargetNs = parkedStart;
    dopEngine.startArmed = true;
    dopEngine.playing = true;

    const uint64_t startFrame = startFrameAt(liveStreamBaseSeconds, dsdRate);
    // A start frame past the end is clamped here, so an empty span is hashed. The sender gets the
    // unclamped byte and then has no block to send.
    const uint64_t hashStart = std::min(payloadBytes, 2 * startFrame);
    uint8_t leftDigest[32], rightDigest[32];
    if (!hashRoomDsdPayload(hashStart, leftDigest, rightDigest))
    {
        statusMessage = "Multiroom DSD verification failed: unable to hash preserved payload.";
        return false;
    }
    {
        const juce::ScopedLock lock(roomHashLock);
        std::memcpy(roomExpectedLeftDigest.data(), leftDigest, 32);
        std::memcpy(roomExpectedRightDigest.data(), rightDigest, 32);
        roomDsdStartByte = hashStart;
        roomHashSpanBytes = payloadBytes - hashStart;
        roomDigestsPresent = true;
        roomDigestsChecked = roomDigestsMatch = false;
    }
    // Taken up before the session starts, so that a membership change already counted, when
    // reported again, does not restart the room.
    seenMembershipEpoch = linkNode.membershipEpoch.load();
    linkNode.startDsdSession(dsdRate, payloadBytes, dopEngine.payloadLsbFirst(), startFrame, leftDigest, rightDigest);
    roomDsdPayloadBytes = payloadBytes;
    roomSessionId = linkNode.sessionCounter.load();
    broadcastProgramme(false);
    {
        const juce::ScopedLock lock(roomHashLock);
        roomPayloadSessionId = linkNode.sessionCounter.load();
    }

    // Started last: the block headers carry the session counter, which startDsdSession must have
    // moved on by then.
    replaceRoomWorker([this, first = 2 * startFrame, end = payloadBytes, dsdRate]
                      { runRoomDsdSender(first, end, dsdRate); });
    sendChangeMessage();
    return true;
}

void TransportModel::runRoomDsdSender(uint64_t first, uint64_t end, uint32_t dsdRate)
{
    std::vector<uint8_t> left(dsdBlockBytes), right(dsdBlockBytes);
    std::vector<uint8_t> message(sizeof(distributed::BlockHeader) + 2 * size_t(dsdBlockBytes));
    const double bytesPerSecond = std::max(dsdRate / 8.0, 1.0);
    const auto began = std::chrono::steady_clock::now();
    // Arms the local engine before telling the followers, and parks it again if the message does
    // not go out. The next attempt takes a fresh time one second ahead. Once roomSessionActive is
    // set, further calls do nothing.
    const auto tryStart = [this]
    {
        if (roomSessionActive || !linkNode.allFollowersReady())
            return;
        const uint64_t start = platform::monotonicNanoseconds() + startDelayNs;
        dopEngine.actualStartNs = 0;
        dopEngine.startTargetNs = start;
        dopEngine.startArmed = true;
        if (linkNode.sendPlayAt(start))
        {
            roomSessionActive = true;
            return;
        }
        dopEngine.startTargetNs = parkedStart;
        dopEngine.startArmed = true;
    };
    uint64_t next = first;
    while (linkNode.followerCount > 0 && !roomWorkerStop && next < end)
    {
        // At 2822400 the byte rate is 352800 per channel, so the head start is 705600 bytes, about
        // 22 blocks sent without waiting. After one second the limit is 3.2 times the byte rate,
        // 1128960 bytes.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // 1.2 x real time after a two-second head start keeps the followers ahead without a burst.
        if (static_cast<double>(next - first) > (elapsed * 1.2 + 2.0) * bytesPerSecond)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(end - next, dsdBlockBytes));
        const auto count = dopEngine.readPayload(next, left.data(), right.data(), n);
        // A short read ends the sending before a partial block goes out; the loop below still
        // tries the start.
        if (count != n)
            break;
        // One message is the header, n left bytes, then n right bytes. The last block may be
        // shorter than the buffers, so the length follows n.
        const auto length = static_cast<uint32_t>(sizeof(distributed::BlockHeader) + 2 * size_t(n));
        distributed::BlockHeader header;
        header.header = distributed::makeHeader(distributed::DsdBlock, length, linkNode.sessionCounter.load());
        header.position = next;
        header.count = n;
        header.channels = 2;
        std::memcpy(message.data(), &header, sizeof(header));
        std::memcpy(message.data() + sizeof(header), left.data(), n);
        std::memcpy(message.data() + sizeof(header) + n, right.data(), n);
        linkNode.sendToFollowers(message.data(), length, false, false);
        next += n;
        tryStart();
    }
    // A short payload can be sent in full before the followers are ready, so the start is still
    // tried here until it goes out, the followers leave or the worker is stopped.
    while (!roomSessionActive && linkNode.followerCount > 0 && !roomWorkerStop)
    {
        tryStart();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// The follower's intake. A refused block changes only the status text and counts toward neither
// readiness nor the digest check.
void TransportModel::onDistributedDsdBlock(uint64_t position, const uint8_t* left, const uint8_t* right, uint32_t bytes)
{
    bool accepted = false;
    {
        // A handover's DoP restore replaces the reservoir: blocks wait for it.
        const juce::ScopedLock lock(roomDsdLock);
        accepted = dopEngine.acceptRemoteBlock(position, left, right, bytes);
    }
    if (!accepted)
    {
        statusMessage = "Room DSD sequence/reservoir error - fail closed.";
        return;
    }
    const uint64_t received = position + bytes;
    roomDsdBytesVerified = received;
    if (roomDsdLocalDsp)
        pumpRoomDsdLocalDsp();
    // Readiness also needs a locked clock, which may come after enough blocks have arrived, so
    // roomTimerTick repeats this check.
    checkRoomDsdReady();

    uint8_t expectedLeft[32], expectedRight[32];
    uint64_t hashStart = 0;
    {
        const juce::ScopedLock lock(roomHashLock);
        // The check runs once per set of digests, when the block reaching the payload's end has
        // arrived. The expected values are copied out so that the long hash runs without the lock.
        if (!roomDigestsPresent || roomDigestsChecked || received < roomDsdPayloadBytes)
            return;
        std::memcpy(expectedLeft, roomExpectedLeftDigest.data(), 32);
        std::memcpy(expectedRight, roomExpectedRightDigest.data(), 32);
        hashStart = roomDsdStartByte;
    }
    distributed::FormatConfirmMessage confirm;
    const bool hashed = hashRoomDsdPayload(hashStart, confirm.leftDigest, confirm.rightDigest);
    const bool matched = hashed && std::memcmp(confirm.leftDigest, expectedLeft, 32) == 0
                         && std::memcmp(confirm.rightDigest, expectedRight, 32) == 0;
    {
        const juce::ScopedLock lock(roomHashLock);
        std::memcpy(roomComputedLeftDigest.data(), confirm.leftDigest, 32);
        std::memcpy(roomComputedRightDigest.data(), confirm.rightDigest, 32);
        roomDigestsChecked = true;
        roomDigestsMatch = matched;
    }
    // The computed digests go to the leader on a mismatch too, but not when the payload could not
    // be hashed.
    if (hashed)
    {
        confirm.header =
            distributed::makeHeader(distributed::FormatConfirm, sizeof(confirm), linkNode.sessionCounter.load());
        linkNode.sendToLeader(&confirm, sizeof(confirm));
    }
    if (!matched)
    {
        statusMessage = "Room DSD SHA-256 mismatch - payload verification failed closed.";
        {
            const juce::ScopedLock lock(roomDsdLock);
            // The exchange lets the local stream be ended once, and only if it was in use.
            if (roomDsdLocalDsp.exchange(false))
                asioPcm.endStream();
        }
        dopEngine.playing = false;
        dopEngine.startArmed = false;
        dopEngine.startTargetNs = 0;
        dopEngine.actualStartNs = 0;
    }
    sendChangeMessage();
}

// Reports ready once until stopRoomSession clears roomReadySent. With local DSP the measure is the
// primed PCM stream, counted in frames; otherwise it is received payload, counted in bytes.
void TransportModel::checkRoomDsdReady()
{
    if (roomReadySent || !dopEngine.remote || !linkNode.isClockLocked())
        return;
    if (roomDsdLocalDsp)
    {
        if (!asioPcm.isStreamPrimed())
            return;
        roomReadySent = true;
        linkNode.sendReady(asioPcm.bufferedStreamFrames());
        return;
    }
    const uint64_t received = dopEngine.receivedBytes.load();
    // Counted from the room's start byte, not from zero, and held at zero because the unsigned
    // difference would wrap to a huge value. At 2822400 the threshold below is 705600 bytes.
    const uint64_t beyondStart = received > roomDsdStartByte ? received - roomDsdStartByte : 0;
    // Two seconds of payload: a DSD rate in bits per second over 8 bits, 2 s, per byte stream.
    if (beyondStart < dopEngine.payloadDsdRate() / 4)
        return;
    roomReadySent = true;
    linkNode.sendReady(beyondStart);
}
} // namespace lumentide::ui
