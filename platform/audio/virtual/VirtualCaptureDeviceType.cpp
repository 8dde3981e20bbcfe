/*
 * Runs a simulated microphone on its own worker thread. For every block the worker drives the
 * virtual endpoint until enough loudspeaker frames are queued, lets the room turn them into one
 * microphone channel, hands that to the JUCE callback and sleeps until the next deadline. The
 * device type builds devices from a copied configuration, while endpoint and room stay shared
 * through their pointers. A device must be opened before it is started, and stopping joins the
 * worker before the callback is let go.
 */
#include "platform/audio/virtual/VirtualCaptureDeviceType.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace lumentide::platform::audio::virtualaudio
{
namespace
{
class VirtualCaptureDevice final : public juce::AudioIODevice
{
public:
    // Until open() picks a rate, the device reports ownRate or else the first listed one, so the
    // list needs an entry when ownRate is 0.
    VirtualCaptureDevice(const juce::String& name, const CaptureDeviceConfig& config)
        : juce::AudioIODevice(name, config.typeName), settings(config)
    {
        rate = settings.ownRate > 0.0 ? settings.ownRate : settings.sampleRates[0];
    }
    // The worker uses the members, and destroying a joinable std::thread ends the program, so it
    // is joined here first.
    ~VirtualCaptureDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {"Microphone"}; }
    juce::Array<double> getAvailableSampleRates() override { return settings.sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return {settings.blockSize}; }
    int getDefaultBufferSize() override { return settings.blockSize; }

    // Channel sets and buffer size are ignored: blocks always have settings.blockSize frames. A
    // refused rate leaves the device closed, with the previous rate kept.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double sampleRate, int) override
    {
        close();
        if (settings.refusedRates.contains(sampleRate) || !settings.sampleRates.contains(sampleRate))
        {
            lastError = "The virtual microphone does not run at " + juce::String(sampleRate) + " Hz";
            return lastError;
        }
        rate = sampleRate;
        lastError.clear();
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }

    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (!opened || newCallback == nullptr || running)
            return;
        callback = newCallback;
        callback->audioDeviceAboutToStart(this);
        if (settings.room != nullptr)
            settings.room->prepare(rate);
        // Set before the thread exists, since run() leaves its loop as soon as it reads false.
        running = true;
        worker = std::thread([this] { run(); });
    }
    // Waits for the worker to finish its current block and sleep, so it must not be called from
    // the audio callback, which would join its own thread.
    void stop() override
    {
        if (!running)
            return;
        running = false;
        worker.join();
        callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return running; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return settings.blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    // The value 1 has only bit 0 set: the single microphone channel is active.
    juce::BigInteger getActiveInputChannels() const override { return juce::BigInteger(1); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    // Pulls what the loudspeakers played until one block is there (silence when nothing plays).
    void fillSpeakers(int frames)
    {
        auto& endpoint = settings.loudspeakers;
        // If each period adds 144 frames, a 480-frame block takes four (576) and leaves 96 for the
        // next, which then needs three. The limit of eight keeps a player that releases nothing
        // from holding up the block.
        for (int tries = 0; endpoint != nullptr && static_cast<int>(left.size()) < frames && tries < 8; ++tries)
        {
            if (!endpoint->signalPeriodIfWaiting())
                break;
            bytes.clear();
            const size_t end = endpoint->captureSince(readOffset, bytes);
            if (end < readOffset)
                bytes.clear();
            // After the capture was cleared the end lies below the old offset; taking it over
            // resumes from there.
            readOffset = end;
            appendStereoFrames(bytes, endpoint->streamFormat(), left, right);
        }
        if (static_cast<int>(left.size()) < frames)
        {
            left.resize(static_cast<size_t>(frames), 0.0f);
            right.resize(static_cast<size_t>(frames), 0.0f);
        }
    }

    // Seconds of captured audio since the loudspeakers last played anything above -80 dBFS.
    void trackQuiet(int frames)
    {
        // Looks only at the block about to be delivered, so it must run before those frames are
        // erased. At 48000 Hz a silent block of 480 frames adds 0.01 s.
        bool sounding = false;
        for (int i = 0; i < frames && !sounding; ++i)
            sounding =
                std::abs(left[static_cast<size_t>(i)]) > 1e-4f || std::abs(right[static_cast<size_t>(i)]) > 1e-4f;
        quietSeconds = sounding ? 0.0 : quietSeconds + static_cast<double>(frames) / rate;
    }

    void run()
    {
        const int frames = settings.blockSize;
        std::vector<float> microphone(static_cast<size_t>(frames));
        const double blockSeconds = static_cast<double>(frames) / rate;
        auto deadline = std::chrono::steady_clock::now();
        // An offset beyond any capture copies nothing and returns the current end, so sound played
        // before the start is not heard.
        if (settings.loudspeakers != nullptr)
            readOffset = settings.loudspeakers->captureSince(SIZE_MAX, bytes);
        quietSeconds = soundHangover;
        while (running)
        {
            fillSpeakers(frames);
            trackQuiet(frames);
            if (settings.room != nullptr)
                settings.room->process(left.data(), right.data(), microphone.data(), frames);
            else
                std::fill(microphone.begin(), microphone.end(), 0.0f);
            // Frames beyond this block stay queued, so none are lost when periods and blocks
            // differ in length.
            left.erase(left.begin(), left.begin() + frames);
            right.erase(right.begin(), right.begin() + frames);
            const float* inputs[] = {microphone.data()};
            callback->audioDeviceIOCallbackWithContext(inputs, 1, nullptr, 0, frames, {});
            if (settings.onBlockDelivered)
                settings.onBlockDelivered(static_cast<double>(frames) / rate);
            // The floor of 1e-3 keeps the division below valid for a timeScale of zero or less.
            const double scale = quietSeconds < soundHangover ? std::max(settings.timeScale, 1e-3) : 1.0;
            // With 0.01 s blocks and a scale of 4 the deadline moves 2.5 ms. It advances from the
            // previous deadline, not from now, so processing time adds no drift and late blocks
            // catch up without sleeping.
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(blockSeconds / scale));
            std::this_thread::sleep_until(deadline);
        }
    }

    CaptureDeviceConfig settings;
    double rate = 48000.0;
    bool opened = false;
    juce::String lastError;
    // Atomic because stop() clears it on the caller's thread while the worker polls it.
    std::atomic<bool> running{false};
    juce::AudioIODeviceCallback* callback = nullptr;
    std::thread worker;
    std::vector<float> left, right;
    std::vector<uint8_t> bytes;
    size_t readOffset = 0;
    static constexpr double soundHangover = 2.0;
    double quietSeconds = soundHangover;
};
} // namespace

VirtualCaptureDeviceType::VirtualCaptureDeviceType(CaptureDeviceConfig config)
    : juce::AudioIODeviceType(config.typeName), settings(std::move(config))
{
}

juce::StringArray VirtualCaptureDeviceType::getDeviceNames(bool wantInputNames) const
{
    return wantInputNames ? settings.inputNames : juce::StringArray();
}

int VirtualCaptureDeviceType::getDefaultDeviceIndex(bool) const { return 0; }

int VirtualCaptureDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // Matches by name; outputs and null give -1.
    return device != nullptr && asInput ? settings.inputNames.indexOf(device->getName()) : -1;
}

// The output name plays no part. An unknown input gives null; otherwise the caller owns the new
// device.
juce::AudioIODevice* VirtualCaptureDeviceType::createDevice(const juce::String&, const juce::String& inputDeviceName)
{
    if (!settings.inputNames.contains(inputDeviceName))
        return nullptr;
    return new VirtualCaptureDevice(inputDeviceName, settings);
}
} // namespace lumentide::platform::audio::virtualaudio
