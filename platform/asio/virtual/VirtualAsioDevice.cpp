/*
 * Simulates an ASIO driver whose playback advances only when step is called. install writes the
 * registry entry and a factory; the driver objects that factory makes are thin fronts that work on
 * the state of one shared device. A host has to call init, createBuffers and start in that order
 * before step plays anything. Played halves gather in the device until takePlayed collects them,
 * and one helper decides for the driver calls whether a configured failure replaces their normal
 * result.
 */
#include "platform/asio/virtual/VirtualAsioDevice.h"

#include "platform/audio/virtual/VirtualAudioSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace lumentide::platform::asio::virtualasio
{
namespace
{
using audio::virtualaudio::VirtualClock;
std::atomic<uint32_t> nextClassNumber{1};

// Copies at most capacity - 1 bytes over zeros, so the text stays terminated: a 32-byte field
// holds up to 31 bytes of UTF-8. capacity must be at least 1.
void copyText(const juce::String& text, char* out, size_t capacity)
{
    std::memset(out, 0, capacity);
    const auto utf8 = text.toStdString();
    std::memcpy(out, utf8.data(), std::min(utf8.size(), capacity - 1));
}

// Channels past the end of the list take its last entry: with two types, channel 5 uses index 1.
// Callers check the range first, since the cast would make -1 pick the last entry too.
ASIOSampleType typeOf(const std::vector<ASIOSampleType>& types, int32_t channel)
{
    if (types.empty())
        return ASIOSTInt32LSB;
    return types[std::min(static_cast<size_t>(channel), types.size() - 1)];
}
} // namespace

// Holds nothing but a strong reference to the device, so the device outlives its drivers, and
// buffers, rate and running flag are common to all drivers of one device.
class VirtualAsioDevice::Driver final : public AsioDriver
{
public:
    explicit Driver(std::shared_ptr<VirtualAsioDevice> owner) : device(std::move(owner))
    {
        std::lock_guard guard(device->lock);
        ++device->drivers;
    }

    ~Driver() override
    {
        // Released while running: stop and free what the host left, as real drivers do.
        stop();
        disposeBuffers();
        std::lock_guard guard(device->lock);
        --device->drivers;
        // The flag belongs to the device, so init has to be called again before forced lets
        // further calls through.
        device->initialised = false;
    }

    ASIOBool init(void*) override
    {
        std::lock_guard guard(device->lock);
        if (device->settings.initFails)
            return ASIOFalse;
        device->initialised = true;
        // A rate set through an earlier driver is kept; the configured one applies only while
        // there is none.
        if (device->rate <= 0.0)
            device->rate = device->settings.initialRate;
        return ASIOTrue;
    }

    void getDriverName(char name[32]) override { copyText(device->settings.name, name, 32); }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char text[124]) override { copyText(device->settings.errorText, text, 124); }

    ASIOError start() override
    {
        std::lock_guard guard(device->lock);
        if (const auto failure = forced(Call::start))
            return *failure;
        if (device->outputBuffers.empty() && device->inputBuffers.empty())
            return ASE_NotPresent;
        // A restart begins at position 0 with half 0 and a new clock baseline. Halves captured in
        // an earlier run stay until takePlayed.
        device->running = true;
        device->position = 0;
        device->nextHalf = 0;
        device->clockPlayedNs = 0;
        return ok();
    }

    ASIOError stop() override
    {
        std::lock_guard guard(device->lock); // waits for a step in progress
        // Cleared before the forced result is looked up, so playback ends even when stop is made
        // to report a failure.
        device->running = false;
        if (const auto failure = forced(Call::stop))
            return *failure;
        return ok();
    }

    ASIOError getChannels(int32_t* numInputs, int32_t* numOutputs) override
    {
        if (const auto failure = forced(Call::getChannels))
            return *failure;
        if (numInputs == nullptr || numOutputs == nullptr)
            return ASE_InvalidParameter;
        *numInputs = device->settings.inputs;
        *numOutputs = device->settings.outputs;
        return ok();
    }

    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override
    {
        if (const auto failure = forced(Call::getLatencies))
            return *failure;
        if (inputLatency == nullptr || outputLatency == nullptr)
            return ASE_InvalidParameter;
        *inputLatency = device->settings.inputLatency;
        *outputLatency = device->settings.outputLatency;
        return ok();
    }

    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity) override
    {
        if (const auto failure = forced(Call::getBufferSize))
            return *failure;
        if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
            return ASE_InvalidParameter;
        const auto& s = device->settings;
        *minSize = s.minSize;
        *maxSize = s.maxSize;
        *preferredSize = s.preferredSize;
        *granularity = s.granularity;
        return ok();
    }

    ASIOError canSampleRate(ASIOSampleRate sampleRate) override
    {
        if (const auto failure = forced(Call::canSampleRate))
            return *failure;
        return offers(sampleRate) ? ok() : ASE_NoClock;
    }

    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override
    {
        if (const auto failure = forced(Call::getSampleRate))
            return *failure;
        if (sampleRate == nullptr)
            return ASE_InvalidParameter;
        std::lock_guard guard(device->lock);
        *sampleRate = device->rate;
        return ok();
    }

    ASIOError setSampleRate(ASIOSampleRate sampleRate) override
    {
        if (const auto failure = forced(Call::setSampleRate))
            return *failure;
        if (!offers(sampleRate))
            return ASE_NoClock;
        std::lock_guard guard(device->lock);
        device->rate = sampleRate;
        return ok();
    }

    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override
    {
        if (clocks == nullptr || numSources == nullptr || *numSources < 1)
            return ASE_InvalidParameter;
        *clocks = ASIOClockSource{};
        clocks->isCurrentSource = ASIOTrue;
        copyText("Internal", clocks->name, sizeof(clocks->name));
        *numSources = 1;
        return ok();
    }

    ASIOError setClockSource(int32_t reference) override { return reference == 0 ? ok() : ASE_InvalidParameter; }

    ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) override
    {
        if (const auto failure = forced(Call::getSamplePosition))
            return *failure;
        if (samplePosition == nullptr || timeStamp == nullptr)
            return ASE_InvalidParameter;
        std::lock_guard guard(device->lock);
        if (!device->running)
            return ASE_SPNotAdvancing;
        *samplePosition = asioFromUint64(device->position);
        *timeStamp = asioFromUint64(VirtualClock::nowNanoseconds());
        return ok();
    }

    ASIOError getChannelInfo(ASIOChannelInfo* info) override
    {
        if (const auto failure = forced(Call::getChannelInfo))
            return *failure;
        if (info == nullptr)
            return ASE_InvalidParameter;
        const auto& s = device->settings;
        const bool input = info->isInput != ASIOFalse;
        const int32_t count = input ? s.inputs : s.outputs;
        if (info->channel < 0 || info->channel >= count)
            return ASE_InvalidParameter;
        std::lock_guard guard(device->lock);
        const auto& buffers = input ? device->inputBuffers : device->outputBuffers;
        const auto channel = static_cast<size_t>(info->channel);
        // The lists are empty before createBuffers, and afterwards hold an empty entry for a
        // channel the host did not ask for; both cases count as inactive.
        info->isActive = channel < buffers.size() && !buffers[channel].empty() ? ASIOTrue : ASIOFalse;
        info->channelGroup = 0;
        info->type = typeOf(input ? s.inputTypes : s.outputTypes, info->channel);
        copyText((input ? "In " : "Out ") + juce::String(info->channel + 1), info->name, sizeof(info->name));
        return ok();
    }

    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t numChannels, int32_t bufferSize,
                            const ASIOCallbacks* hostCallbacks) override
    {
        if (const auto failure = forced(Call::createBuffers))
            return *failure;
        const auto& s = device->settings;
        if (infos == nullptr || numChannels < 1 || hostCallbacks == nullptr)
            return ASE_InvalidParameter;
        if (bufferSize < s.minSize || bufferSize > s.maxSize)
            return ASE_InvalidMode;
        std::lock_guard guard(device->lock);
        if (!device->outputBuffers.empty() || !device->inputBuffers.empty())
            return ASE_InvalidMode;
        // All channels are checked before anything is allocated, so a bad one leaves the device
        // without buffers and the host can try again.
        for (int32_t i = 0; i < numChannels; ++i)
        {
            const int32_t count = infos[i].isInput != ASIOFalse ? s.inputs : s.outputs;
            if (infos[i].channelNum < 0 || infos[i].channelNum >= count)
                return ASE_InvalidParameter;
        }
        // The lists are indexed by channel number, with unrequested entries left empty. A request
        // that passed the check proves that a channel exists, so at least one list is now
        // non-empty, which is how other methods tell that buffers exist.
        device->outputBuffers.assign(static_cast<size_t>(s.outputs), {});
        device->inputBuffers.assign(static_cast<size_t>(s.inputs), {});
        for (int32_t i = 0; i < numChannels; ++i)
        {
            auto& info = infos[i];
            const bool input = info.isInput != ASIOFalse;
            const auto bytes = asioSampleContainerBytes(typeOf(input ? s.inputTypes : s.outputTypes, info.channelNum));
            auto& buffer = (input ? device->inputBuffers : device->outputBuffers)[static_cast<size_t>(info.channelNum)];
            // Both halves share one zeroed block: 512 frames of 4-byte samples take 2 * 512 * 4 =
            // 4096 bytes, and half 1 starts at byte 2048. The minimum of 1 keeps the entry
            // non-empty, and so active, if the size comes back as 0.
            buffer.assign(2 * static_cast<size_t>(bufferSize) * static_cast<size_t>(std::max(bytes, 1)), 0);
            info.buffers[0] = buffer.data();
            info.buffers[1] = buffer.data() + buffer.size() / 2;
        }
        device->size = bufferSize;
        device->callbacks = *hostCallbacks;
        // As real drivers do: the time-info switch only for a host that says it handles it.
        device->timeInfo = hostTakesTimeInfo(*hostCallbacks);
        return ok();
    }

    // Ends playback too, so step cannot ask for a refill of buffers that are gone. The release
    // comes before the forced result is looked up: after a forced failure the device is still
    // empty, and a second call gets ASE_InvalidMode.
    ASIOError disposeBuffers() override
    {
        std::lock_guard guard(device->lock);
        if (device->outputBuffers.empty() && device->inputBuffers.empty())
            return ASE_InvalidMode;
        device->running = false;
        device->outputBuffers.clear();
        device->inputBuffers.clear();
        device->callbacks = ASIOCallbacks{};
        device->size = 0;
        if (const auto failure = forced(Call::disposeBuffers))
            return *failure;
        return ok();
    }

    ASIOError controlPanel() override { return ASE_NotPresent; }
    ASIOError future(int32_t, void*) override { return ASE_NotPresent; }

    ASIOError outputReady() override
    {
        {
            std::lock_guard guard(device->lock);
            // Counted before the failure check, so calls that report an error are included.
            ++device->readyCalls;
        }
        if (const auto failure = forced(Call::outputReady))
            return *failure;
        return ok();
    }

