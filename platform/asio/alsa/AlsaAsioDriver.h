#pragma once

#include "platform/asio/AsioDriver.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace lumentide::platform::asio::alsa
{
struct DriverOptions
{
    std::string pcmName;            // the card's hw device; tests give any ALSA PCM
    juce::String name;              // what getDriverName reports
    ASIOSampleType forcedType = -1; // tests: 16, 17 or 18 without asking the device
    // Tests on a PCM that takes frames at any speed (ALSA's null): the thread waits, as a card would
    // make it, until the frames written run at most two halves ahead of the rate.
    bool paceToRate = false;
};

// An ASIO driver on one ALSA PCM, used as it is: no conversion plugin, no resampler. init opens the
// device (a busy one fails with the system's text); after start a driver thread writes the two
// halves in turn and asks the host to refill each one once written, waiting with poll on the
// device and an eventfd that stop signals.
class AlsaAsioDriver final : public AsioDriver
{
public:
    explicit AlsaAsioDriver(DriverOptions options);

    ASIOBool init(void* systemHandle) override;
    void getDriverName(char name[32]) override;
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char text[124]) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            const ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override { return ASE_NotPresent; }
    ASIOError future(int32_t, void*) override { return ASE_NotPresent; }
    ASIOError outputReady() override { return ASE_OK; }

    // Tests: the next write finds the device underrun, or gone.
    void injectUnderrun() { underrunInjected = true; }
    void injectDeviceLoss() { lossInjected = true; }
    uint64_t callbacksMade() const { return callbackCount.load(); }
    bool deviceLost() const { return lost.load(); }

private:
    ~AlsaAsioDriver() override;

    bool formatAndAccess(void* params) const;
    void threadMain();
    // Writes one period; false when the device is gone.
    bool writeHalf(int32_t half);
    // Waits on the stop eventfd until the frames written are due; false when stop was asked.
    bool waitForPace();

    DriverOptions options;
    snd_pcm_t* pcm = nullptr;
    juce::String errorText;
    ASIOSampleType sampleType = -1;
    int32_t deviceChannels = 0; // the most the device takes
    int32_t openChannels = 0;   // what createBuffers set up
    double rate = 0.0;
    int32_t minPeriod = 0;
    int32_t maxPeriod = 0;
    int32_t size = 0;
    std::vector<std::vector<uint8_t>> channelBuffers; // per output channel: both halves
    std::vector<uint8_t> interleaved;
    ASIOCallbacks callbacks;
    bool timeInfo = false;
    ASIOTime timeRecord;

    std::thread thread;
    int wakeDescriptor = -1;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> underrunInjected{false};
    std::atomic<bool> lossInjected{false};
    std::atomic<uint64_t> callbackCount{0};
    std::atomic<uint64_t> playedFrames{0};
    std::atomic<uint64_t> playedAtNs{0};
    uint64_t writtenFrames = 0;
    uint64_t startedNs = 0;
};
} // namespace lumentide::platform::asio::alsa
