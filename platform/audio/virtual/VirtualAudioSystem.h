#pragma once

// A sound output for tests: endpoints with the formats and periods a test gives them, a clock the
// test advances, failures on request, and a capture of every byte the player hands over. Nothing
// happens on a virtual endpoint unless the test drives it.

#include "platform/audio/AudioSystem.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lumentide::platform::audio::virtualaudio
{
// The calls a test can make fail.
enum class Call
{
    activate,
    isFormatSupported,
    getDevicePeriod,
    initializeExclusive,
    initializeShared,
    setEventHandle,
    getRenderClient,
    getBufferSize,
    getCurrentPadding,
    getBuffer,
    releaseBuffer,
    start,
    stop,
    getDevice,
    getDefaultAudioEndpoint,
    enumerate,
    createEnumerator
};

struct EndpointConfig
{
    std::wstring id = L"virtual:endpoint";
    std::wstring friendlyName = L"Virtual Output";
    std::wstring interfaceName = L"Virtual Audio Device";
    // Formats exclusive mode plays as they are (compared by channels, rate, container and valid
    // bits, and float or integer).
    std::vector<WaveFormatExtensible> exclusiveFormats;
    // Exclusive Initialize fails with AUDCLNT_E_DEVICE_IN_USE although the format is supported.
    bool exclusiveInUse = false;
    ReferenceTime defaultPeriod = 100000; // 10 ms
    ReferenceTime minimumPeriod = 30000;  // 3 ms
    // Shared-mode buffer; 0 gives 20 ms at the stream's rate.
    uint32_t sharedBufferFrames = 0;
    float volume = 1.0f;
    bool muted = false;
};

// One Initialize as the endpoint saw it.
struct InitializeCall
{
    ShareMode mode = ShareMode::shared;
    uint32_t flags = 0;
    ReferenceTime bufferDuration = 0;
    ReferenceTime periodicity = 0;
    WaveFormatExtensible format;
};

// The clock the render code reads (platform::monotonicNanoseconds) while a virtual system is
// installed. It moves only when a test advances it.
class VirtualClock
{
public:
    static uint64_t nowNanoseconds();
    static void advanceMicroseconds(uint64_t micros);
    static void advanceNanoseconds(uint64_t nanoseconds);
    static void reset(uint64_t nanoseconds = 1000000000ull);
};

class VirtualEndpoint : private Event::Waiter
{
public:
    explicit VirtualEndpoint(EndpointConfig config);
    ~VirtualEndpoint() override;

    const EndpointConfig& config() const { return settings; }

    // ---- failures ----
    // The next `count` calls of the kind fail with `result` (count < 0: every call until cleared).
    void failNext(Call call, HRESULT result, int count = 1);
    void clearFailures();
    void setExclusiveInUse(bool inUse);
    // Shared-mode padding the client reports.
    void setPadding(uint32_t frames);
    // The endpoint volume's master scalar and mute, as a user would change them.
    void setVolume(float level, bool muted);
    void volume(float& level, bool& muted) const;
    // Readings of the endpoint volume the player has taken (each ends with its mute state).
    uint64_t volumeReadings() const;

    // ---- driving the render thread ----
    // Blocks (at most timeoutMs of real time) until the render thread waits on the event.
    bool waitUntilWaiting(uint32_t timeoutMs = 60000);
    // Advances the clock, wakes the waiting render thread with WAIT_OBJECT_0 and blocks until it
    // waits again. False when the thread was not waiting or did not come back in time.
    bool signal(uint64_t advanceMicros, uint32_t timeoutMs = 60000);
    // The same with one period of the open stream (exclusive) or 10 ms.
    bool signalPeriod(int count = 1, uint32_t timeoutMs = 60000);
    // signalPeriod() when the render thread waits right now; false at once otherwise. A caller that
    // polls for a state gives a short time for the thread to wait again: after a period that leaves
    // the device stopped it waits no more.
    bool signalPeriodIfWaiting(uint32_t timeoutMs = 60000);
    // Advances the clock by the 2000 ms wait limit and lets the wait time out.
    bool timeOut(uint32_t timeoutMs = 60000);
    // Number of waits the render thread has entered.
    uint64_t waitsEntered() const;

    // ---- what happened ----
    std::vector<uint8_t> capture() const; // every released byte, silent buffers as zeros
    // Appends the bytes released from `offset` on to `out`; returns the new end of the capture
    // (smaller than `offset` after clearCapture, and then nothing is appended).
    size_t captureSince(size_t offset, std::vector<uint8_t>& out) const;
    std::vector<WaveFormatExtensible> formatQueries() const; // exclusive IsFormatSupported questions
    std::vector<InitializeCall> initializeCalls() const;
    WaveFormatExtensible streamFormat() const; // the last successful Initialize's format
    uint32_t bufferFrames() const;
    uint64_t releasedFrames() const;
    uint64_t silentReleases() const;
    int startCalls() const;
    int stopCalls() const;
    bool isStarted() const;
    bool hasClient() const;
    void clearCapture();

private:
    friend class VirtualAudioClient;
    friend class VirtualRenderClient;
    friend class VirtualDevice;
    friend class VirtualDeviceEnumerator;
    friend class VirtualEndpointVolume;

    HRESULT takeFailure(Call call);
    template <typename T>
    T locked(const T& value) const
    {
        std::lock_guard guard(lock);
        return value;
    }
    uint32_t waitOn(Event& event, uint32_t timeoutMs) override;
    void eventWasSet() override;
    void eventClosed(Event& event) override;
    bool wakeWith(uint32_t outcome, uint64_t advanceMicros, uint32_t timeoutMs);

    // Client side, called by the objects the player holds.
    uint64_t attachClient();
    void detachClient(uint64_t client);
    bool isCurrent(uint64_t client) const;

    EndpointConfig settings;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::map<Call, std::pair<HRESULT, int>> failures;

    uint64_t currentClient = 0;
    uint64_t clientCounter = 0;
    bool initialized = false;
    bool started = false;
    bool bufferOut = false;
    ShareMode mode = ShareMode::shared;
    WaveFormatExtensible format;
    uint32_t frames = 0;
    uint32_t padding = 0;
    uint32_t outstandingFrames = 0;
    Event* event = nullptr;
    std::vector<uint8_t> staging;

    bool renderWaiting = false;
    bool eventSet = false;
    uint32_t pendingOutcome = WAIT_FAILED; // WAIT_FAILED: none
    uint64_t waitCount = 0;
    std::atomic<uint64_t> readings{0}; // of the endpoint volume

    std::vector<uint8_t> captured;
    std::vector<WaveFormatExtensible> queries;
    std::vector<InitializeCall> initializations;
    uint64_t released = 0;
    uint64_t silent = 0;
    int starts = 0;
    int stops = 0;
};

class VirtualAudioSystem final : public AudioSystem
{
public:
    VirtualAudioSystem();
    ~VirtualAudioSystem() override;

    std::shared_ptr<VirtualEndpoint> addEndpoint(EndpointConfig config);
    void removeEndpoint(const std::wstring& id);
    // The default endpoint of every role; empty: none.
    void setDefaultEndpoint(const std::wstring& id);
    std::shared_ptr<VirtualEndpoint> endpoint(const std::wstring& id) const;
    // Failures of the enumerator calls (Call::createEnumerator, enumerate, getDevice, getDefaultAudioEndpoint).
    void failNext(Call call, HRESULT result, int count = 1);

    HRESULT createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& enumerator) override;

    // The hot-plug summary the system reports; empty (the default) makes every catalogue tick scan.
    void setDeviceChangeToken(std::string token);
    std::string deviceChangeToken() override;

private:
    friend class VirtualDeviceEnumerator;
    friend class VirtualEndpointVolume;
    HRESULT takeFailure(Call call);

    mutable std::mutex lock;
    std::vector<std::shared_ptr<VirtualEndpoint>> endpoints;
    std::wstring defaultId;
    std::map<Call, std::pair<HRESULT, int>> failures;
    std::string changeToken;
};

// Installs a virtual system and its clock for the scope; restores ALSA and the real clock after.
class ScopedVirtualAudio
{
public:
    ScopedVirtualAudio();
    ~ScopedVirtualAudio();
    ScopedVirtualAudio(const ScopedVirtualAudio&) = delete;
    ScopedVirtualAudio& operator=(const ScopedVirtualAudio&) = delete;

    VirtualAudioSystem& system() { return *installed; }
    VirtualAudioSystem* operator->() { return installed.get(); }

private:
    std::unique_ptr<VirtualAudioSystem> installed;
};

// A stereo format as the player asks for it (extensible, mask front left and right).
WaveFormatExtensible stereoFormat(uint32_t rate, uint16_t containerBits, uint16_t validBits, bool isFloat);

// Appends the samples of rendered bytes in the format (integer or float, one or two channels) to
// the two channels, as floats of full scale 1; a mono stream fills both.
void appendStereoFrames(const std::vector<uint8_t>& bytes, const WaveFormatExtensible& format, std::vector<float>& left,
                        std::vector<float>& right);
} // namespace lumentide::platform::audio::virtualaudio
