/*
 * Opens an ASIO driver for PCM output through JUCE, attaches the player's DSP to it, and keeps the
 * bookkeeping of the streams it plays. open sets up the device, the DSP and the counters before it
 * starts the callbacks, and close takes them down again. streamMode selects the source: 0 is no
 * stream, 1 the live lead ring, 2 the remote ring. A begin call resets the counters with the mode
 * at 0 and publishes the new mode last, and pushRemoteFrames then feeds the remote ring.
 */
#include "playback/output/AsioPcmEngine.h"

#include "platform/asio/AsioDeviceType.h"
#include "playback/output/DeviceSample.h"
#include "playback/output/WasapiDuplexEngine.h"

#include <algorithm>
#include <cmath>

namespace lumentide::app
{
namespace
{
constexpr uint64_t maxLatencyNs = 250000000;
} // namespace

AsioPcmEngine::~AsioPcmEngine() { close(); }

bool AsioPcmEngine::open(const juce::String& name, double rate, WasapiDuplexEngine& player, TubeEngine* tube,
                         juce::String& error)
{
    close();
    error.clear();
    // The negated comparison also refuses NaN, which a plain "less than" test would let through.
    if (name.trim().isEmpty() || !(rate >= 8000.0))
    {
        error = "Invalid ASIO driver or PCM sample rate.";
        return false;
    }

    deviceType.reset(platform::asio::createAsioDeviceType(asioChannelWriterFor));
    if (deviceType == nullptr)
    {
        error = "JUCE could not create the native ASIO device type.";
        return false;
    }
    // JUCE needs this scan before names are listed or a device is created.
    deviceType->scanForDevices();
    juce::String chosen;
    for (const auto& candidate : deviceType->getDeviceNames(false))
        if (candidate.equalsIgnoreCase(name))
        {
            // Creation and messages use the driver's own spelling, whatever case the caller gave.
            chosen = candidate;
            break;
        }
    if (chosen.isEmpty())
    {
        error = "ASIO driver is installed/selected but is not currently openable: " + name;
        return false;
    }
    device.reset(deviceType->createDevice(chosen, {}));
    if (device == nullptr)
    {
        error = "Unable to instantiate ASIO driver: " + chosen;
        return false;
    }

    // From here a failure gives back the device and its type.
    auto fail = [this, &error](const juce::String& text)
    {
        error = text;
        if (device != nullptr)
            device->close();
        device.reset();
        deviceType.reset();
        return false;
    };

    const auto rates = device->getAvailableSampleRates();
    // A driver that would not start lists no rates; its own reason says more than the rate.
    if (rates.isEmpty() && device->getLastError().isNotEmpty())
        return fail("ASIO driver could not start (" + chosen + "): " + device->getLastError());
    // 44100.3 passes for 44100. An empty list without an error text is refused here too.
    if (std::none_of(rates.begin(), rates.end(), [rate](double offered) { return std::abs(offered - rate) <= 0.5; }))
        return fail("ASIO driver does not expose the required native PCM rate " + juce::String(rate) + " Hz.");

    int size = device->getDefaultBufferSize();
    if (size < 1)
    {
        const auto sizes = device->getAvailableBufferSizes();
        // Without a usable default the middle entry is taken: 64, 128, 256, 512 gives 256.
        if (!sizes.isEmpty())
            size = sizes[sizes.size() / 2];
    }
    if (size < 1)
        size = 512;

    juce::BigInteger outputs;
    // Bits 0 and 1 select the first two outputs; the empty set passed to open selects no inputs.
    outputs.setRange(0, 2, true);
    const auto openError = device->open({}, outputs, rate, size);
    if (openError.isNotEmpty())
        return fail("ASIO open failed (" + chosen + "): " + openError);

    // The driver may settle on other figures than those asked for, so the DSP, latency and clock
    // below are set from what it reports.
    const double actualRate = device->getCurrentSampleRate();
    const int actualSize = device->getCurrentBufferSizeSamples();
    if (!(actualRate >= 8000.0) || actualSize < 1)
        return fail("ASIO driver opened with an invalid rate/buffer.");

    if (!scratchLeft.allocate(true) || !scratchRight.allocate(true)
        || !player.prepareDsp(tube, actualRate, static_cast<uint32_t>(actualSize)))
        return fail("Lumentide DSP core could not prepare for ASIO PCM.");

    dspSource = &player;
    driverName = chosen;
    sampleRate = actualRate;
    bufferSize = actualSize;
    const int latency = device->getOutputLatencyInSamples();
    uint64_t latencyNs = 0;
    if (latency >= 1)
    {
        const auto ns = std::llround(latency * 1e9 / actualRate);
        // 512 samples at 48000 Hz give 10666667 ns. A latency above the limit becomes 0 and is not
        // cut to the limit.
        latencyNs = ns <= static_cast<long long>(maxLatencyNs) ? static_cast<uint64_t>(ns) : 0;
    }
    outputLatencyNs = latencyNs;
    framesRendered = 0;
    clock.reset(actualRate);
    resetRemoteReader(actualRate);
    resetPlainState();
    for (auto* counter : {&xruns, &dspLate, &timingMisses, &starvation, &worstRenderMicros, &worstJitterMicros})
        counter->store(0);
    isOpen = true;

    // Callbacks can begin within this call, so the state they use has to be set up above it.
    device->start(this);

    if (!startWatcher())
    {
        // The device is running and the player attached by now, so this needs the full close,
        // which also detaches the player; the fail helper does not.
        close();
        error = "ASIO volume watcher thread could not be started.";
        return false;
    }
    return true;
}

void AsioPcmEngine::close()
{
    // The order matters: the stream is switched off and the watcher stopped while the device still
    // exists, then the callbacks are ended by the device's stop. A repeated close finds no device
    // and no player, and just resets the state again.
    endStream();
    isOpen = false;
    stopWatcher();
    if (device != nullptr)
    {
        device->stop();
        device->close();
    }
    // Must follow the device's stop, because it clears work buffers of the player that a running
    // callback could be using.
    shutDownDsp();
    device.reset();
    deviceType.reset();
    driverName.clear();
    sampleRate = 0.0;
    bufferSize = 0;
    outputLatencyNs = 0;
    framesRendered = 0;
    clock.reset(0.0);
    resetRemoteReader(0.0);
    resetPlainState();
}

void AsioPcmEngine::shutDownDsp()
{
    // Taking the pointer out in one step means that a second call finds null and leaves the player
    // alone.
    auto* player = dspSource.exchange(nullptr);
    if (player == nullptr)
        return;
    // The thread has to end before the buffers and rates below are cleared under it.
    player->stopAnalyzerThread();
    player->running = false;
    player->workLeft.clear();
    player->workRight.clear();
    player->outputRate = 0.0;
    player->bufferFrames = 0;
    player->tube = nullptr;
}

AsioPcmEngine::PlainPathSnapshot AsioPcmEngine::plainPathSnapshot() const
{
    PlainPathSnapshot snapshot;
    // The values are loaded one by one, so a snapshot taken during playback can mix two moments.
    snapshot.primed = primed.load();
    snapshot.stable = stable.load();
    snapshot.holdoff = holdoff.load();
    snapshot.primeWaits = primeWaits.load();
    snapshot.settleCallbacks = settleCallbacks.load();
    return snapshot;
}

void AsioPcmEngine::resetPlainState()
{
    primeWaits = 0;
    primed = false;
    resetSettleState();
}

void AsioPcmEngine::resetSettleState()
{
    // Can be reset without the priming state: primed and primeWaits keep their values unless
    // resetPlainState is called.
    settleCallbacks = 0;
    onTimeRun = 0;
    stable = false;
    hasLast = false;
    consecutiveLate = 0;
    consecutiveSlow = 0;
}

void AsioPcmEngine::resetRemoteReader(double rate)
{
    // A rate outside 8000 to 384000 Hz, or NaN, is stored as 0: 48000 stays, 768000 becomes 0.
    remoteReader.rate = rate >= 8000.0 && rate <= 384000.0 ? rate : 0.0;
    remoteReader.readPosition = 0.0;
    remoteReader.servoTargetPpm = 0.0;
    remoteReader.servoPpm = 0.0;
    remoteReader.pendingSkip = 0;
    remoteReader.started = false;
    remoteReader.servoEnabled = false;
}

void AsioPcmEngine::resetForNewTrack()
{
    // Statistics and reader state start over for the track, while the device, the DSP and the
    // stream mode are left as they are.
    for (auto* counter : {&xruns, &dspLate, &timingMisses, &starvation, &worstRenderMicros, &worstJitterMicros})
        counter->store(0);
    resetPlainState();
    resetRemoteReader(sampleRate.load());
}

void AsioPcmEngine::beginStream(int32_t newMode, double lead, bool dsd)
{
    // A lead of 0.1 s becomes 0.25 s, and one of 5 s becomes 3 s.
    leadSeconds = std::clamp(lead, 0.25, 3.0);
    dsdDerived = dsd;
    startArmed = false;
    startTargetNs.exchange(0);
    actualStartNs.exchange(0);
    lastCallbackNs.exchange(0);
    lastCallbackFrames.exchange(0);
    resetRemoteReader(sampleRate.load());
    // Stored last with release, so a thread that loads this mode with acquire also sees the rings
    // and the resets made before it.
    streamMode.store(newMode, std::memory_order_release);
}

void AsioPcmEngine::beginLiveStream(double lead, bool dsd)
{
    // The callback writes both rings: their pages are touched here, never on the driver's thread.
    if (!leadRingLeft.allocate(true) || !leadRingRight.allocate(true) || !sendRingLeft.allocate(true)
        || !sendRingRight.allocate(true))
        return endStream();
    // The mode goes to 0 first, so that a thread reading it from now on finds no stream while the
    // counters are being reset.
    streamMode = 0;
    for (auto* counter : {&leadWrite, &leadRead, &sendWrite, &sendRead})
        counter->exchange(0);
    beginStream(1, lead, dsd);
}

void AsioPcmEngine::beginRemoteStream(double lead, bool dsd)
{
    // If either ring cannot be allocated the call ends with no stream at all; the caller gets no
    // result and has to look at the state.
    if (!remoteRingLeft.allocate() || !remoteRingRight.allocate())
        return endStream();
    streamMode = 0;
    for (auto* counter : {&remoteWrite, &remoteRead, &remoteNextPosition})
        counter->exchange(0);
    beginStream(2, lead, dsd);
}

void AsioPcmEngine::endStream()
{
    streamMode = 0;
    dsdDerived = false;
    startArmed = false;
    // Each write counter is cleared before its read counter, so a reader in between can see write
    // below read; bufferedStreamFrames reports that as empty.
    for (auto* counter : {&startTargetNs, &actualStartNs, &lastCallbackNs, &leadWrite, &leadRead, &sendWrite, &sendRead,
                          &remoteWrite, &remoteRead, &remoteNextPosition})
        counter->exchange(0);
    lastCallbackFrames.exchange(0);
    resetRemoteReader(sampleRate.load());
}

uint64_t AsioPcmEngine::bufferedStreamFrames() const
{
    uint64_t write = 0, read = 0;
    switch (streamMode.load())
    {
    case 1:
        write = leadWrite;
        read = leadRead;
        break;
    case 2:
        write = remoteWrite;
        read = remoteRead;
        break;
    default:
        return 0;
    }
    // Without this test, write 0 and read 5000 would wrap to an enormous unsigned count and look
    // like a full buffer.
    return write >= read ? write - read : 0;
}

bool AsioPcmEngine::isStreamPrimed() const
{
    const double rate = sampleRate;
    // A lead of 0.25 s at 48000 Hz needs 12000 buffered frames.
    return isOpen && rate > 0.0 && bufferedStreamFrames() >= static_cast<uint64_t>(leadSeconds * rate);
}

bool AsioPcmEngine::pushRemoteFrames(uint64_t position, const float* interleavedStereo, uint32_t frames)
{
    // The stream's mode is published after its rings, so this also sees them.
    if (streamMode.load(std::memory_order_acquire) != 2)
        return false;
    const uint64_t write = remoteWrite.load(std::memory_order_relaxed);
    const uint64_t read = remoteRead.load(std::memory_order_acquire);
    // Blocks must follow each other exactly. Starting from 0, a block of 480 frames makes 480 the
    // next accepted position; a repeat or a gap is refused and changes nothing.
    if (interleavedStereo == nullptr || frames == 0 || position != remoteNextPosition || write < read)
        return false;
    const uint64_t buffered = write - read;
    // A block goes in whole or not at all. The first test keeps the subtraction in the second from
    // wrapping.
    if (buffered > ringFrames || ringFrames - buffered < frames)
        return false;
    // NaN and infinities become silence, so they never enter the ring.
    auto finite = [](float sample) { return std::isfinite(sample) ? sample : 0.0f; };
    for (uint32_t i = 0; i < frames; ++i)
    {
        // The counters run on without wrapping to the ring's size; the mask finds the slot and
        // needs ringFrames to be a power of two. With 8 slots, frame 9 would land in slot 1.
        const size_t slot = static_cast<size_t>((write + i) & (ringFrames - 1));
        remoteRingLeft[slot] = finite(interleavedStereo[2 * i]);
        remoteRingRight[slot] = finite(interleavedStereo[2 * i + 1]);
    }
    // Published after the samples, so a reader that acquires the new count also sees the frames it
    // covers.
    remoteWrite.store(write + frames, std::memory_order_release);
    remoteNextPosition = position + frames;
    return true;
}

void AsioPcmEngine::armStart(uint64_t targetNs)
{
    actualStartNs = 0;
    lastCallbackNs = 0;
    lastCallbackFrames = 0;
    // The target is set before the gate is armed, and a target of 0 leaves it disarmed.
    startTargetNs = targetNs;
    startArmed = targetNs != 0;
}

void AsioPcmEngine::setServo(bool enabled, double targetPpm)
{
    remoteReader.servoTargetPpm = targetPpm;
    remoteReader.servoEnabled = enabled;
}

double AsioPcmEngine::positionSeconds() const
{
    // A remote stream reports 0 here, as does no stream.
    if (streamMode.load() != 1)
        return 0.0;
    // 96000 frames read at 48000 Hz give 2 seconds. The minimum of 1 avoids dividing by the zero
    // rate of a closed engine.
    return static_cast<double>(leadRead.load()) / std::max(1.0, sampleRate.load());
}
} // namespace lumentide::app
