#pragma once

#include "platform/asio/AsioDriver.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

namespace lumentide::platform::asio
{
// Writes one channel's block of floats into a driver buffer half of one sample type.
using ChannelSampleWriter = void (*)(const float* in, void* out, int32_t frames);
// The writer for a driver sample type, or null for a type the host does not write.
using ChannelSampleWriterLookup = ChannelSampleWriter (*)(ASIOSampleType type);

// One registered ASIO driver as a framework device: its rates and buffer sizes, opened on the
// output channels asked for, started with a callback that gets float outputs and the host time of
// each half. The floats reach the driver only through the host's own writers; a sample type without
// one is refused at open. Open, start, stop and close run on one owner thread at a time; the
// callback runs on the driver's thread.
class AsioAudioIODevice final : public juce::AudioIODevice
{
public:
    AsioAudioIODevice(const juce::String& driverName, ChannelSampleWriterLookup writers);
    ~AsioAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override { return {}; }
    // The driver's current rate and every common rate it accepts, ascending.
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    // The driver's preferred size, which may be 0.
    int getDefaultBufferSize() override;

    // No inputs are opened. The rate is the requested one, or an offered one within 1 Hz of it; the
    // size is the requested one when the driver allows it, else its preferred one. Returns the
    // driver's failure as text, empty on success.
    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened.load(); }
    void start(juce::AudioIODeviceCallback* callback) override;
    // Returns after the last callback.
    void stop() override;
    bool isPlaying() override { return playing.load(); }
    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return opened ? currentSize : 0; }
    double getCurrentSampleRate() override { return opened ? currentRate : 0.0; }
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return opened ? outputLatency : 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Driver thread: fills one half through the callback (hostTimeNs 0: none given).
    void switchBuffers(int32_t index, uint64_t hostTimeNs);

private:
    // Creates and initialises the driver once; false with lastError set.
    bool loadDriver();
    void releaseDriver();
    juce::String driverFailure(const juce::String& call, ASIOError result);

    ChannelSampleWriterLookup writerLookup;
    AsioDriver* driver = nullptr;
    bool comInitialized = false;
    std::atomic<bool> opened{false};
    bool buffersCreated = false;
    std::atomic<bool> playing{false};
    juce::String lastError;
    double currentRate = 0.0;
    int currentSize = 0;
    int outputLatency = 0;
    juce::BigInteger activeOutputs;
    std::vector<ASIOBufferInfo> bufferInfos;
    std::vector<ChannelSampleWriter> channelWriters;
    std::vector<ASIOSampleType> channelTypes;
    std::vector<std::vector<float>> floatBuffers;
    std::vector<float*> floatPointers;
    ASIOCallbacks callbacks;
    std::atomic<juce::AudioIODeviceCallback*> callback{nullptr};
};
} // namespace lumentide::platform::asio
