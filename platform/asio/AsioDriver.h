#pragma once

#include <atomic>
#include <cstdint>

// The ASIO driver interface in the shape of the SDK's IASIO COM interface: the same calls in the
// same order, the same result codes, sample-type numbers, records and callbacks without a context
// pointer. Hosts drive a driver exactly as on Windows; backends (a virtual driver for tests, an
// ALSA hw driver) implement it. A driver object comes from CoCreateInstance (AsioCom.h) holding
// one reference, and goes with its last release().
namespace lumentide::platform::asio
{
using ASIOError = int32_t;
using ASIOBool = int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = int32_t;

constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Both success codes count; every other value is a failure.
constexpr bool asioSucceeded(ASIOError result) { return result == ASE_OK || result == ASE_SUCCESS; }

constexpr ASIOSampleType ASIOSTInt16MSB = 0;
constexpr ASIOSampleType ASIOSTInt24MSB = 1;
constexpr ASIOSampleType ASIOSTInt32MSB = 2;
constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
constexpr ASIOSampleType ASIOSTInt32MSB16 = 8;
constexpr ASIOSampleType ASIOSTInt32MSB18 = 9;
constexpr ASIOSampleType ASIOSTInt32MSB20 = 10;
constexpr ASIOSampleType ASIOSTInt32MSB24 = 11;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;
constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;
constexpr ASIOSampleType ASIOSTDSDInt8LSB1 = 32;
constexpr ASIOSampleType ASIOSTDSDInt8MSB1 = 33;
constexpr ASIOSampleType ASIOSTDSDInt8NER8 = 40;

// Bytes one sample of a type occupies in a driver buffer (0 for an unknown type).
int32_t asioSampleContainerBytes(ASIOSampleType type);

// Message selectors of the host callback.
constexpr int32_t kAsioSelectorSupported = 1;
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;

// A 64-bit count split in two 32-bit words, as the interface passes sample positions and times.
struct ASIOSamples
{
    uint32_t hi = 0;
    uint32_t lo = 0;
};
using ASIOTimeStamp = ASIOSamples;

constexpr uint64_t asioToUint64(const ASIOSamples& value) { return (uint64_t(value.hi) << 32) | value.lo; }
constexpr ASIOSamples asioFromUint64(uint64_t value)
{
    return ASIOSamples{static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
}

struct ASIOChannelInfo
{
    int32_t channel = 0;   // in: the channel asked about
    ASIOBool isInput = 0;  // in
    ASIOBool isActive = 0; // out: buffers were created for it
    int32_t channelGroup = 0;
    ASIOSampleType type = 0; // out
    char name[32] = {};
};

struct ASIOBufferInfo
{
    ASIOBool isInput = 0;
    int32_t channelNum = 0;
    void* buffers[2] = {nullptr, nullptr}; // the two halves, filled in by createBuffers
};

constexpr uint32_t kSystemTimeValid = 1;
constexpr uint32_t kSamplePositionValid = 2;
constexpr uint32_t kSampleRateValid = 4;

struct AsioTimeInfo
{
    double speed = 0.0;
    ASIOTimeStamp systemTime;   // nanoseconds on the host's monotonic clock
    ASIOSamples samplePosition; // frames played since start
    ASIOSampleRate sampleRate = 0.0;
    uint32_t flags = 0;
    char reserved[12] = {};
};

struct ASIOTime
{
    int32_t reserved[4] = {};
    AsioTimeInfo timeInfo;
};

// Called on the driver's thread. None carries a context pointer: hosts reach their state through
// a global of their own.
struct ASIOCallbacks
{
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess) = nullptr;
    void (*sampleRateDidChange)(ASIOSampleRate sampleRate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt) = nullptr;
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess) = nullptr;
};

struct ASIOClockSource
{
    int32_t index = 0;
    int32_t associatedChannel = -1;
    int32_t associatedGroup = -1;
    ASIOBool isCurrentSource = 0;
    char name[32] = {};
};

// Driver side: whether the host asks for the switch with time information.
bool hostTakesTimeInfo(const ASIOCallbacks& callbacks);
// Driver side: asks the host to refill a half, through the time-info switch when it takes it
// (the record is filled with the position, the time of it and the rate).
void switchToHalf(const ASIOCallbacks& callbacks, bool timeInfo, ASIOTime& record, int32_t half,
                  uint64_t samplePosition, uint64_t systemNs, double sampleRate);

class AsioDriver
{
public:
    uint32_t addRef() { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Drops one reference; the last one deletes the driver (stopping and disposing what runs).
    uint32_t release();

    // True when the driver is ready; otherwise getErrorMessage says why.
    virtual ASIOBool init(void* systemHandle) = 0;
    virtual void getDriverName(char name[32]) = 0;
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char text[124]) = 0;
    virtual ASIOError start() = 0;
    // Returns once no callback runs any more.
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    // granularity -1: the sizes between min and max are powers of two.
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    const ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    AsioDriver() = default;
    virtual ~AsioDriver() = default;

private:
    std::atomic<uint32_t> references{1};
};
} // namespace lumentide::platform::asio
