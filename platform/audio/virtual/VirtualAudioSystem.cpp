/*
 * Plays the part of the sound hardware and the clock, so that a test can drive the player's render
 * thread one wake at a time. The enumerator, device, client and volume objects are thin handles;
 * the stream state lives in VirtualEndpoint behind its lock, along with the released audio and the
 * recorded calls that the test reads back. The render thread blocks in waitOn until the test posts
 * an outcome through wakeWith or the event is set. A client must be initialized before its event,
 * render client or start is accepted, and activating a new client cuts off the earlier one.
 */
#include "platform/audio/virtual/VirtualAudioSystem.h"

#include "platform/system/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace lumentide::platform::audio::virtualaudio
{
namespace
{
std::atomic<uint64_t> virtualNanoseconds{1000000000ull};

// Comparing the valid bits keeps 24 bits in a 32-bit container apart from full 32-bit samples.
// blockAlign and avgBytesPerSec take no part in the match.
bool sameFormat(const WaveFormatExtensible& a, const WaveFormatExtensible& b)
{
    return a.channels == b.channels && a.samplesPerSec == b.samplesPerSec && a.bitsPerSample == b.bitsPerSample
           && validBits(a) == validBits(b) && isFloatFormat(a) == isFloatFormat(b);
}

// blockAlign must equal the packed frame size: stereo in 24-bit containers needs 2 * (24 / 8) = 6.
// Zero bits would pass the multiple-of-8 test, hence the separate lower bound.
bool wellFormed(const WaveFormatExtensible& format)
{
    return format.channels >= 1 && format.samplesPerSec > 0 && format.bitsPerSample % 8 == 0
           && format.bitsPerSample >= 8 && format.blockAlign == format.channels * (format.bitsPerSample / 8);
}

// A positive count is used up one call at a time: with 2, two calls fail and the entry is erased
// at the second. A count of zero or less is not decremented, so that failure stays until replaced
// or cleared. The caller holds the lock guarding the map.
HRESULT consumeFailure(std::map<Call, std::pair<HRESULT, int>>& failures, Call call)
{
    auto found = failures.find(call);
    if (found == failures.end())
        return S_OK;
    const HRESULT result = found->second.first;
    if (found->second.second > 0 && --found->second.second == 0)
        failures.erase(found);
    return result;
}
} // namespace

// ---- clock -------------------------------------------------------------------------------------------

uint64_t VirtualClock::nowNanoseconds() { return virtualNanoseconds.load(std::memory_order_acquire); }

void VirtualClock::advanceMicroseconds(uint64_t micros)
{
    virtualNanoseconds.fetch_add(micros * 1000ull, std::memory_order_acq_rel);
}

void VirtualClock::advanceNanoseconds(uint64_t nanoseconds)
{
    virtualNanoseconds.fetch_add(nanoseconds, std::memory_order_acq_rel);
}

void VirtualClock::reset(uint64_t nanoseconds) { virtualNanoseconds.store(nanoseconds, std::memory_order_release); }

// ---- objects the player holds ---------------------------------------------------------------------------

class VirtualRenderClient final : public RenderClient
{
public:
    VirtualRenderClient(std::shared_ptr<VirtualEndpoint> owner, uint64_t clientId)
        : endpoint(std::move(owner)), client(clientId)
    {
    }

    // Lends out the endpoint's staging buffer, one loan at a time. The limit is the whole buffer
    // size; the padding from setPadding is not subtracted. On failure *data is left null, so no
    // old pointer remains to write through.
    HRESULT getBuffer(uint32_t frames, uint8_t** data) override
    {
        if (data == nullptr)
            return E_POINTER;
        *data = nullptr;
        std::lock_guard guard(endpoint->lock);
        if (!endpoint->isCurrent(client))
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (const auto failure = endpoint->takeFailure(Call::getBuffer); failed(failure))
            return failure;
        if (endpoint->bufferOut)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (frames > endpoint->frames)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        endpoint->bufferOut = true;
        endpoint->outstandingFrames = frames;
        *data = endpoint->staging.data();
        return S_OK;
    }

    // Ends the loan and appends the released frames to the capture, as zeros when the silent flag
    // is set, whatever staging holds. Fewer frames than were lent may be released; the rest are
    // dropped.
    HRESULT releaseBuffer(uint32_t frames, uint32_t flags) override
    {
        std::lock_guard guard(endpoint->lock);
        if (!endpoint->isCurrent(client))
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!endpoint->bufferOut)
            return AUDCLNT_E_OUT_OF_ORDER;
        // Cleared before the checks below, so a release refused for its size or by an injected
        // failure still ends the loan, and the next getBuffer isn't out of order.
        endpoint->bufferOut = false;
        if (const auto failure = endpoint->takeFailure(Call::releaseBuffer); failed(failure))
            return failure;
        if (frames > endpoint->outstandingFrames)
            return AUDCLNT_E_INVALID_SIZE;
        const size_t bytes = static_cast<size_t>(frames) * endpoint->format.blockAlign;
        const bool isSilent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
        if (isSilent)
            endpoint->captured.insert(endpoint->captured.end(), bytes, uint8_t{0});
        else
            endpoint->captured.insert(endpoint->captured.end(), endpoint->staging.begin(),
                                      endpoint->staging.begin() + static_cast<std::ptrdiff_t>(bytes));
        endpoint->released += frames;
        endpoint->silent += isSilent ? 1 : 0;
        return S_OK;
    }

private:
    std::shared_ptr<VirtualEndpoint> endpoint;
    uint64_t client;
};

