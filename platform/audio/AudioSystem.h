#pragma once

// Sound output in the shape of Windows Core Audio: a device enumerator, devices, an audio client,
// a render client and an auto-reset event, with HRESULT results numbered as on Windows. The
// player's output code talks only to this; the backends (alsa/, virtual/) sit below it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumentide::platform::audio
{
// ---- results ------------------------------------------------------------------------------------
using HRESULT = int32_t;

constexpr HRESULT hr(uint32_t value) { return static_cast<HRESULT>(value); }
constexpr bool succeeded(HRESULT result) { return result >= 0; }
constexpr bool failed(HRESULT result) { return result < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr(0x80004001);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);
inline constexpr HRESULT E_NOTFOUND = hr(0x80070490); // ERROR_NOT_FOUND as an HRESULT
inline constexpr HRESULT RPC_E_CHANGED_MODE = hr(0x80010106);
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = hr(0x88890001);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = hr(0x88890002);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = hr(0x88890004);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = hr(0x88890005);
inline constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = hr(0x88890006);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = hr(0x88890007);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = hr(0x88890008);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = hr(0x88890009);
inline constexpr HRESULT AUDCLNT_E_DEVICE_IN_USE = hr(0x8889000A);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = hr(0x88890014);
inline constexpr HRESULT AUDCLNT_E_BUFFER_ERROR = hr(0x88890018);

// ---- COM apartment and task memory ----------------------------------------------------------------
enum class Apartment
{
    singleThreaded,
    multiThreaded
};

// CoInitializeEx: S_OK the first time on a thread, S_FALSE when already initialised in the same
// apartment, RPC_E_CHANGED_MODE when the thread is in the other one (nothing counted then).
HRESULT comInitialize(Apartment apartment);
// CoUninitialize: balances one successful comInitialize of the calling thread.
void comUninitialize();

// CoTaskMemAlloc / CoTaskMemFree.
void* taskMemAlloc(size_t bytes);
void taskMemFree(void* memory);

// ---- stream format (the extensible wave format) -----------------------------------------------------
inline constexpr uint16_t waveFormatPcm = 1;
inline constexpr uint16_t waveFormatIeeeFloat = 3;
inline constexpr uint16_t waveFormatExtensible = 0xFFFE;
inline constexpr uint32_t speakerFrontLeft = 0x1;
inline constexpr uint32_t speakerFrontRight = 0x2;

// The sub-format identifier, by the first field of its GUID (integer PCM 1, IEEE float 3).
enum class SubFormat : uint32_t
{
    none = 0,
    pcm = 1,
    ieeeFloat = 3
};

struct WaveFormatExtensible
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0; // container bits
    uint16_t extensionSize = 0; // 22 for the extensible form
    uint16_t validBitsPerSample = 0;
    uint32_t channelMask = 0;
    SubFormat subFormat = SubFormat::none;

    bool operator==(const WaveFormatExtensible&) const = default;
};

// ---- audio client flags ----------------------------------------------------------------------------
enum class ShareMode
{
    shared,
    exclusive
};

inline constexpr uint32_t AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

// Times are in units of 100 ns, as on Windows.
using ReferenceTime = int64_t;

// ---- auto-reset event ------------------------------------------------------------------------------
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

// CreateEventW (auto-reset, not signalled) / SetEvent / WaitForSingleObject / CloseHandle. An audio
// client given the event (setEventHandle) signals it whenever the endpoint wants data.
class Event
{
public:
    // A backend that drives the event from its own source (PCM descriptors, a test clock).
    class Waiter
    {
    public:
        virtual ~Waiter() = default;
        // Blocks until the event is set or the source is ready; WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
        virtual uint32_t waitOn(Event& event, uint32_t timeoutMs) = 0;
        // Called by set() after the event was signalled, from any thread.
        virtual void eventWasSet() {}
        // Called by the event's destructor: the waiter must forget it (a closed handle).
        virtual void eventClosed(Event& event) = 0;
    };

    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool valid() const { return descriptor >= 0; }
    void set();
    uint32_t wait(uint32_t timeoutMs);

    // For backends: the descriptor that becomes readable when set; consume() resets the event and
    // tells whether it was set; attach(nullptr) detaches.
    int fd() const { return descriptor; }
    bool consume();
    void attach(Waiter* waiter);

private:
    int descriptor = -1;
    std::atomic<Waiter*> waiter{nullptr};
};

// CreateEventW: nullptr when the system refuses.
std::unique_ptr<Event> createEvent();

// ---- render client, audio client, device, enumerator --------------------------------------------------
class RenderClient
{
public:
    virtual ~RenderClient() = default;
    virtual HRESULT getBuffer(uint32_t frames, uint8_t** data) = 0;
    virtual HRESULT releaseBuffer(uint32_t frames, uint32_t flags) = 0;
};

