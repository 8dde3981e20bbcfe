#include "playback/output/AsioPcmEngine.h"

#include <algorithm>

namespace lumentide::app
{
AsioPcmEngine::~AsioPcmEngine() { close(); }

bool AsioPcmEngine::open(const juce::String& name, double rate, WasapiDuplexEngine&, TubeEngine*, juce::String& error)
{
    close();
    error.clear();
    if (name.trim().isEmpty() || rate < 8000.0)
    {
        error = "Invalid ASIO driver or PCM sample rate.";
        return false;
    }
    error = "JUCE could not create the native ASIO device type.";
    return false;
}

void AsioPcmEngine::close()
{
    endStream();
    isOpen = false;
    sampleRate = 0.0;
    bufferSize = 0;
    driverName.clear();
}

void AsioPcmEngine::resetForNewTrack()
{
    for (auto* counter : {&xruns, &dspLate, &timingMisses, &starvation, &worstRenderMicros, &worstJitterMicros})
        counter->store(0);
    servoTargetPpm = 0.0;
    servoPpm = 0.0;
    servoEnabled = false;
}

void AsioPcmEngine::beginStream(int32_t newMode, double lead, bool dsd)
{
    leadSeconds = std::clamp(lead, 0.25, 3.0);
    dsdDerived = dsd;
    startTargetNs = 0;
    actualStartNs = 0;
    lastCallbackNs = 0;
    lastCallbackFrames = 0;
    startArmed = false;
    streamMode = newMode;
}

void AsioPcmEngine::beginLiveStream(double lead, bool dsd)
{
    if (!leadRingLeft.allocate() || !leadRingRight.allocate() || !sendRingLeft.allocate() || !sendRingRight.allocate())
        return endStream();
    leadWrite = leadRead = sendWrite = sendRead = 0;
    beginStream(1, lead, dsd);
}

void AsioPcmEngine::beginRemoteStream(double lead, bool dsd)
{
    if (!remoteRingLeft.allocate() || !remoteRingRight.allocate())
        return endStream();
    remoteWrite = remoteRead = remoteNextPosition = 0;
    beginStream(2, lead, dsd);
}

void AsioPcmEngine::endStream()
{
    streamMode = 0;
    dsdDerived = false;
    startArmed = false;
    startTargetNs = actualStartNs = lastCallbackNs = 0;
    lastCallbackFrames = 0;
    leadWrite = leadRead = sendWrite = sendRead = 0;
    remoteWrite = remoteRead = remoteNextPosition = 0;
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
    return write >= read ? write - read : 0;
}

bool AsioPcmEngine::isStreamPrimed() const
{
    const double rate = sampleRate;
    return isOpen && rate > 0.0 && bufferedStreamFrames() >= static_cast<uint64_t>(leadSeconds * rate);
}

bool AsioPcmEngine::pushRemoteFrames(uint64_t position, const float* interleavedStereo, uint32_t frames)
{
    // The stream's mode is published after its rings, so this also sees them.
    if (streamMode.load(std::memory_order_acquire) != 2)
        return false;
    const uint64_t write = remoteWrite.load(std::memory_order_relaxed);
    const uint64_t read = remoteRead.load(std::memory_order_acquire);
    if (interleavedStereo == nullptr || frames == 0 || position != remoteNextPosition || write < read)
        return false;
    const uint64_t buffered = write - read;
    if (buffered > ringFrames || ringFrames - buffered < frames)
        return false;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const size_t slot = static_cast<size_t>((write + i) & (ringFrames - 1));
        remoteRingLeft[slot] = interleavedStereo[2 * i];
        remoteRingRight[slot] = interleavedStereo[2 * i + 1];
    }
    remoteWrite.store(write + frames, std::memory_order_release);
    remoteNextPosition = position + frames;
    return true;
}

void AsioPcmEngine::armStart(uint64_t targetNs)
{
    startTargetNs = targetNs;
    actualStartNs = 0;
    lastCallbackNs = 0;
    lastCallbackFrames = 0;
    startArmed = targetNs != 0;
}

void AsioPcmEngine::setServo(bool enabled, double targetPpm)
{
    servoTargetPpm = targetPpm;
    servoEnabled = enabled;
}

double AsioPcmEngine::positionSeconds() const
{
    if (streamMode.load() != 1)
        return 0.0;
    return static_cast<double>(leadRead.load()) / std::max(1.0, sampleRate.load());
}
} // namespace lumentide::app
