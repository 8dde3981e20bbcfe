#pragma once

#include "platform/asio/AsioDriver.h"
#include "playback/decoding/AudioDecoder.h"
#include "playback/model/PlaybackTypes.h"
#include "playback/output/ClockObserver.h"
#include "playback/output/OutputEngineStatus.h"
#include "playback/output/RenderRequestChannel.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace lumentide::app
{
// What an open driver holds: the driver object, its COM bookkeeping, the two output buffers and
// the callback record handed to it.
struct AsioDriverHandle
{
    platform::asio::AsioDriver* driver = nullptr; // one reference
    bool comInitialized = false;
    bool buffersCreated = false;
    int32_t sampleType = -1;
    int32_t bufferSize = 0;
    platform::asio::ASIOBufferInfo bufferInfos[2];
    platform::asio::ASIOCallbacks callbacks;
};

// Bit-perfect DSD to an ASIO driver as DoP at the DSD rate / 16, failing closed: a driver that
// cannot carry DoP byte-transparently at that rate is refused; there is no PCM fallback. Open,
// stop, release and restore run on one owner thread at a time (message or Link receive thread);
// fillBuffer runs on the driver's thread and the analyzer on its own.
class AsioDopEngine final : public OutputEngineStatus
{
public:
    AsioDopEngine() = default;
    ~AsioDopEngine() override;
    AsioDopEngine(const AsioDopEngine&) = delete;
    AsioDopEngine& operator=(const AsioDopEngine&) = delete;

    // A local DSF or DFF file on the named driver, idle until `playing` is set; false with the reason.
    bool startFile(const juce::String& driverName, const juce::String& path, juce::String& error);
    // The same with a payload already read (a file on a share is never read again here).
    bool startPayload(const juce::String& driverName, codec::AudioDecoder::DecodedAudio record, juce::String& error);
    // Opens and starts the driver on the record's DSD payload from startFrame; the record is consumed
    // on every path.
    bool openDriver(const juce::String& driverName, codec::AudioDecoder::DecodedAudio record, juce::String& error,
                    uint64_t startFrame = 0);
    // Link follower playing natively: an empty payload of the announced size, filled as it arrives.
    bool prepareRemoteDsd(const juce::String& driverName, uint32_t dsdRate, uint64_t bytesPerChannel, bool lsbFirst,
                          uint64_t startFrames, juce::String& error);
    // Link follower with local DSP: the same payload without any device.
    bool prepareRemoteDsdReceiver(uint32_t dsdRate, uint64_t bytesPerChannel, bool lsbFirst, uint64_t startFrames,
                                  juce::String& error);
    // Gives the driver up and keeps a remote payload, its cursor and counters; false without one.
    bool releaseDevice();
    // Reopens a driver on the kept remote payload and plays on.
    bool restoreDevice(const juce::String& driverName, juce::String& error);
    // Link receive thread: stores a block of both channels when it continues the remote payload
    // exactly and fits the announced length, then publishes it to the output.
    bool acceptRemoteBlock(uint64_t position, const uint8_t* left, const uint8_t* right, uint32_t bytes);
    // The payload's shorter channel in bytes, and its DSD rate; 0 without a payload.
    uint64_t payloadBytes() const;
    uint32_t payloadDsdRate() const { return payload.dsdRate; }
    bool payloadLsbFirst() const { return payload.lsbFirst; }
    // Up to length bytes of both channels from offset; the count copied.
    uint32_t readPayload(uint64_t offset, uint8_t* outLeft, uint8_t* outRight, uint32_t length) const;

    // Safe at any time and repeatedly; underruns stay until the next open.
    void stop();
    // Owner. While the driver runs the cursor is the driver thread's: a seek is a request its next
    // fill carries out (three idle buffers, then the payload from there; the markers alternate on).
    void seek(double seconds);
    double positionSeconds() const override;
    double lengthSeconds() const;
    void meterSnapshot(MeterSnapshot& out) const;
    ClockObserver::Snapshot clockSnapshot() const { return clock.takeSnapshot(); }
    const ClockObserver& clockObserver() const { return clock; }

    juce::String getDriverName() const { return driverName; }
    juce::String getSampleTypeName() const { return sampleTypeName; }
    int32_t getBufferSize() const { return bufferSize.load(); }
    uint64_t getOutputLatencyNs() const { return outputLatencyNs.load(); }
    uint8_t nextMarker() const { return marker.load(); }
    int32_t prerollBuffers() const { return preroll.load(); }

    bool isRunning() const override { return active.load(); }
    double outputSampleRate() const override { return carrierRate.load(); }
    uint64_t xrunCount() const override { return underruns.load(); }
    uint64_t dspLateCount() const override { return 0; } // no DSP on the DoP path

    // Driver thread: packs one buffer half (0 or 1) with DoP frames.
    void fillBuffer(int32_t index);
    // One analyzer pass over the payload around the cursor, as the analyzer thread runs every
    // 100 ms (the first pass of a run: no smoothing). Not while the analyzer thread runs.
    void analyzeNow();

    // Tests make the analyzer thread's creation fail as a resource error would.
    static void failAnalyzerStartForTesting(bool fail);
    // Called inside every fill, after its frames are packed and before the cursor moves on.
    static void (*midFillHookForTesting)(AsioDopEngine&);

    // Written by the owner (message or Link receive thread) to play, pause and resume; the driver
    // thread clears it when the payload is exhausted.
    std::atomic<bool> playing{false};
    // The start-at-time gate, written by the owner; the driver thread records actualStartNs once.
    std::atomic<bool> startArmed{false};
    std::atomic<uint64_t> startTargetNs{0};
    std::atomic<uint64_t> actualStartNs{0};
    // The next DoP frame; the driver thread advances it and carries out the owner's seeks.
    std::atomic<uint64_t> cursor{0};

    // Read by the owner; written by the engine.
    std::atomic<bool> active{false};
    std::atomic<uint64_t> underruns{0};
    std::atomic<double> carrierRate{0.0};
    std::atomic<bool> remote{false};
    std::atomic<uint64_t> receivedBytes{0};
    std::atomic<uint64_t> writePosition{0};
    std::atomic<uint64_t> expectedBytes{0};

private:
    struct AnalyzerState;

    uint64_t availableBytes() const;
    // Moves the cursor: through the request channel while the driver runs, at once otherwise.
    void moveCursor(uint64_t frame);
    void applyRequests();
    void carryOut(const RenderRequestChannel::Request& request);
    // Clears activeDopEngine when it names this engine, stops and releases the driver.
    void closeDriver();
    bool startAnalyzer();
    void stopAnalyzerThread();
    void analyzerThreadMain();
    void analyzePass(AnalyzerState& state);

    std::unique_ptr<AsioDriverHandle> driver;
    codec::AudioDecoder::DecodedAudio payload;
    juce::String driverName;
    juce::String sampleTypeName;
    std::atomic<int32_t> bufferSize{0};
    std::atomic<uint8_t> marker{0x05};
    std::atomic<int32_t> preroll{0};
    RenderRequestChannel requests;
    uint64_t requestsSent = 0; // owner only
    // The last position asked for, and which request the driver thread carried out last, so the
    // position reads as sought at once.
    std::atomic<uint64_t> askedCursor{0};
    std::atomic<uint64_t> cursorAsked{0};
    std::atomic<uint64_t> cursorDone{0};
    // Between the driver's start and its stop: fills run on the driver's thread.
    std::atomic<bool> driverRuns{false};
    std::atomic<uint64_t> outputLatencyNs{0};
    ClockObserver clock;

    std::thread analyzerThread;
    std::atomic<bool> stopAnalyzer{false};
    std::mutex analyzerLock; // only for the analyzer's timed sleep
    std::condition_variable analyzerWake;

    std::array<std::atomic<float>, 12> bands{};
    std::atomic<float> rms{0.0f};
    std::atomic<float> peak{0.0f};
    std::atomic<float> crestDb{0.0f};
    std::atomic<float> airEnergy{0.0f};
};

// The engine whose driver callbacks are live; the callbacks carry no context, so this is how they
// reach it. Set by an open just before its buffers are first filled, cleared by stop and release.
extern std::atomic<AsioDopEngine*> activeDopEngine;
} // namespace lumentide::app
