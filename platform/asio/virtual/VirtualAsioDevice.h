#pragma once

#include "platform/asio/AsioCom.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A virtual ASIO device for tests: registered in the registry stand-in like an installed driver and
// created through CoCreateInstance. Nothing plays by itself: the test steps the buffer halves, reads
// back every half that played as bytes, and may run the device clock a few ppm off the host's.
namespace lumentide::platform::asio::virtualasio
{
// The driver calls whose result a test can force.
enum class Call
{
    getChannels,
    getLatencies,
    getBufferSize,
    canSampleRate,
    getSampleRate,
    setSampleRate,
    getSamplePosition,
    getChannelInfo,
    createBuffers,
    disposeBuffers,
    start,
    stop,
    outputReady
};

struct DriverConfig
{
    juce::String name = "Virtual ASIO";
    int32_t inputs = 0;
    int32_t outputs = 2;
    // Sample type per channel; the last entry holds for the channels after it.
    std::vector<ASIOSampleType> outputTypes{ASIOSTInt32LSB};
    std::vector<ASIOSampleType> inputTypes{ASIOSTInt32LSB};
    std::vector<double> rates{44100.0,  48000.0,  88200.0,  96000.0,  176400.0,
                              192000.0, 352800.0, 384000.0, 705600.0, 1411200.0};
    double initialRate = 44100.0;
    int32_t minSize = 32;
    int32_t maxSize = 8192;
    int32_t preferredSize = 512;
    int32_t granularity = -1; // powers of two between min and max
    int32_t inputLatency = 0;
    int32_t outputLatency = 0;
    bool initFails = false;
    juce::String errorText; // what getErrorMessage gives, whatever failed
    std::map<Call, ASIOError> failures;
    ASIOError successCode = ASE_OK; // ASE_SUCCESS is a success too
    double clockPpm = 0.0;          // the device clock's deviation from the host's
};

// One half as it played: the bytes of every output channel that has buffers (empty otherwise).
struct PlayedHalf
{
    int32_t index = 0;
    std::vector<std::vector<uint8_t>> outputs;
};

class VirtualAsioDevice final : public std::enable_shared_from_this<VirtualAsioDevice>
{
public:
    // Registers the device under "SOFTWARE\ASIO\<config.name>" of the given root and view, with a
    // class id of its own, and a factory for that id. Undone when the last reference goes.
    static std::shared_ptr<VirtualAsioDevice> install(DriverConfig config,
                                                      registry::Root root = registry::Root::localMachine,
                                                      registry::View view = registry::View::view64);
    ~VirtualAsioDevice();

    // Change only while no driver object lives.
    DriverConfig& config() { return settings; }
    const CLSID& clsid() const { return classId; }
    juce::String clsidText() const { return clsidToString(classId); }

    // Plays up to `halves` buffer halves on the calling thread; per half: its bytes go to the
    // capture, the position and the device clock advance by one buffer, then the host is asked to
    // refill that half. The two halves filled before start play first. Returns the halves played
    // (fewer once the driver stops).
    int step(int halves = 1);
    std::vector<PlayedHalf> takePlayed();

    int liveDrivers() const;
    bool isRunning() const;
    bool hasBuffers() const;
    double sampleRate() const;
    int32_t bufferSize() const;
    uint64_t samplePosition() const;
    int outputReadyCalls() const;
    bool usesTimeInfo() const;

    // The device runs against the virtual audio clock (audio::virtualaudio::VirtualClock, which
    // ScopedVirtualAudio installs as the host's monotonic clock): every played half moves it on by
    // the half's length at the device's skewed rate, and time stamps are read from it.

private:
    class Driver; // the driver objects CoCreateInstance hands out; they share this device's state
    explicit VirtualAsioDevice(DriverConfig config);
    template <typename Read>
    auto underLock(Read&& read) const
    {
        std::lock_guard guard(lock);
        return read();
    }

    DriverConfig settings;
    CLSID classId;
    registry::Root installedRoot = registry::Root::localMachine;
    registry::View installedView = registry::View::view64;

    mutable std::recursive_mutex lock; // held through a whole step, so stop waits for a callback
    int drivers = 0;
    bool initialised = false;
    bool running = false;
    double rate = 0.0;
    int32_t size = 0;
    bool timeInfo = false;
    ASIOCallbacks callbacks;
    std::vector<std::vector<uint8_t>> outputBuffers; // per output channel: both halves back to back
    std::vector<std::vector<uint8_t>> inputBuffers;
    int32_t nextHalf = 0;
    uint64_t position = 0;
    uint64_t clockPlayedNs = 0; // the clock's advance since start, by this device
    int readyCalls = 0;
    std::vector<PlayedHalf> played;
    ASIOTime timeRecord;
};
} // namespace lumentide::platform::asio::virtualasio