private:
    ASIOError ok() const { return device->settings.successCode; }

    // Gives the result a call must return at once, or nothing when it may go ahead. A configured
    // entry wins even before init. Without one, calls fail until init has succeeded, except stop,
    // which the destructor also makes on a driver that was never initialised.
    std::optional<ASIOError> forced(Call call) const
    {
        const auto& failures = device->settings.failures;
        const auto it = failures.find(call);
        if (it != failures.end())
            return it->second;
        if (!device->initialised && call != Call::stop)
            return ASE_NotPresent;
        return std::nullopt;
    }

    bool offers(double sampleRate) const
    {
        const auto& rates = device->settings.rates;
        // Rates must match exactly: the default list offers 44100.0 but not 44100.5.
        return std::find(rates.begin(), rates.end(), sampleRate) != rates.end();
    }

    std::shared_ptr<VirtualAsioDevice> device;
};

VirtualAsioDevice::VirtualAsioDevice(DriverConfig config) : settings(std::move(config))
{
    // A class id of the device's own: {5649524E-0000-4153-8000-00000000nnnn}.
    classId.data1 = 0x5649524E;
    classId.data3 = 0x4153;
    classId.data4[0] = 0x80;
    const auto number = nextClassNumber.fetch_add(1);
    // The lowest byte goes last, so the id reads as a plain number: 258 (0x0102) puts 1 in
    // data4[6] and 2 in data4[7].
    for (int i = 0; i < 4; ++i)
        classId.data4[7 - i] = static_cast<uint8_t>(number >> (8 * i));
}