class VirtualAudioClient final : public AudioClient
{
public:
    // attachClient makes this the endpoint's current client and resets the stream. An older client
    // that is still held then gets AUDCLNT_E_DEVICE_INVALIDATED from initialize, and its render
    // client gets it from getBuffer and releaseBuffer.
    explicit VirtualAudioClient(std::shared_ptr<VirtualEndpoint> owner)
        : endpoint(std::move(owner)), client(endpoint->attachClient())
    {
    }

    ~VirtualAudioClient() override { endpoint->detachClient(client); }

    // Shared mode takes every well-formed format, exclusive mode just the endpoint's configured
    // list. Exclusive queries are recorded whether accepted or not, but an injected failure
    // returns before the recording.
    HRESULT isFormatSupported(ShareMode mode, const WaveFormatExtensible& format) override
    {
        std::lock_guard guard(endpoint->lock);
        if (const auto failure = endpoint->takeFailure(Call::isFormatSupported); failed(failure))
            return failure;
        if (mode == ShareMode::shared)
            return wellFormed(format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
        endpoint->queries.push_back(format);
        return supportsExclusive(format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    HRESULT getDevicePeriod(ReferenceTime* defaultPeriod, ReferenceTime* minimumPeriod) override
    {
        std::lock_guard guard(endpoint->lock);
        if (const auto failure = endpoint->takeFailure(Call::getDevicePeriod); failed(failure))
            return failure;
        if (defaultPeriod != nullptr)
            *defaultPeriod = endpoint->settings.defaultPeriod;
        if (minimumPeriod != nullptr)
            *minimumPeriod = endpoint->settings.minimumPeriod;
        return S_OK;
    }

    HRESULT initialize(ShareMode mode, uint32_t flags, ReferenceTime bufferDuration, ReferenceTime periodicity,
                       const WaveFormatExtensible& format) override
    {
        std::lock_guard guard(endpoint->lock);
        if (!endpoint->isCurrent(client))
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // Recorded before the arguments are checked, so refused attempts appear in initializeCalls
        // too.
        endpoint->initializations.push_back({mode, flags, bufferDuration, periodicity, format});
        const bool exclusive = mode == ShareMode::exclusive;
        if (const auto failure = endpoint->takeFailure(exclusive ? Call::initializeExclusive : Call::initializeShared);
            failed(failure))
            return failure;
        if (endpoint->initialized)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!wellFormed(format))
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        uint32_t frames = 0;
        if (exclusive)
        {
            if (!supportsExclusive(format))
                return AUDCLNT_E_UNSUPPORTED_FORMAT;
            if (endpoint->settings.exclusiveInUse)
                return AUDCLNT_E_DEVICE_IN_USE;
            if (periodicity <= 0)
                return E_INVALIDARG;
            // periodicity counts 100 ns units, ten million to the second; adding half of that
            // rounds to the nearest frame. At 44100 Hz a period of 101587 is 447.9987 frames and
            // gives 448, where plain division would give 447.
            frames = static_cast<uint32_t>(
                (static_cast<uint64_t>(format.samplesPerSec) * static_cast<uint64_t>(periodicity) + 5000000ull)
                / 10000000ull);
        }
        else
        {
            frames = endpoint->settings.sharedBufferFrames != 0 ? endpoint->settings.sharedBufferFrames
                                                                : std::max(1u, format.samplesPerSec / 50u);
        }
        endpoint->initialized = true;
        endpoint->mode = mode;
        endpoint->format = format;
        endpoint->frames = std::max(1u, frames);
        // The fill isn't silence, so staging bytes that were never written show up in the capture
        // as 0xA5. It is applied once here, not on each getBuffer.
        endpoint->staging.assign(static_cast<size_t>(endpoint->frames) * format.blockAlign, uint8_t{0xA5});
        endpoint->captured.reserve(endpoint->captured.size() + static_cast<size_t>(format.avgBytesPerSec) * 4);
        return S_OK;
    }

    // Endpoint and event hold plain pointers to each other, so the link has to be undone when
    // either side goes: here on replacement, and in attachClient, detachClient, eventClosed and
    // the endpoint's destructor.
    HRESULT setEventHandle(Event* event) override
    {
        std::lock_guard guard(endpoint->lock);
        if (const auto failure = endpoint->takeFailure(Call::setEventHandle); failed(failure))
            return failure;
        if (!endpoint->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (event == nullptr || !event->valid())
            return E_INVALIDARG;
        if (endpoint->event != nullptr)
            endpoint->event->attach(nullptr);
        endpoint->event = event;
        event->attach(endpoint.get());
        return S_OK;
    }

    HRESULT getRenderClient(std::unique_ptr<RenderClient>& renderClient) override
    {
        std::lock_guard guard(endpoint->lock);
        if (const auto failure = endpoint->takeFailure(Call::getRenderClient); failed(failure))
            return failure;
        if (!endpoint->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        // The render client carries this client's id, so it is refused once the audio client is
        // destroyed or superseded, even though it keeps the endpoint alive.
        renderClient = std::make_unique<VirtualRenderClient>(endpoint, client);
        return S_OK;
    }

    HRESULT getBufferSize(uint32_t* frames) override
    {
        std::lock_guard guard(endpoint->lock);
        if (const auto failure = endpoint->takeFailure(Call::getBufferSize); failed(failure))
            return failure;
        if (!endpoint->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (frames == nullptr)
            return E_POINTER;
        *frames = endpoint->frames;
        return S_OK;
    }

    // Reports the value last given to setPadding; releasing frames doesn't raise it and waking the
    // thread doesn't lower it.
    HRESULT getCurrentPadding(uint32_t* frames) override
    {
        std::lock_guard guard(endpoint->lock);
        if (const auto failure = endpoint->takeFailure(Call::getCurrentPadding); failed(failure))
            return failure;
        if (!endpoint->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (frames == nullptr)
            return E_POINTER;
        *frames = endpoint->padding;
        return S_OK;
    }

    // The call is counted before anything can refuse it, as in stop, so startCalls and stopCalls
    // include failed attempts.
    HRESULT start() override
    {
        std::lock_guard guard(endpoint->lock);
        ++endpoint->starts;
        if (const auto failure = endpoint->takeFailure(Call::start); failed(failure))
            return failure;
        if (!endpoint->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (endpoint->started)
            return AUDCLNT_E_NOT_STOPPED;
        endpoint->started = true;
        return S_OK;
    }

    HRESULT stop() override
    {
        std::lock_guard guard(endpoint->lock);
        ++endpoint->stops;
        if (const auto failure = endpoint->takeFailure(Call::stop); failed(failure))
            return failure;
        if (!endpoint->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        const bool wasStarted = endpoint->started;
        endpoint->started = false;
        return wasStarted ? S_OK : S_FALSE;
    }

private:
    bool supportsExclusive(const WaveFormatExtensible& format) const
    {
        return std::any_of(endpoint->settings.exclusiveFormats.begin(), endpoint->settings.exclusiveFormats.end(),
                           [&](const auto& accepted) { return sameFormat(accepted, format); });
    }

    // Must stay declared before client: members are initialized in declaration order, and client's
    // initializer calls attachClient through endpoint.
    std::shared_ptr<VirtualEndpoint> endpoint;
    uint64_t client;
};

class VirtualEndpointVolume final : public EndpointVolume
{
public:
    explicit VirtualEndpointVolume(std::shared_ptr<VirtualEndpoint> owner) : endpoint(std::move(owner)) {}
    HRESULT getMasterVolumeLevelScalar(float* level) override
    {
        if (level == nullptr)
            return E_POINTER;
        bool muted = false;
        endpoint->volume(*level, muted);
        return S_OK;
    }
    // Only this call counts as a reading, so a caller that fetches the level and then the mute
    // state is counted once.
    HRESULT getMute(bool* muted) override
    {
        if (muted == nullptr)
            return E_POINTER;
        float level = 0.0f;
        endpoint->volume(level, *muted);
        ++endpoint->readings;
        return S_OK;
    }

private:
    std::shared_ptr<VirtualEndpoint> endpoint;
};

class VirtualDevice final : public Device
{
public:
    explicit VirtualDevice(std::shared_ptr<VirtualEndpoint> owner) : endpoint(std::move(owner)) {}

    HRESULT getId(std::wstring& id) override
    {
        id = endpoint->config().id;
        return S_OK;
    }
    HRESULT getFriendlyName(std::wstring& name) override
    {
        name = endpoint->config().friendlyName;
        return name.empty() ? E_NOTFOUND : S_OK;
    }
    HRESULT getInterfaceFriendlyName(std::wstring& name) override
    {
        name = endpoint->config().interfaceName;
        return name.empty() ? E_NOTFOUND : S_OK;
    }
    // The failure check has its own scope because the client's constructor takes the same lock in
    // attachClient. An injected failure returns before that, so the current client keeps its
    // stream.
    HRESULT activateAudioClient(std::unique_ptr<AudioClient>& client) override
    {
        {
            std::lock_guard guard(endpoint->lock);
            if (const auto failure = endpoint->takeFailure(Call::activate); failed(failure))
                return failure;
        }
        client = std::make_unique<VirtualAudioClient>(endpoint);
        return S_OK;
    }
    HRESULT activateEndpointVolume(std::unique_ptr<EndpointVolume>& volume) override
    {
        volume = std::make_unique<VirtualEndpointVolume>(endpoint);
        return S_OK;
    }

private:
    std::shared_ptr<VirtualEndpoint> endpoint;
};

class VirtualDeviceEnumerator final : public DeviceEnumerator
{
public:
    explicit VirtualDeviceEnumerator(VirtualAudioSystem& owner) : system(owner) {}

    HRESULT enumerateActiveRenderEndpoints(std::vector<std::unique_ptr<Device>>& devices) override
    {
        std::lock_guard guard(system.lock);
        if (const auto failure = system.takeFailure(Call::enumerate); failed(failure))
            return failure;
        devices.clear();
        for (const auto& endpoint : system.endpoints)
            devices.push_back(std::make_unique<VirtualDevice>(endpoint));
        return S_OK;
    }

    HRESULT getDefaultAudioEndpoint(Role, std::unique_ptr<Device>& device) override
    {
        std::lock_guard guard(system.lock);
        if (const auto failure = system.takeFailure(Call::getDefaultAudioEndpoint); failed(failure))
            return failure;
        return find(system.defaultId, device);
    }

    HRESULT getDevice(const std::wstring& id, std::unique_ptr<Device>& device) override
    {
        std::lock_guard guard(system.lock);
        if (const auto failure = system.takeFailure(Call::getDevice); failed(failure))
            return failure;
        return find(id, device);
    }

private:
    // An empty id matches nothing, so a system without a default endpoint answers E_NOTFOUND. The
    // caller holds the system's lock.
    HRESULT find(const std::wstring& id, std::unique_ptr<Device>& device)
    {
        for (const auto& endpoint : system.endpoints)
            if (!id.empty() && endpoint->config().id == id)
            {
                device = std::make_unique<VirtualDevice>(endpoint);
                return S_OK;
            }
        return E_NOTFOUND;
    }

    VirtualAudioSystem& system;
};

// ---- endpoint -------------------------------------------------------------------------------------------

VirtualEndpoint::VirtualEndpoint(EndpointConfig config) : settings(std::move(config)) {}

VirtualEndpoint::~VirtualEndpoint()
{
    if (event != nullptr)
        event->attach(nullptr);
}

HRESULT VirtualEndpoint::takeFailure(Call call) { return consumeFailure(failures, call); }

void VirtualEndpoint::failNext(Call call, HRESULT result, int count)
{
    std::lock_guard guard(lock);
    failures[call] = {result, count};
}

void VirtualEndpoint::clearFailures()
{
    std::lock_guard guard(lock);
    failures.clear();
}

void VirtualEndpoint::setExclusiveInUse(bool inUse)
{
    std::lock_guard guard(lock);
    settings.exclusiveInUse = inUse;
}

void VirtualEndpoint::setPadding(uint32_t paddingFrames)
{
    std::lock_guard guard(lock);
    padding = paddingFrames;
}

void VirtualEndpoint::setVolume(float level, bool muted)
{
    std::lock_guard guard(lock);
    settings.volume = level;
    settings.muted = muted;
}

uint64_t VirtualEndpoint::volumeReadings() const { return readings.load(); }

void VirtualEndpoint::volume(float& level, bool& muted) const
{
    std::lock_guard guard(lock);
    level = settings.volume;
    muted = settings.muted;
}

// Starts a fresh stream for a new client and takes the event away from the old one. Padding,
// capture, counters and injected failures carry over, so a test can set them up before the player
// activates its client.
uint64_t VirtualEndpoint::attachClient()
{
    std::lock_guard guard(lock);
    if (event != nullptr)
        event->attach(nullptr);
    event = nullptr;
    currentClient = ++clientCounter;
    initialized = false;
    started = false;
    bufferOut = false;
    frames = 0;
    return currentClient;
}

// The id check matters when a new client is activated before the old one is destroyed: the old
// destructor must not tear down the new stream. frames and format are left alone, so bufferFrames
// and streamFormat can still be read after the client is gone.
void VirtualEndpoint::detachClient(uint64_t client)
{
    std::lock_guard guard(lock);
    if (client != currentClient)
        return;
    if (event != nullptr)
        event->attach(nullptr);
    event = nullptr;
    currentClient = 0;
    initialized = false;
    started = false;
    bufferOut = false;
    changed.notify_all();
}

bool VirtualEndpoint::isCurrent(uint64_t client) const { return client != 0 && client == currentClient; }

// Blocks until wakeWith posts an outcome or the event is set. The timeout argument is ignored, so
// the thread sees WAIT_TIMEOUT only when the test posts it. WAIT_FAILED in pendingOutcome means
// that nothing is pending.
uint32_t VirtualEndpoint::waitOn(Event& waitEvent, uint32_t)
{
    std::unique_lock guard(lock);
    renderWaiting = true;
    ++waitCount;
    // Wakes a test blocked in waitUntilWaiting or wakeWith. Both sides wait on this one condition
    // variable, so notify_one could wake the wrong thread.
    changed.notify_all();
    changed.wait(guard, [this] { return pendingOutcome != WAIT_FAILED || eventSet; });
    renderWaiting = false;
    uint32_t outcome = pendingOutcome;
    pendingOutcome = WAIT_FAILED;
    // A posted outcome wins over the event: WAIT_TIMEOUT with the event set still returns
    // WAIT_TIMEOUT, and the event is consumed either way. The event alone gives WAIT_OBJECT_0.
    if (eventSet)
    {
        eventSet = false;
        waitEvent.consume();
        if (outcome == WAIT_FAILED)
            outcome = WAIT_OBJECT_0;
    }
    changed.notify_all();
    return outcome;
}

// An event that was already replaced may close later, and it must not clear the current one.
void VirtualEndpoint::eventClosed(Event& closed)
{
    std::lock_guard guard(lock);
    if (event == &closed)
        event = nullptr;
}

// The flag stays set until a wait takes it, so setting the event while the thread is busy makes
// its next waitOn return at once.
void VirtualEndpoint::eventWasSet()
{
    std::lock_guard guard(lock);
    eventSet = true;
    changed.notify_all();
}

bool VirtualEndpoint::waitUntilWaiting(uint32_t timeoutMs)
{
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return renderWaiting; });
}

// Runs one turn of the render loop. It returns true once the thread is blocked again, so what the
// thread did in that turn is finished and can be checked. It returns false when the thread doesn't
// arrive in time, for instance because it ended. Each of the two waits has its own timeoutMs, so a
// call can take twice that.
bool VirtualEndpoint::wakeWith(uint32_t outcome, uint64_t advanceMicros, uint32_t timeoutMs)
{
    std::unique_lock guard(lock);
    const auto limit = std::chrono::milliseconds(timeoutMs);
    if (!changed.wait_for(guard, limit, [this] { return renderWaiting; }))
        return false;
    // renderWaiting stays true until the woken thread gets to run, so on its own it would satisfy
    // the last wait at once. If the count is 7 here, that wait ends only after the thread has
    // entered its eighth.
    const uint64_t before = waitCount;
    VirtualClock::advanceMicroseconds(advanceMicros);
    pendingOutcome = outcome;
    changed.notify_all();
    return changed.wait_for(guard, limit, [&] { return renderWaiting && waitCount > before; });
}

bool VirtualEndpoint::signal(uint64_t advanceMicros, uint32_t timeoutMs)
{
    return wakeWith(WAIT_OBJECT_0, advanceMicros, timeoutMs);
}

// In exclusive mode each signal advances the clock by one buffer: 441 frames at 44100 Hz give
// 10000 microseconds, 448 give 10158 with the fraction dropped. Other streams use a fixed 10000.
// The lock is released before the loop because wakeWith takes it.
bool VirtualEndpoint::signalPeriod(int count, uint32_t timeoutMs)
{
    uint64_t period = 10000;
    {
        std::lock_guard guard(lock);
        if (initialized && format.samplesPerSec > 0 && mode == ShareMode::exclusive)
            period = static_cast<uint64_t>(frames) * 1000000ull / format.samplesPerSec;
    }
    for (int i = 0; i < count; ++i)
        if (!signal(period, timeoutMs))
            return false;
    return true;
}

// Returns false at once when the thread isn't blocked at this moment, where signalPeriod would
// wait up to timeoutMs for it.
bool VirtualEndpoint::signalPeriodIfWaiting(uint32_t timeoutMs)
{
    if (!locked(renderWaiting))
        return false;
    return signalPeriod(1, timeoutMs);
}

// The thread sees two virtual seconds pass and a WAIT_TIMEOUT, without the test spending that
// time.
bool VirtualEndpoint::timeOut(uint32_t timeoutMs) { return wakeWith(WAIT_TIMEOUT, 2000000, timeoutMs); }

uint64_t VirtualEndpoint::waitsEntered() const { return locked(waitCount); }

std::vector<uint8_t> VirtualEndpoint::capture() const { return locked(captured); }

// Returns the offset to pass next time: with 400 bytes captured, offset 0 appends all 400 and
// returns 400, and the next call appends only what came later. After clearCapture an old offset
// can lie past the end; then nothing is appended and the smaller size is returned.
size_t VirtualEndpoint::captureSince(size_t offset, std::vector<uint8_t>& out) const
{
    std::lock_guard guard(lock);
    if (offset < captured.size())
        out.insert(out.end(), captured.begin() + static_cast<std::ptrdiff_t>(offset), captured.end());
    return captured.size();
}

std::vector<WaveFormatExtensible> VirtualEndpoint::formatQueries() const { return locked(queries); }

std::vector<InitializeCall> VirtualEndpoint::initializeCalls() const { return locked(initializations); }

WaveFormatExtensible VirtualEndpoint::streamFormat() const { return locked(format); }

uint32_t VirtualEndpoint::bufferFrames() const { return locked(frames); }

uint64_t VirtualEndpoint::releasedFrames() const { return locked(released); }

uint64_t VirtualEndpoint::silentReleases() const { return locked(silent); }

int VirtualEndpoint::startCalls() const { return locked(starts); }

int VirtualEndpoint::stopCalls() const { return locked(stops); }

bool VirtualEndpoint::isStarted() const { return locked(started); }

bool VirtualEndpoint::hasClient() const { return locked(currentClient) != 0; }

void VirtualEndpoint::clearCapture()
{
    std::lock_guard guard(lock);
    captured.clear();
    released = 0;
    silent = 0;
}

// ---- system ---------------------------------------------------------------------------------------------

VirtualAudioSystem::VirtualAudioSystem() = default;
VirtualAudioSystem::~VirtualAudioSystem() = default;

// The first endpoint becomes the default unless a default id was set beforehand.
std::shared_ptr<VirtualEndpoint> VirtualAudioSystem::addEndpoint(EndpointConfig config)
{
    auto endpoint = std::make_shared<VirtualEndpoint>(std::move(config));
    std::lock_guard guard(lock);
    if (endpoints.empty() && defaultId.empty())
        defaultId = endpoint->config().id;
    endpoints.push_back(endpoint);
    return endpoint;
}

// Devices and clients already handed out share ownership and go on using the removed endpoint.
// defaultId is kept: if it named this endpoint, getDefaultAudioEndpoint answers E_NOTFOUND until
// another default is set or the id is added again.
void VirtualAudioSystem::removeEndpoint(const std::wstring& id)
{
    std::lock_guard guard(lock);
    std::erase_if(endpoints, [&](const auto& endpoint) { return endpoint->config().id == id; });
}

void VirtualAudioSystem::setDefaultEndpoint(const std::wstring& id)
{
    std::lock_guard guard(lock);
    defaultId = id;
}

std::shared_ptr<VirtualEndpoint> VirtualAudioSystem::endpoint(const std::wstring& id) const
{
    std::lock_guard guard(lock);
    for (const auto& candidate : endpoints)
        if (candidate->config().id == id)
            return candidate;
    return nullptr;
}

void VirtualAudioSystem::failNext(Call call, HRESULT result, int count)
{
    std::lock_guard guard(lock);
    failures[call] = {result, count};
}

HRESULT VirtualAudioSystem::takeFailure(Call call) { return consumeFailure(failures, call); }

void VirtualAudioSystem::setDeviceChangeToken(std::string token)
{
    std::lock_guard guard(lock);
    changeToken = std::move(token);
}

std::string VirtualAudioSystem::deviceChangeToken()
{
    std::lock_guard guard(lock);
    return changeToken;
}

HRESULT VirtualAudioSystem::createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& enumerator)
{
    {
        std::lock_guard guard(lock);
        if (const auto failure = takeFailure(Call::createEnumerator); failed(failure))
            return failure;
    }
    enumerator = std::make_unique<VirtualDeviceEnumerator>(*this);
    return S_OK;
}

ScopedVirtualAudio::ScopedVirtualAudio() : installed(std::make_unique<VirtualAudioSystem>())
{
    VirtualClock::reset();
    setMonotonicClockForTesting(&VirtualClock::nowNanoseconds);
    setAudioSystemForTesting(installed.get());
}

// The hooks are taken out here, before the member installed is destroyed, so the global pointer
// doesn't outlive the system it refers to.
ScopedVirtualAudio::~ScopedVirtualAudio()
{
    setAudioSystemForTesting(nullptr);
    setMonotonicClockForTesting(nullptr);
}

// Decodes interleaved frames to floats and appends them to both lists. Mono goes to both sides,
// channels past the second are skipped, and an incomplete frame at the end is ignored.
void appendStereoFrames(const std::vector<uint8_t>& bytes, const WaveFormatExtensible& format, std::vector<float>& left,
                        std::vector<float>& right)
{
    const size_t frameBytes = format.blockAlign;
    const size_t sampleBytes = format.bitsPerSample / 8u;
    if (frameBytes == 0 || sampleBytes == 0 || format.channels == 0)
        return;
    const bool isFloat = isFloatFormat(format);
    auto sample = [&](const uint8_t* at) -> float
    {
        if (isFloat && sampleBytes == 4)
        {
            float v = 0.0f;
            std::memcpy(&v, at, 4);
            return v;
        }
        // Assembles little-endian bytes in a wider integer, then restores the sign. The 24-bit
        // sample 00 00 80 reads as 8388608; bit 23 is set, so 16777216 is taken off, and -8388608
        // / 8388608 gives -1.0. The scale follows the container size, not the valid bits.
        int64_t v = 0;
        for (size_t b = 0; b < sampleBytes; ++b)
            v |= static_cast<int64_t>(at[b]) << (8 * b);
        const int bits = static_cast<int>(sampleBytes * 8);
        if (v & (int64_t{1} << (bits - 1)))
            v -= int64_t{1} << bits;
        return static_cast<float>(static_cast<double>(v) / static_cast<double>(int64_t{1} << (bits - 1)));
    };
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
    {
        left.push_back(sample(bytes.data() + at));
        right.push_back(format.channels > 1 ? sample(bytes.data() + at + sampleBytes) : left.back());
    }
}

WaveFormatExtensible stereoFormat(uint32_t rate, uint16_t containerBits, uint16_t validBitsPerSample, bool isFloat)
{
    return extensibleStereoFormat(rate, containerBits, validBitsPerSample,
                                  isFloat ? SubFormat::ieeeFloat : SubFormat::pcm);
}
} // namespace lumentide::platform::audio::virtualaudio
