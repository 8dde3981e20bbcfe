/*
 * Fills each driver block, first zeroing the outputs so that any path that gives up early leaves
 * silence. In mode 0 the player renders straight into the block once it has primed, and timing
 * faults are counted after a settling phase. In mode 1 leadFill renders blocks ahead into the lead
 * and send rings, and streamOutput plays the lead ring; in mode 2 streamOutput plays the remote
 * ring at a servo-corrected rate. Both stream modes stay silent until the start gate opens, then
 * pass the ring samples through the player's mix. The threads share state only through atomics,
 * with ring counters stored after the samples they cover.
 */
#include "playback/output/AsioPcmEngine.h"

#include "platform/system/Clock.h"
#include "playback/output/DopStartOffset.h"
#include "playback/output/WasapiDuplexEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lumentide::app
{
namespace
{
constexpr uint64_t hostTimeWindowNs = 250000000;
// Ring positions are running frame counts that are masked only on access; this works because
// ringFrames is a power of two.
constexpr uint64_t ringMask = AsioPcmEngine::ringFrames - 1;

// A failed exchange reloads seen, so the loop also ends when another thread has stored a larger
// value.
void raiseToAtLeast(std::atomic<uint64_t>& worst, uint64_t value)
{
    uint64_t seen = worst.load(std::memory_order_relaxed);
    while (value > seen && !worst.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}

// The settling limit: about two seconds of callbacks, 16..256 (an unknown period counts as 10 ms).
uint32_t settleLimit(double bufferMicros)
{
    // A 10 ms period gives 200 callbacks; 64 frames at 48 kHz (1.33 ms) would give 1500 and is cut
    // to 256.
    const double bufferMs = bufferMicros > 0.0 ? bufferMicros / 1000.0 : 10.0;
    return static_cast<uint32_t>(std::clamp(std::ceil(2000.0 / std::max(bufferMs, 0.1)), 16.0, 256.0));
}

// The 4-point Lagrange weights for the nodes -1, 0, 1, 2 at t.
double cubicLagrange(double y0, double y1, double y2, double y3, double t)
{
    // At t = 0 the weights are 0, 1, 0, 0, so y1 comes back unchanged; at t = 0.5 they are
    // -0.0625, 0.5625, 0.5625, -0.0625.
    const double w0 = -t * (t - 1.0) * (t - 2.0) / 6.0;
    const double w1 = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
    const double w2 = -(t + 1.0) * t * (t - 2.0) / 2.0;
    const double w3 = (t + 1.0) * t * (t - 1.0) / 6.0;
    return w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3;
}

// The caller must have checked that n frames from this position have been written; there is no
// check here.
void copyFromRing(const SampleRing& ring, uint64_t from, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = ring[static_cast<size_t>((from + static_cast<uint64_t>(i)) & ringMask)];
}

void copyToRing(SampleRing& ring, uint64_t from, const SampleRing& in, int n)
{
    for (int i = 0; i < n; ++i)
        ring[static_cast<size_t>((from + static_cast<uint64_t>(i)) & ringMask)] = in[static_cast<size_t>(i)];
}
} // namespace

void AsioPcmEngine::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                                     int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // Taken before any work, so the render time measured in plainPath includes the requests
    // applied below.
    const uint64_t callbackStart = platform::monotonicNanoseconds();
    const double rate = sampleRate.load(std::memory_order_relaxed);
    const double bufferMicros = rate > 0.0 ? numSamples * 1e6 / rate : 0.0;

    uint64_t now = platform::monotonicNanoseconds();
    if (context.hostTimeNs != nullptr && *context.hostTimeNs != 0)
    {
        // A host time further than the window from the monotonic clock is ignored. The larger
        // value comes first in the subtraction because the unsigned difference would otherwise
        // wrap.
        const uint64_t host = *context.hostTimeNs;
        if ((host > now ? host - now : now - host) <= hostTimeWindowNs)
            now = host;
    }
    const uint64_t latency = outputLatencyNs.load(std::memory_order_relaxed);
    // The sum saturates, since a wrapped time would look long past to the start gate.
    const uint64_t presentNs =
        now > std::numeric_limits<uint64_t>::max() - latency ? std::numeric_limits<uint64_t>::max() : now + latency;

    // fetch_add returns the count before this block, so the clock pairs the time with the block's
    // first frame.
    if (numSamples > 0 && rate >= 8000.0)
        clock.update(framesRendered.fetch_add(static_cast<uint64_t>(numSamples), std::memory_order_relaxed), now);

    const bool hasOutputs = outputs != nullptr && numOutputs > 0;
    if (hasOutputs && numSamples > 0)
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                std::fill(outputs[channel], outputs[channel] + numSamples, 0.0f);
    float* left = hasOutputs ? outputs[0] : nullptr;
    float* right = hasOutputs ? (numOutputs > 1 ? outputs[1] : outputs[0]) : nullptr;

    auto* player = dspSource.load(std::memory_order_acquire);
    // Every callback takes the waiting requests, whichever path it then follows: paused or ended,
    // no path below would, and the message thread would wait for room in a full channel.
    if (player != nullptr)
        player->applyRequests();
    const bool sourceActive = player != nullptr && (player->playing.load() || player->liveActive.load());

    const int32_t mode = streamMode.load(std::memory_order_acquire);
    if (mode == 0)
    {
        // Resetting while muted makes the plain path prime and settle again once the hold-off has
        // run out.
        if (holdoff.load() > 0)
        {
            holdoff.fetch_sub(1);
            resetPlainState();
        }
        else
        {
            plainPath(left, right, numSamples, hasOutputs, sourceActive, callbackStart, bufferMicros);
        }
    }
    else if (!hasOutputs || numSamples <= 0 || numSamples > static_cast<int>(scratchFrames))
    {
        // The stream path needs outputs and a block that fits the scratch rings; leadFill writes
        // to them without a bounds check of its own.
        plainPath(left, right, numSamples, hasOutputs, sourceActive, callbackStart, bufferMicros);
    }
    else if (left != nullptr && right != nullptr)
    {
        // Filling comes first so that a block rendered now can be played in this same callback.
        // With the source inactive, streamOutput still plays what the lead ring holds.
        if (mode == 1 && sourceActive)
            leadFill(numSamples);
        streamOutput(left, right, numSamples, presentNs);
    }
    callbacks.fetch_add(1);
}

// Goes through three stages: priming, settling and measured playback. An inactive source, or a
// player buffer that stops being ready, sends it back to the first.
void AsioPcmEngine::plainPath(float* left, float* right, int frames, bool hasOutputs, bool sourceActive,
                              uint64_t callbackStart, double bufferMicros)
{
    auto* player = dspSource.load(std::memory_order_acquire);
    if (!sourceActive)
        return resetPlainState();

    if (primed)
    {
        if (player == nullptr || !player->isBufferReady())
            return resetPlainState();
    }
    else
    {
        // The first waiting callback never primes, and the one that does returns silent, so from a
        // count of 0 sound starts on the third callback at the earliest.
        const uint32_t waits = primeWaits.fetch_add(1) + 1;
        if (waits >= 2 && player != nullptr && player->isBufferReady())
        {
            primed = true;
            resetSettleState();
            return;
        }
        hasLast = false;
        consecutiveLate = 0;
        return;
    }

    bool late = false;
    if (hasLast && bufferMicros > 0.0)
    {
        // For 512 frames at 48 kHz the period is 10666.67 µs: lateness counts from 10666 µs, and
        // the callback is late above 14400 µs.
        const double interval = static_cast<double>(callbackStart - lastStartNs.load()) / 1000.0;
        const double lateness = interval - std::trunc(bufferMicros);
        late = interval > 1.35 * bufferMicros;
        if (stable)
        {
            if (lateness > 0.0)
                raiseToAtLeast(worstJitterMicros, static_cast<uint64_t>(lateness));
            if (late)
            {
                // One late callback is taken as jitter. The second in a row counts as a miss, and
                // so does each further one.
                if (consecutiveLate.fetch_add(1) + 1 >= 2)
                    timingMisses.fetch_add(1);
            }
            else
            {
                consecutiveLate = 0;
            }
        }
    }
    lastStartNs = callbackStart;
    hasLast = true;

    if (hasOutputs && frames > 0 && player != nullptr)
    {
        const auto count = static_cast<size_t>(frames);
        if (left == nullptr || right == nullptr)
        {
            // The source is not pulled here, so its frames are not used up by a block that cannot
            // be heard.
            xruns.fetch_add(1);
            starvation.fetch_add(1);
        }
        else if (player->workLeft.size() >= count && player->workRight.size() >= count)
        {
            // The player leaves its result in the work buffers, which is why their size is checked
            // first. leadFill passes false here instead and leaves the mix to streamOutput.
            player->pullSource(static_cast<uint32_t>(frames), true);
            std::copy_n(player->workLeft.data(), count, left);
            std::copy_n(player->workRight.data(), count, right);
        }
        else
        {
            player->apiXruns.fetch_add(1);
            player->starvation.fetch_add(1);
        }
    }

    const double renderMicros = static_cast<double>(platform::monotonicNanoseconds() - callbackStart) / 1000.0;
    raiseToAtLeast(worstRenderMicros, static_cast<uint64_t>(renderMicros));
    const bool over = bufferMicros > 0.0 && renderMicros >= bufferMicros;
    const bool severe = bufferMicros > 0.0 && renderMicros >= 1.75 * bufferMicros;

    if (!stable)
    {
        // Settling ends after 8 callbacks in a row that are on time, or at the limit, so a machine
        // that is slow throughout still becomes stable.
        const uint32_t settled = settleCallbacks.fetch_add(1) + 1;
        uint32_t run = 0;
        if (!late && !over)
            run = onTimeRun.fetch_add(1) + 1;
        else
            onTimeRun = 0;
        if (run >= 8 || settled >= settleLimit(bufferMicros))
        {
            stable = true;
            onTimeRun = 0;
        }
        // Slow renders during settling leave no trace in the counters. Clearing hasLast means the
        // first interval measured lies between two callbacks that both ran after settling.
        consecutiveSlow = 0;
        consecutiveLate = 0;
        hasLast = false;
        return;
    }
    if (!over)
    {
        consecutiveSlow = 0;
        return;
    }
    // With a 10 ms period, a single 12 ms render counts nothing, a second in a row adds to dspLate
    // and a third adds to starvation too. One render of 17.5 ms adds to dspLate at once, and one
    // of 22.5 ms to both.
    const uint32_t slow = consecutiveSlow.fetch_add(1) + 1;
    if (severe || slow >= 2)
        dspLate.fetch_add(1);
    if (renderMicros >= 2.25 * bufferMicros || slow >= 3)
        starvation.fetch_add(1);
}

void AsioPcmEngine::leadFill(int frames)
{
    auto* player = dspSource.load(std::memory_order_acquire);
    if (player == nullptr)
        return;
    const double rate = sampleRate.load(std::memory_order_relaxed);
    // The lead is never under a quarter second: 0.1 s at 48 kHz still gives 12000 frames.
    const auto leadFrames = static_cast<uint64_t>(std::max(leadSeconds.load(), 0.25) * rate);
    const auto block = static_cast<uint64_t>(frames);
    const bool stream = player->streamActive.load();
    const bool network = stream && player->streamIsNetwork.load();
    const uint64_t held = leadWrite.load() >= leadRead.load() ? leadWrite.load() - leadRead.load() : 0;
    // An armed network stream below its lead takes up to three blocks per callback, so the ring
    // grows although playback drains one.
    const int passes = network && startArmed.load() && held < leadFrames ? 3 : 1;

    for (int pass = 0; pass < passes; ++pass)
    {
        const uint64_t write = leadWrite.load(std::memory_order_relaxed);
        const uint64_t read = leadRead.load(std::memory_order_relaxed);
        // Stops at the lead plus one block, or when the block would fill the ring. The write <
        // read test keeps the unsigned differences from wrapping.
        if (write < read || write - read >= block + leadFrames || write - read + block >= ringFrames)
            return;
        const uint64_t sendW = sendWrite.load(std::memory_order_relaxed);
        // The acquire pairs with the release in takeRoomSendFrames, so slots are overwritten only
        // after they were copied out. A full send ring also stops the lead ring, which keeps the
        // same blocks going to both.
        const uint64_t sendR = sendRead.load(std::memory_order_acquire);
        if (sendW < sendR || sendW - sendR + block >= ringFrames)
            return;

        // A stream is taken only once its frames are there: a silent stretch sent for a seek or an
        // empty ring would reach the followers as part of the programme.
        if (stream)
        {
            if (player->seekPending.load())
                return;
            const uint64_t streamW = player->streamWrite.load(std::memory_order_acquire);
            const uint64_t streamR = player->streamRead.load(std::memory_order_relaxed);
            const uint64_t available = streamW >= streamR ? streamW - streamR : 0;
            // At the end of the stream neither the prebuffer nor a whole block is waited for;
            // otherwise a short tail would never be played.
            if (!player->streamEof.load())
            {
                if (!player->streamStarted.load())
                {
                    const double outputRate = std::max(player->outputRate.load(), 8000.0);
                    const double seconds =
                        player->networkRebuffer.load() ? 6.0 : player->networkPrebufferSeconds.load();
                    // A local stream at 48 kHz works out at 3600 frames and is raised to 4096; at
                    // 192 kHz it needs 14400. A network rebuffer at 48 kHz needs 288000.
                    const double need = network ? std::clamp(seconds * outputRate, 4096.0, 6291456.0)
                                                : std::clamp(0.075 * outputRate, 4096.0, 32768.0);
                    if (static_cast<double>(available) < need)
                        return;
                    // From here on one block is enough, until streamStarted is cleared again.
                    player->streamStarted = true;
                    player->networkRebuffer = false;
                }
                if (available < std::max<uint64_t>(block, 1))
                    return;
            }
        }

        const auto count = static_cast<size_t>(frames);
        if (player->workLeft.size() >= count && player->workRight.size() >= count)
        {
            player->pullSource(static_cast<uint32_t>(frames), false);
            for (size_t i = 0; i < count; ++i)
            {
                scratchLeft[i] = player->workLeft[i];
                scratchRight[i] = player->workRight[i];
            }
        }
        else
        {
            // Silence is still written to both rings, so their positions advance together.
            for (size_t i = 0; i < count; ++i)
                scratchLeft[i] = scratchRight[i] = 0.0f;
        }
        copyToRing(leadRingLeft, write, scratchLeft, frames);
        copyToRing(leadRingRight, write, scratchRight, frames);
        copyToRing(sendRingLeft, sendW, scratchLeft, frames);
        copyToRing(sendRingRight, sendW, scratchRight, frames);
        // The counters move only after the samples are in place: a reader that acquires the new
        // count also sees the frames it covers.
        leadWrite.store(write + block, std::memory_order_release);
        sendWrite.store(sendW + block, std::memory_order_release);
    }
}

// Frames before the gate's offset keep the zeros written at the start of the callback; only the n
// frames from there on come from a ring.
void AsioPcmEngine::streamOutput(float* left, float* right, int frames, uint64_t presentNs)
{
    if (!startArmed.load(std::memory_order_acquire))
        return;
    const double rate = sampleRate.load(std::memory_order_relaxed);
    const auto gate = dopStartOffset(presentNs, frames, rate, startTargetNs.load());
    if (!gate.starts)
        return;
    const int offset = gate.offset;
    const int n = frames - offset;
    const int32_t mode = streamMode.load(std::memory_order_relaxed);

    if (mode == 2)
    {
        const uint64_t previousNs = lastCallbackNs.exchange(presentNs);
        const uint32_t previousFrames = lastCallbackFrames.exchange(static_cast<uint32_t>(frames));
        if (previousNs != 0 && previousFrames != 0 && presentNs > previousNs && rate > 0.0)
        {
            // A gap of at least 1.7 blocks means the driver dropped callbacks. With 480 frames at
            // 48 kHz, 30 ms between blocks is 1440 frames, so 960 are missing; readRemote skips
            // that many to stay on the timeline.
            const double expected = previousFrames * 1e9 / rate;
            const auto gap = static_cast<double>(presentNs - previousNs);
            if (gap >= 1.7 * expected)
            {
                const double missing = gap * rate / 1e9 - previousFrames;
                if (missing >= 0.5 * previousFrames)
                {
                    const auto skip = static_cast<uint64_t>(missing + 0.5);
                    if (skip > 0)
                    {
                        remoteReader.pendingSkip.fetch_add(skip);
                        timingMisses.fetch_add(1);
                        xruns.fetch_add(1);
                    }
                }
            }
        }
    }

    const bool read = mode == 2 ? readRemote(left, right, offset, n) : readLead(left, right, offset, n);
    if (!read)
    {
        // A failed read moves no ring position and writes nothing, so the block stays silent.
        starvation.fetch_add(1);
        return;
    }
    // Stream modes have no settling phase; the first block read marks the path stable.
    stable = true;
    auto* player = dspSource.load(std::memory_order_acquire);
    const auto count = static_cast<size_t>(n);
    if (player != nullptr && n > 0 && player->workLeft.size() >= count && player->workRight.size() >= count)
    {
        // renderMix works in place on the player's work buffers, so the samples go in and come
        // back. If those buffers are too small, the ring samples go out as they are.
        std::copy_n(left + offset, count, player->workLeft.data());
        std::copy_n(right + offset, count, player->workRight.data());
        player->renderMix(static_cast<uint32_t>(n), dsdDerived.load(), true);
        std::copy_n(player->workLeft.data(), count, left + offset);
        std::copy_n(player->workRight.data(), count, right + offset);
    }
    uint64_t expectedStart = 0;
    const auto started = presentNs + static_cast<uint64_t>(offset * 1e9 / std::max(rate, 1.0));
    // The exchange succeeds only while the value is 0, so just the first played block is recorded.
    // An offset of 240 frames at 48 kHz puts the start 5 ms after the block's own time.
    actualStartNs.compare_exchange_strong(expectedStart, started);
}

bool AsioPcmEngine::readLead(float* left, float* right, int offset, int n)
{
    const uint64_t write = leadWrite.load(std::memory_order_acquire);
    const uint64_t read = leadRead.load(std::memory_order_relaxed);
    // All or nothing: a partly available block is left in the ring for a later callback.
    if (n < 0 || write < read + static_cast<uint64_t>(n))
        return false;
    copyFromRing(leadRingLeft, read, left + offset, n);
    copyFromRing(leadRingRight, read, right + offset, n);
    leadRead.store(read + static_cast<uint64_t>(n), std::memory_order_release);
    return true;
}

// Reads n output frames from a fractional position that advances by the servo's ratio. Both
// branches check the whole range before writing, so a failure leaves the output and the reader's
// position untouched.
bool AsioPcmEngine::readRemote(float* left, float* right, int offset, int n)
{
    auto& reader = remoteReader;
    const double rate = reader.rate.load(std::memory_order_relaxed);
    const uint64_t write = remoteWrite.load(std::memory_order_acquire);
    const uint64_t entryRead = remoteRead.load(std::memory_order_relaxed);
    // The negated comparison also turns away a NaN rate.
    if (!(rate > 0.0) || n <= 0 || write <= entryRead)
        return false;
    if (!reader.started.load())
    {
        reader.readPosition = static_cast<double>(entryRead);
        reader.servoPpm = 0.0;
        reader.started = true;
    }

    const bool enabled = reader.servoEnabled.load();
    const double target = enabled ? reader.servoTargetPpm.load() : 0.0;
    double ppm = reader.servoPpm.load();
    // Moves towards the target with a 2 s time constant whatever the block size; 480 frames at 48
    // kHz close about 0.5 % of the distance. This avoids audible jumps in pitch.
    ppm += (1.0 - std::exp(-0.5 * n / rate)) * (target - ppm);
    // The decay alone would take long to get near enough to zero; snapping makes the ratio exactly
    // 1, which the plain copy below needs.
    if (!enabled && std::abs(ppm) < 1e-4)
        ppm = 0.0;
    reader.servoPpm = ppm;
    const double ratio = 1.0 + ppm * 1e-6;

    // Skipped frames are output frames, so they are scaled to source frames: 960 at 100 ppm become
    // 960.096.
    double p = std::max(static_cast<double>(entryRead), reader.readPosition.load())
               + static_cast<double>(reader.pendingSkip.load()) * ratio;
    // At unity ratio and on a whole frame, samples are copied unaltered. A fractional position
    // left by the servo stays fractional at ratio 1, so it keeps being interpolated.
    if (std::abs(ratio - 1.0) < 1e-12 && std::abs(p - std::round(p)) <= 1e-9)
    {
        const double rounded = std::round(p);
        if (!(rounded >= 0.0) || rounded > static_cast<double>(write))
            return false;
        const auto q = static_cast<uint64_t>(rounded);
        if (write - q < static_cast<uint64_t>(n))
            return false;
        copyFromRing(remoteRingLeft, q, left + offset, n);
        copyFromRing(remoteRingRight, q, right + offset, n);
        p += n;
    }
    else
    {
        if (!std::isfinite(p) || p < 0.0 || p >= static_cast<double>(write))
            return false;
        const double last = p + (n - 1) * ratio;
        // Interpolation reads two frames past the last base: a last position of 100.4 uses frames
        // 99 to 102, so write must be at least 103.
        if (!std::isfinite(last) || last < 0.0 || std::floor(last) + 3.0 > static_cast<double>(write))
            return false;
        for (int j = 0; j < n; ++j)
        {
            const auto base = static_cast<uint64_t>(std::floor(p));
            const double t = std::clamp(p - static_cast<double>(base), 0.0, 1.0);
            // Frames before entryRead have been given back to the producer, so the first one
            // stands in for its own left neighbour.
            const uint64_t before = base > entryRead ? base - 1 : base;
            const auto at = [&](const SampleRing& ring, uint64_t frame)
            { return static_cast<double>(ring[static_cast<size_t>(frame & ringMask)]); };
            left[offset + j] =
                static_cast<float>(cubicLagrange(at(remoteRingLeft, before), at(remoteRingLeft, base),
                                                 at(remoteRingLeft, base + 1), at(remoteRingLeft, base + 2), t));
            right[offset + j] =
                static_cast<float>(cubicLagrange(at(remoteRingRight, before), at(remoteRingRight, base),
                                                 at(remoteRingRight, base + 1), at(remoteRingRight, base + 2), t));
            p += ratio;
        }
    }

    if (std::isfinite(p) && p >= 0.0)
    {
        reader.readPosition = p;
        // Cleared only after a successful read; a skip found during starvation is kept for the
        // next attempt.
        reader.pendingSkip = 0;
    }
    const double whole = std::floor(p);
    // Stays one frame behind the position, as the next block may need that frame as its left
    // neighbour: a position of 1000.3 releases up to 999.
    remoteRead.store(whole >= 1.0 ? static_cast<uint64_t>(whole) - 1 : 0, std::memory_order_release);
    return true;
}
} // namespace lumentide::app