class AudioClient
{
public:
    virtual ~AudioClient() = default;
    // S_OK when the endpoint plays the format as it is (exclusive: without any conversion).
    virtual HRESULT isFormatSupported(ShareMode mode, const WaveFormatExtensible& format) = 0;
    virtual HRESULT getDevicePeriod(ReferenceTime* defaultPeriod, ReferenceTime* minimumPeriod) = 0;
    virtual HRESULT initialize(ShareMode mode, uint32_t streamFlags, ReferenceTime bufferDuration,
                               ReferenceTime periodicity, const WaveFormatExtensible& format) = 0;
    virtual HRESULT setEventHandle(Event* event) = 0;
    // GetService for the render client.
    virtual HRESULT getRenderClient(std::unique_ptr<RenderClient>& renderClient) = 0;
    virtual HRESULT getBufferSize(uint32_t* frames) = 0;
    virtual HRESULT getCurrentPadding(uint32_t* frames) = 0;
    virtual HRESULT start() = 0;
    virtual HRESULT stop() = 0;
};

// IAudioEndpointVolume, the two values the player reads.
class EndpointVolume
{
public:
    virtual ~EndpointVolume() = default;
    virtual HRESULT getMasterVolumeLevelScalar(float* level) = 0;
    virtual HRESULT getMute(bool* muted) = 0;
};

class Device
{
public:
    virtual ~Device() = default;
    virtual HRESULT getId(std::wstring& id) = 0;
    // PKEY_Device_FriendlyName and PKEY_DeviceInterface_FriendlyName; E_NOTFOUND when missing.
    virtual HRESULT getFriendlyName(std::wstring& name) = 0;
    virtual HRESULT getInterfaceFriendlyName(std::wstring& name) = 0;
    virtual HRESULT activateAudioClient(std::unique_ptr<AudioClient>& client) = 0;
    virtual HRESULT activateEndpointVolume(std::unique_ptr<EndpointVolume>& volume) = 0;
};

enum class Role
{
    console,
    multimedia,
    communications
};

// IMMDeviceEnumerator for render endpoints.
class DeviceEnumerator
{
public:
    virtual ~DeviceEnumerator() = default;
    // Active render endpoints in a stable order; no endpoint is not an error.
    virtual HRESULT enumerateActiveRenderEndpoints(std::vector<std::unique_ptr<Device>>& devices) = 0;
    virtual HRESULT getDefaultAudioEndpoint(Role role, std::unique_ptr<Device>& device) = 0;
    virtual HRESULT getDevice(const std::wstring& id, std::unique_ptr<Device>& device) = 0;
};

// The backend in use: ALSA unless a test installed another.
class AudioSystem
{
public:
    virtual ~AudioSystem() = default;
    virtual HRESULT createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& enumerator) = 0;
    // Loads, on a thread of its own, what the first enumeration would otherwise load on its caller's
    // thread; enumerators created meanwhile wait for it. Nothing by default.
    virtual void warmUp() {}
    // Registers an ASIO driver for each device the backend drives directly, and removes those of
    // devices gone (the catalogue calls it before each scan). Nothing by default.
    virtual void refreshAsioDrivers() {}
    // A cheap summary of what the device list depends on (cards, device nodes, the sound server), so a
    // catalogue scan can be skipped while it stays the same. Empty: unknown, scan every time.
    virtual std::string deviceChangeToken() { return {}; }
};

AudioSystem& audioSystem();
// Starts the backend's warm-up; call once, early at start-up, so it runs while the window is built.
void warmUpAudioSystem();
void refreshAsioDrivers();
std::string deviceChangeToken();
// nullptr restores the ALSA backend. The caller keeps the object alive while it is installed.
void setAudioSystemForTesting(AudioSystem* system);

// CoCreateInstance of the device enumerator.
HRESULT createDeviceEnumerator(std::unique_ptr<DeviceEnumerator>& enumerator);

// ---- format helpers ----------------------------------------------------------------------------
// IEEE float: tag 3, or the extensible tag with an extension of at least 22 bytes and the float
// sub-format.
bool isFloatFormat(const WaveFormatExtensible& format);
// Valid bits: the extension's when the extension is at least 22 bytes, else the container's.
uint16_t validBits(const WaveFormatExtensible& format);
// The stereo extensible format: tag 0xFFFE, 2 channels, block align and byte rate from the container,
// extension 22, channel mask front left + right.
WaveFormatExtensible extensibleStereoFormat(uint32_t rate, uint16_t containerBits, uint16_t validBits,
                                            SubFormat subFormat);
} // namespace lumentide::platform::audio
