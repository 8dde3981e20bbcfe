/*
 * Moves a follower's DSD playback from the native DoP output to a PCM output with local DSP, then
 * keeps that output fed. engageRoomDsdLocalDsp chooses a handoff byte, sets the decoder up for it,
 * swaps the device and arms the PCM start for the moment that byte falls due. pumpRoomDsdLocalDsp,
 * which the timer also calls, decodes more of the payload held by the DoP engine until the PCM
 * buffer reaches its target. clearRoomDsdLocalDsp drops the decoder and the buffers. All three
 * hold roomDsdLock while they use the decoder and frame counter they share.
 */
#include "playback/model/TransportModel.h"

#include "platform/system/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumentide::ui
{
namespace
{
constexpr double minimumReservoirSeconds = 0.6;
constexpr double handoffMarginSeconds = 0.35;
constexpr double minimumLeadSeconds = 0.3;
constexpr double maximumLeadSeconds = 0.85;
constexpr double warmUpSeconds = 0.25;
constexpr double streamLeadSeconds = 0.25;
constexpr int primingPumps = 4;
constexpr double bufferedTargetSeconds = 1.2;
// At DSD64, 2822400 bits or 352800 bytes a second per channel, one window covers about 5.9 s.
constexpr uint64_t windowBytes = uint64_t(2) << 20;
constexpr uint64_t maximumPumpFrames = 65536;

// Rounds up to a whole multiple of step: 10 with step 4 gives 12, and 12 stays 12. A step of 0
// would divide by zero, so the value passes unchanged.
uint64_t roundUpToStep(uint64_t value, uint32_t step) { return step == 0 ? value : (value + step - 1) / step * step; }
} // namespace

bool TransportModel::engageRoomDsdLocalDsp(int newMode)
{
    if (!isFollower() || !programmeIsDsd || newMode == DIRECT)
        return false;
    // A PrepareDsd arriving meanwhile waits for the handover instead of closing what it opens.
    const juce::ScopedLock transition(outputTransitionLock);
    const juce::ScopedLock lock(roomDsdLock);
    if (roomDsdLocalDsp)
    {
        // Already on the PCM path, so nothing is reopened; the player just takes the new mode.
        player.setMode(newMode);
        return true;
    }
    const uint32_t dsdRate = dopEngine.payloadDsdRate();
    if (!dopEngine.active || dsdRate == 0)
    {
        statusMessage = "Room DSD local DSP: native DSD follower backend is not active.";
        return false;
    }

    const uint64_t payloadBytes = roomDsdPayloadBytes;
    // A DoP frame carries two DSD bytes per channel, so the cursor is doubled to get a byte
    // position. Both figures are capped at the payload length.
    const uint64_t played = std::min(payloadBytes, 2 * dopEngine.cursor.load());
    const uint64_t received = std::min(payloadBytes, dopEngine.receivedBytes.load());
    const double byteRate = dsdRate * 0.125;
    // received is compared with played before the subtraction, which is unsigned and would wrap if
    // the cursor were ahead. At DSD64 the 0.6 s minimum is 211680 bytes.
    if (payloadBytes == 0 || received <= played
        || static_cast<double>(received - played) / byteRate < minimumReservoirSeconds)
    {
        statusMessage = "Room DSD local DSP: DSD reservoir is not primed enough for a safe local PCM handoff.";
        return false;
    }

    // Only an output that plays moves on while the PCM path opens, so only it hands over ahead of
    // its cursor. One still waiting for the room's start, or stopped by the room's end, hands over at
    // the cursor and starts when the room does, if it ever does: never on a clock of its own.
    const bool dopGateWaiting = dopEngine.startArmed && dopEngine.actualStartNs == 0;
    const uint64_t dopGateTarget = dopEngine.startTargetNs;
    const bool dopWasPlaying = dopEngine.playing;
    const bool dopRunning = dopWasPlaying && !dopGateWaiting;

    roomDsdDecoder = std::make_unique<codec::DsdStreamDecoder>();
    auto& decoder = *roomDsdDecoder;
    // Opening and priming the PCM device use up this lead. It leaves 0.35 s of received data
    // beyond the handoff where the clamp allows: 1.0 s held gives 0.65 s, 0.6 s gives 0.3 s and 2
    // s gives 0.85 s.
    const double lead = dopRunning
                            ? std::clamp(static_cast<double>(received - played) / byteRate - handoffMarginSeconds,
                                         minimumLeadSeconds, maximumLeadSeconds)
                            : 0.0;
    auto handoff = static_cast<uint64_t>(std::llround(static_cast<double>(played) + lead * byteRate));
    const bool lsbFirst = dopEngine.payloadLsbFirst();
    std::wstring setupError;
    // The step for the rounding is read from the decoder after a first setup, so setup runs twice:
    // here with the raw handoff, then with the rounded one and the warm-up start.
    bool setUp = decoder.setup(dsdRate, lsbFirst, handoff, handoff, roomDsdStartByte, payloadBytes, setupError);
    if (setUp)
    {
        handoff = roundUpToStep(handoff, decoder.step);
        // The filter runs over a quarter second before the handoff but emits nothing before it.
        const auto warm = static_cast<uint64_t>(std::llround(byteRate * warmUpSeconds));
        // warm < handoff is tested first so that handoff - warm cannot wrap below zero. At DSD64
        // warm is 88200 bytes: a handoff at 500000 starts at 411800, while one at 50000 starts at
        // roomDsdStartByte.
        const uint64_t start = warm < handoff && roomDsdStartByte < handoff - warm ? handoff - warm : roomDsdStartByte;
        setUp = decoder.setup(dsdRate, lsbFirst, start, handoff, roomDsdStartByte, payloadBytes, setupError);
    }
    if (!setUp)
    {
        statusMessage = setupError.empty() ? juce::String("Room DSD local DSP: streaming decoder setup failed.")
                                           : juce::String(setupError.c_str());
        roomDsdDecoder.reset();
        return false;
    }

    // Rounding may have moved the handoff, so the delay comes from the final byte: 229320 bytes
    // past the cursor at DSD64 is 0.65 s.
    const double seconds = byteRate > 0.0 ? static_cast<double>(handoff - played) / byteRate : lead;
    const auto untilHandoffNs = static_cast<uint64_t>(std::llround(seconds * 1e9));
    uint64_t startNs = 0; // none: a later PlayAt arms it
    // A running output counts from now, a waiting one from its gate's target. With a target of 0
    // or the largest value there is no time to add to, and startNs stays 0.
    if (dopRunning)
        startNs = platform::monotonicNanoseconds() + untilHandoffNs;
    else if (dopWasPlaying && dopGateTarget != 0 && dopGateTarget != std::numeric_limits<uint64_t>::max())
        startNs = dopGateTarget + untilHandoffNs;
    const int32_t previousMode = player.playbackMode();
    // What a rollback puts back: a paused or not yet started output stays so.
    const auto rollBack = [&](juce::String text)
    {
        // Resetting the decoder leaves the reference taken above dangling, so nothing may use it
        // after a rollback. The lambda returns false so that a failing step can return its result
        // directly.
        player.setMode(previousMode);
        roomDsdDecoder.reset();
        juce::String restoreError;
        if (dopEngine.restoreDevice(asioDriverName.get(), restoreError))
        {
            dopEngine.playing = dopWasPlaying;
            // A gate that had not opened gets its old target back, so the restored output still
            // waits for the same start.
            if (dopGateWaiting)
            {
                dopEngine.startTargetNs = dopGateTarget;
                dopEngine.startArmed = true;
            }
        }
        else
        {
            text << " / DoP restore: " << restoreError;
        }
        statusMessage = text;
        return false;
    };

    // The PCM endpoint opens the same ASIO driver, so DoP has to let go of it first. The player's
    // mode is still unchanged here, so a failure needs no more than dropping the decoder.
    if (!dopEngine.releaseDevice())
    {
        statusMessage = "Room DSD local DSP: unable to detach native DoP output.";
        roomDsdDecoder.reset();
        return false;
    }
    player.setMode(newMode);
    juce::String openError;
    if (!asioPcm.open(asioDriverName.get(), decoder.pcmRate, player, tubeEngine.get(), openError))
        return rollBack("Room DSD local DSP: PCM endpoint failed: " + openError);

    asioPcm.beginRemoteStream(streamLeadSeconds, true);
    roomDsdFramesPushed = 0;
    // Set before priming, since the pump returns at once while this is false. The pump takes
    // roomDsdLock again, which JUCE's re-entrant critical section allows.
    roomDsdLocalDsp = true;
    for (int pump = 0; pump < primingPumps && !asioPcm.isStreamPrimed(); ++pump)
        pumpRoomDsdLocalDsp();
    if (!asioPcm.isStreamPrimed())
    {
        // The PCM stream and device are closed before the rollback, which opens the same driver
        // for DoP.
        roomDsdLocalDsp = false;
        asioPcm.endStream();
        asioPcm.close();
        return rollBack("Room DSD local DSP: PCM reservoir did not prime before handoff");
    }
    // The PCM output takes over when the DoP output would have reached the handoff byte; a room that
    // does not play leaves it unarmed.
    asioPcm.armStart(startNs);
    statusMessage = juce::String();
    return true;
}

void TransportModel::pumpRoomDsdLocalDsp()
{
    const juce::ScopedLock lock(roomDsdLock);
    auto* decoder = roomDsdDecoder.get();
    // The timer tests the flag before it holds the lock, so the flag is tested again here.
    if (!roomDsdLocalDsp || decoder == nullptr || !decoder->ready || !asioPcm.isOpen || roomDsdPayloadBytes == 0)
        return;
    const auto target = static_cast<uint64_t>(std::llround(decoder->pcmRate * bufferedTargetSeconds));
    const uint64_t buffered = asioPcm.bufferedStreamFrames();
    if (buffered >= target)
        return;
    const uint64_t available = std::min(roomDsdPayloadBytes, dopEngine.receivedBytes.load(std::memory_order_acquire));
    const uint64_t position = decoder->position;
    if (roomDsdStartByte >= available || position >= roomDsdPayloadBytes)
        return;

    // The window starts at the first byte of the next frame's filter span.
    const uint64_t from = position < 9 ? 0 : position - 8;
    const uint64_t to = std::min(from + windowBytes, available);
    if (from >= to)
        return;
    roomDsdLeft.resize(static_cast<size_t>(to - from));
    roomDsdRight.resize(static_cast<size_t>(to - from));
    // The DoP engine still supplies the received bytes although its device has been released.
    const uint32_t n =
        dopEngine.readPayload(from, roomDsdLeft.data(), roomDsdRight.data(), static_cast<uint32_t>(to - from));
    if (n == 0)
        return;
    roomDsdLeft.resize(n);
    roomDsdRight.resize(n);

    // Asks for no more than the shortfall. At a PCM rate of 176400 the target is 211680 frames: an
    // empty buffer asks for the 65536 limit, one holding 200000 asks for 11680.
    const auto frames = decoder->process(from, roomDsdLeft.data(), roomDsdRight.data(), n, available,
                                         static_cast<size_t>(std::min(target - buffered, maximumPumpFrames)),
                                         roomPcmLeft, roomPcmRight);
    if (frames == 0)
        return;
    roomPcmInterleaved.resize(2 * frames);
    for (size_t i = 0; i < frames; ++i)
    {
        roomPcmInterleaved[2 * i] = roomPcmLeft[i];
        roomPcmInterleaved[2 * i + 1] = roomPcmRight[i];
    }
    // Frames are numbered from 0 at the handover. The counter moves on after a successful push, so
    // the next block continues where this one ended; a refused block ends the stream.
    if (asioPcm.pushRemoteFrames(roomDsdFramesPushed, roomPcmInterleaved.data(), static_cast<uint32_t>(frames)))
    {
        roomDsdFramesPushed += frames;
        return;
    }
    roomDsdLocalDsp = false;
    asioPcm.endStream();
    statusMessage = "Room DSD local DSP: PCM follower reservoir sequence/full error.";
}

void TransportModel::clearRoomDsdLocalDsp()
{
    // Waits for a pump in progress, so its buffers are not cleared under it. The PCM output itself
    // is left as it is.
    const juce::ScopedLock lock(roomDsdLock);
    roomDsdLocalDsp = false;
    roomDsdFramesPushed = 0;
    if (roomDsdDecoder != nullptr)
    {
        roomDsdDecoder->reset();
        roomDsdDecoder.reset();
    }
    roomDsdLeft.clear();
    roomDsdRight.clear();
    roomPcmLeft.clear();
    roomPcmRight.clear();
    roomPcmInterleaved.clear();
}
} // namespace lumentide::ui
