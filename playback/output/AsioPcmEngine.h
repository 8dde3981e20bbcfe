#pragma once

#include "engines/ListeningModeEngines.h"
#include "playback/output/ClockObserver.h"
#include "playback/output/OutputEngineStatus.h"
#include "playback/output/SampleRing.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace lumentide::app
{
class WasapiDuplexEngine;

// PCM at the source's native rate on an ASIO driver, through the framework's ASIO device type. The
// local player stays the signal source and DSP host: the engine asks it for blocks (mode 0), renders
// its raw output ahead into a local and a room-send ring (mode 1, a Link leader) or plays frames
// pushed in from outside through its mix (mode 2, a Link follower). It never resamples for the
// driver. open, close and the stream operations run on one owner thread at a time (message or a
// Link thread); the device callback runs on the driver's thread and takes no lock; a watcher thread
// mutes the plain path for about 300 ms when the default endpoint's volume or mute changes.
class AsioPcmEngine final : public juce::AudioIODeviceCallback, public OutputEngineStatus
{
public:
    static constexpr size_t ringFrames = size_t(1) << 20;
    static constexpr size_t scratchFrames = 65536;

    AsioPcmEngine() = default;
    ~AsioPcmEngine() override;
    AsioPcmEngine(const AsioPcmEngine&) = delete;
    AsioPcmEngine& operator=(const AsioPcmEngine&) = delete;

    // Opens the named driver at exactly this rate with the player as DSP host; false with the reason.
    bool open(const juce::String& name, double rate, WasapiDuplexEngine& dspSource, TubeEngine* tube,
              juce::String& error);
    // Ends any stream and gives the device and the player's DSP set-up back. Safe to repeat.
    void close();

    // Zeroes the statistics (not callbacks), the settling state and the remote reader for a new track.
    void resetForNewTrack();
    void beginLiveStream(double leadSeconds, bool dsdDerived);
    void beginRemoteStream(double leadSeconds, bool dsdDerived);
    void endStream();
    uint64_t bufferedStreamFrames() const;
    bool isStreamPrimed() const;
    // Mode 2 input (a Link receive thread or the room DSD pump): stores the block when it follows
    // the previous one and fits; a non-finite sample is stored as 0.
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
    int32_t currentStreamMode() const { return streamMode.load(); }
    // The start gate: the presentation time to start at, or 0 to disarm. Owner thread.
    void armStart(uint64_t targetNs);
    bool hasStarted() const { return actualStartNs.load() != 0; }
    // The drift servo's inputs (owner's timer or Link thread).
    void setServo(bool enabled, double targetPpm);
    uint64_t callbackCount() const { return callbacks.load(); }
    ClockObserver::Snapshot clockSnapshot() const { return clock.takeSnapshot(); }
    const ClockObserver& clockObserver() const { return clock; }
    uint64_t getOutputLatencyNs() const { return outputLatencyNs.load(); }
    juce::String getDriverName() const { return driverName; }

    // The device callback (driver thread).
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void audioDeviceError(const juce::String&) override {}

    // Body of the volume watcher thread.
    void volumeWatcherMain();
    // Tests make the watcher thread's creation fail as a resource error would.
    static void failWatcherStartForTesting(bool fail);

    // Where the plain path stands (any thread; the fields may come from two callbacks).
    struct PlainPathSnapshot
    {
        bool primed = false;
        bool stable = false;
        int32_t holdoff = 0; // callbacks still muted after a volume or mute change
        uint32_t primeWaits = 0;
        uint32_t settleCallbacks = 0;
    };
    PlainPathSnapshot plainPathSnapshot() const;

    // ---- read by the owner and the views; written by the engine --------------------------------
    std::atomic<bool> isOpen{false};
    std::atomic<double> sampleRate{0.0};
    std::atomic<int32_t> bufferSize{0};
    std::atomic<uint64_t> callbacks{0}; // every callback, never reset
    std::atomic<uint64_t> xruns{0}, dspLate{0}, timingMisses{0}, starvation{0}, worstRenderMicros{0},
        worstJitterMicros{0};
    std::atomic<int32_t> streamMode{0};
    // Ring counters: each side writes its own; sendRead is advanced by the Link room sender thread.
    std::atomic<uint64_t> leadWrite{0}, leadRead{0}, sendWrite{0}, sendRead{0};
    std::atomic<uint64_t> remoteWrite{0}, remoteRead{0}, remoteNextPosition{0};
    // Start gate: the owner (message or Link thread) arms it; the callback records the actual start once.
    std::atomic<uint64_t> startTargetNs{0}, actualStartNs{0}, lastCallbackNs{0};
    std::atomic<uint32_t> lastCallbackFrames{0};
    std::atomic<double> leadSeconds{1.0};
    std::atomic<bool> startArmed{false};
    std::atomic<bool> dsdDerived{false};
    // Mode 2 read state: the callback's, reset by the owner between streams and tracks; the servo's
    // target and switch are written by the owner's timer and the Link side.
    struct RemoteReader
    {
        std::atomic<double> rate{0.0};
        std::atomic<double> readPosition{0.0};
        std::atomic<double> servoTargetPpm{0.0};
        std::atomic<double> servoPpm{0.0};
        std::atomic<uint64_t> pendingSkip{0};
        std::atomic<bool> started{false};
        std::atomic<bool> servoEnabled{false};
    } remoteReader;
    std::atomic<uint64_t> framesRendered{0};
    std::atomic<uint64_t> outputLatencyNs{0};

    // The room-send ring the Link room sender drains in mode 1 (sendRead up to sendWrite).
    const SampleRing& sendRingLeftChannel() const { return sendRingLeft; }
    const SampleRing& sendRingRightChannel() const { return sendRingRight; }
    // The remote ring (mode 2) as pushed, for the tests that check what a producer stored.
    const SampleRing& remoteRingLeftChannel() const { return remoteRingLeft; }
    const SampleRing& remoteRingRightChannel() const { return remoteRingRight; }

private:
    void beginStream(int32_t newMode, double lead, bool dsd);
    void resetRemoteReader(double rate);
    void resetPlainState();
    void resetSettleState();
    void stopWatcher();
    bool startWatcher();
    void shutDownDsp();

    // The callback's parts (driver thread).
    void plainPath(float* left, float* right, int frames, bool hasOutputs, bool sourceActive, uint64_t callbackStart,
                   double bufferMicros);
    void leadFill(int frames);
    void streamOutput(float* left, float* right, int frames, uint64_t presentNs);
    bool readRemote(float* left, float* right, int offset, int n);
    bool readLead(float* left, float* right, int offset, int n);

    // Plain-path state: the callback advances it; the watcher and the owner reset it.
    std::atomic<uint32_t> consecutiveLate{0};
    std::atomic<uint64_t> lastStartNs{0};
    std::atomic<bool> hasLast{false};
    std::atomic<uint32_t> primeWaits{0};
    std::atomic<bool> primed{false};
    std::atomic<uint32_t> settleCallbacks{0};
    std::atomic<uint32_t> onTimeRun{0};
    std::atomic<bool> stable{false};
    std::atomic<uint32_t> consecutiveSlow{0};
    std::atomic<int32_t> holdoff{0}; // callbacks to mute: the watcher sets it, the callback counts it down

    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    std::unique_ptr<juce::AudioIODevice> device;
    std::atomic<WasapiDuplexEngine*> dspSource{nullptr};
    juce::String driverName;
    ClockObserver clock;

    SampleRing leadRingLeft{ringFrames}, leadRingRight{ringFrames};
    SampleRing sendRingLeft{ringFrames}, sendRingRight{ringFrames};
    SampleRing remoteRingLeft{ringFrames}, remoteRingRight{ringFrames};
    SampleRing scratchLeft{scratchFrames}, scratchRight{scratchFrames};

    std::atomic<bool> watcherStop{false};
    std::thread watcherThread;
    std::mutex watcherLock; // only for the watcher's timed sleep
    std::condition_variable watcherWake;
};
} // namespace lumentide::app
