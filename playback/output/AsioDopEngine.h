#pragma once

#include "playback/output/OutputEngineStatus.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lumentide::app
{
// Direct DSD over ASIO (DoP). This build keeps the start gate and the remote payload reservoir; no
// ASIO driver can be found yet, so every path that needs a device fails with the engine's text.
class AsioDopEngine final : public OutputEngineStatus
{
public:
    AsioDopEngine() = default;
    ~AsioDopEngine() override;
    AsioDopEngine(const AsioDopEngine&) = delete;
    AsioDopEngine& operator=(const AsioDopEngine&) = delete;

    void stop();
    // Plays a DSF or DFF file natively over the named driver; false with the reason.
    bool startFile(const juce::String& driverName, const juce::String& path, juce::String& error);
    void seekSeconds(double seconds);
    double positionSeconds() const override;
    double lengthSeconds() const;
    bool isRunning() const override { return active.load(); }
    double outputSampleRate() const override { return carrierRate.load(); }
    uint64_t xrunCount() const override { return underruns.load(); }
    uint64_t dspLateCount() const override { return 0; } // no DSP on the DoP path
    bool prepareRemoteDsd(const juce::String& driverName, uint32_t dsdRate, uint64_t bytesPerChannel, bool lsbFirst,
                          uint64_t startFrames, juce::String& error);
    bool prepareRemoteDsdReceiver(uint32_t dsdRate, uint64_t bytesPerChannel, bool lsbFirst, uint64_t startFrames,
                                  juce::String& error);

    std::atomic<bool> active{false};      // a device is open and started
    std::atomic<uint64_t> cursor{0};      // DoP frames played
    std::atomic<double> carrierRate{0.0}; // DSD rate / 16
    std::atomic<uint64_t> underruns{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> remote{false};
    std::atomic<bool> startArmed{false};
    std::atomic<uint64_t> startTargetNs{0};
    std::atomic<uint64_t> actualStartNs{0};
    std::atomic<uint64_t> writePosition{0};
    std::atomic<uint64_t> receivedBytes{0};
    std::atomic<uint64_t> expectedBytes{0};
    std::vector<uint8_t> payloadLeft, payloadRight;
    uint32_t payloadRate = 0;
    bool payloadLsbFirst = false;
};
} // namespace lumentide::app
