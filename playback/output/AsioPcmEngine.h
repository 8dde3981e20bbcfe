#pragma once

#include "engines/ListeningModeEngines.h"
#include "playback/output/SampleRing.h"
#include "playback/output/OutputEngineStatus.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace lumentide::app
{
class WasapiDuplexEngine;

// Native-rate PCM on an ASIO driver. This build holds the engine's rings and stream state and
// accepts remote frames; opening a driver is not part of it yet, so open() reports that the ASIO
// device type cannot be created. A stream's rings are reserved when it begins.
class AsioPcmEngine final : public OutputEngineStatus
{
public:
    static constexpr size_t ringFrames = size_t(1) << 20;

    AsioPcmEngine() = default;
    ~AsioPcmEngine() override;
    AsioPcmEngine(const AsioPcmEngine&) = delete;
    AsioPcmEngine& operator=(const AsioPcmEngine&) = delete;

    // Message thread or a Link thread; false with the reason.
    bool open(const juce::String& driverName, double rate, WasapiDuplexEngine& dspSource, TubeEngine* tube,
              juce::String& error);
    void close();

    // Zeroes the statistics (not callbacks), the settling state and the remote reader for a new track.
    void resetForNewTrack();
    void beginLiveStream(double leadSeconds, bool dsdDerived);
    void beginRemoteStream(double leadSeconds, bool dsdDerived);
    void endStream();
    uint64_t bufferedStreamFrames() const;
    bool isStreamPrimed() const;
    // Link receive thread: stores the block when a remote stream runs, it follows the previous one
    // and fits.
    bool pushRemoteFrames(uint64_t position, const float* interleavedStereo, uint32_t frames);
    // Room sender thread, the send ring's only reader: up to maxFrames interleaved stereo frames of
    // the leader's live stream; position is the stream frame of the first. The count taken.
    uint32_t takeRoomSendFrames(float* interleavedStereo, uint32_t maxFrames, uint64_t& position);

    bool isRunning() const override { return isOpen.load(); }
    // Seconds of the leader's local stream played so far; 0 outside that stream.
    double positionSeconds() const override;
    double outputSampleRate() const override { return sampleRate.load(); }
    uint64_t xrunCount() const override { return xruns.load(); }
    uint64_t dspLateCount() const override { return dspLate.load(); }
    // Which stream runs: 0 none, 1 the leader's local stream, 2 a remote stream.
    int32_t currentStreamMode() const { return streamMode.load(); }
    // Link start scheduling: the leader's start time, or 0 to disarm. Message or Link thread.
    void armStart(uint64_t targetNs);
    bool hasStarted() const { return actualStartNs.load() != 0; }
    // The drift servo's inputs (message thread).
    void setServo(bool enabled, double targetPpm);
    uint64_t callbackCount() const { return callbacks.load(); }

    juce::String driverName;
    std::atomic<bool> isOpen{false};
    std::atomic<double> sampleRate{0.0};
    std::atomic<int32_t> bufferSize{0};
    std::atomic<uint64_t> callbacks{0};
    std::atomic<uint64_t> xruns{0}, dspLate{0}, timingMisses{0}, starvation{0}, worstRenderMicros{0},
        worstJitterMicros{0};
    std::atomic<int32_t> streamMode{0};
    std::atomic<uint64_t> leadWrite{0}, leadRead{0}, sendWrite{0}, sendRead{0};
    std::atomic<uint64_t> remoteWrite{0}, remoteRead{0}, remoteNextPosition{0};
    std::atomic<uint64_t> startTargetNs{0}, actualStartNs{0}, lastCallbackNs{0};
    std::atomic<uint32_t> lastCallbackFrames{0};
    std::atomic<double> leadSeconds{1.0};
    std::atomic<bool> startArmed{false};
    std::atomic<bool> dsdDerived{false};
    std::atomic<double> servoTargetPpm{0.0}, servoPpm{0.0};
    std::atomic<bool> servoEnabled{false};

private:
    void beginStream(int32_t newMode, double lead, bool dsd);

    SampleRing leadRingLeft{ringFrames}, leadRingRight{ringFrames};
    SampleRing sendRingLeft{ringFrames}, sendRingRight{ringFrames};
    SampleRing remoteRingLeft{ringFrames}, remoteRingRight{ringFrames};
};
} // namespace lumentide::app