std::shared_ptr<VirtualAsioDevice> VirtualAsioDevice::install(DriverConfig config, registry::Root root,
                                                              registry::View view)
{
    std::shared_ptr<VirtualAsioDevice> device(new VirtualAsioDevice(std::move(config)));
    device->installedRoot = root;
    device->installedView = view;
    registry::store().addAsioDriver(root, view, device->settings.name, device->settings.name, device->clsidText());
    // A strong reference in the factory would keep the device alive while it is registered, and
    // the destructor that unregisters it would not run. Once the device has gone, the factory
    // gives null.
    std::weak_ptr<VirtualAsioDevice> weak = device;
    registerDriverFactory(device->classId,
                          [weak]() -> AsioDriver*
                          {
                              auto owner = weak.lock();
                              return owner != nullptr ? new Driver(owner) : nullptr;
                          });
    return device;
}

VirtualAsioDevice::~VirtualAsioDevice()
{
    unregisterDriverFactory(classId);
    // The entry goes only while it still names this device: a later device may have taken the name.
    using namespace registry;
    const auto path = juce::String(asioKeyPath) + "\\" + settings.name;
    const auto view = installedView == View::view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const auto root = installedRoot == Root::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, toWide(path).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return;
    WCHAR text[64] = {};
    DWORD type = REG_NONE;
    // One character is held back, so the zeroed buffer still ends in a terminator when the value
    // fills it.
    DWORD bytes = sizeof(text) - sizeof(WCHAR);
    const auto status = RegQueryValueExW(key, u"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && fromWide(text, 63) == clsidText())
        store().deleteKey(installedRoot, installedView, path);
}

int VirtualAsioDevice::step(int halves)
{
    int done = 0;
    for (; done < halves; ++done)
    {
        // Taken anew for each half, so another thread can stop the device in between. The mutex is
        // recursive because the host's callback runs while it is held and may call the driver on
        // this thread.
        std::lock_guard guard(lock);
        if (!running || size <= 0)
            break;
        const int32_t half = nextHalf;
        PlayedHalf capture;
        capture.index = half;
        // Copied before the callback, which may overwrite this half. Entries line up with channel
        // numbers; a channel without buffers adds an empty one.
        for (const auto& buffer : outputBuffers)
        {
            const auto halfBytes = buffer.size() / 2;
            const auto* begin = buffer.data() + static_cast<size_t>(half) * halfBytes;
            capture.outputs.emplace_back(begin, begin + halfBytes);
        }
        played.push_back(std::move(capture));

        position += static_cast<uint64_t>(size);
        // A positive deviation makes the device faster: 100 ppm turns 48000 Hz into 48004.8 Hz, so
        // a half takes slightly less virtual time.
        const double deviceRate = rate * (1.0 + settings.clockPpm * 1e-6);
        if (deviceRate > 0.0)
        {
            // Worked out from the total position, so rounding errors do not add up. With 512
            // frames at 44100 Hz and no deviation, the halves end at 11609977 and 23219955 ns, and
            // the clock moves by 11609977, then 11609978.
            const auto playedNs = static_cast<uint64_t>(std::llround(static_cast<double>(position) / deviceRate * 1e9));
            VirtualClock::advanceNanoseconds(playedNs - clockPlayedNs);
            clockPlayedNs = playedNs;
        }
        // Set before the callback, so a restart made inside it keeps its own reset to half 0.
        nextHalf = 1 - half;

        switchToHalf(callbacks, timeInfo, timeRecord, half, position, VirtualClock::nowNanoseconds(), rate);
    }
    return done;
}

std::vector<PlayedHalf> VirtualAsioDevice::takePlayed()
{
    std::lock_guard guard(lock);
    // Moves the list out and leaves an empty one, so each half is handed over once.
    return std::exchange(played, {});
}

int VirtualAsioDevice::liveDrivers() const
{
    return underLock([this] { return drivers; });
}

bool VirtualAsioDevice::isRunning() const
{
    return underLock([this] { return running; });
}

bool VirtualAsioDevice::hasBuffers() const
{
    return underLock([this] { return !outputBuffers.empty() || !inputBuffers.empty(); });
}

double VirtualAsioDevice::sampleRate() const
{
    return underLock([this] { return rate; });
}

int32_t VirtualAsioDevice::bufferSize() const
{
    return underLock([this] { return size; });
}

// Still gives the last run's value after stop, when getSamplePosition returns an error instead.
uint64_t VirtualAsioDevice::samplePosition() const
{
    return underLock([this] { return position; });
}

int VirtualAsioDevice::outputReadyCalls() const
{
    return underLock([this] { return readyCalls; });
}

bool VirtualAsioDevice::usesTimeInfo() const
{
    return underLock([this] { return timeInfo; });
}
} // namespace lumentide::platform::asio::virtualasio
