/*
 * Plays sound through an ASIO driver as a JUCE output device. Opening settles channels, rate and
 * buffer size with the driver, picks a sample writer for each channel and creates the double
 * buffers. Once started, the driver calls back for each buffer half; the free functions find the
 * device through a global pointer, and it asks the JUCE callback for floats and converts them into
 * that half. Closing stops playback and disposes the buffers but keeps the driver loaded for the
 * next open, until destruction.
 */
#include "platform/asio/AsioAudioIODevice.h"

#include "platform/asio/AsioCom.h"
#include "platform/asio/AsioDriverLookup.h"
#include "platform/text/OutsideText.h"

#include <algorithm>
#include <cmath>

namespace lumentide::platform::asio
{
namespace
{
constexpr const char* asioTypeName = "ASIO";

// The driver callbacks carry no context: the device whose buffers exist is reached through this.
std::atomic<AsioAudioIODevice*> activeDevice{nullptr};

// This form of the callback brings no time, so 0 tells switchBuffers to ask the driver for one.
void onBufferSwitch(int32_t index, ASIOBool)
{
    if (auto* device = activeDevice.load(std::memory_order_acquire))
        device->switchBuffers(index, 0);
}

ASIOTime* onBufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool)
{
    uint64_t hostTime = 0;
    // The time counts only if the driver flags it as valid; otherwise 0 is passed and
    // switchBuffers looks it up.
    if (params != nullptr && (params->timeInfo.flags & kSystemTimeValid) != 0)
        hostTime = asioToUint64(params->timeInfo.systemTime);
    if (auto* device = activeDevice.load(std::memory_order_acquire))
        device->switchBuffers(index, hostTime);
    return nullptr;
}

void onSampleRateDidChange(ASIOSampleRate) {}

// Answering 1 for time info lets the driver use onBufferSwitchTimeInfo instead of the plain
// switch. Selectors not listed get 0, meaning not handled.
int32_t onAsioMessage(int32_t selector, int32_t value, void*, double*)
{
    switch (selector)
    {
    case kAsioSelectorSupported:
        return value == kAsioEngineVersion || value == kAsioSupportsTimeInfo ? 1 : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

// The common rates a driver is asked about; its current rate is listed as well.
constexpr double commonRates[] = {8000.0,   11025.0,  16000.0,  22050.0,  24000.0,   32000.0,
                                  44100.0,  48000.0,  88200.0,  96000.0,  176400.0,  192000.0,
                                  352800.0, 384000.0, 705600.0, 768000.0, 1411200.0, 1536000.0};
} // namespace

AsioAudioIODevice::AsioAudioIODevice(const juce::String& driverName, ChannelSampleWriterLookup writers)
    : juce::AudioIODevice(driverName, asioTypeName), writerLookup(writers)
{
    // The table is a member because the driver keeps the pointer given to createBuffers for as
    // long as the buffers exist.
    callbacks.bufferSwitch = &onBufferSwitch;
    callbacks.sampleRateDidChange = &onSampleRateDidChange;
    callbacks.asioMessage = &onAsioMessage;
    callbacks.bufferSwitchTimeInfo = &onBufferSwitchTimeInfo;
}

AsioAudioIODevice::~AsioAudioIODevice()
{
    // Buffers have to be disposed while the driver object still exists.
    close();
    releaseDriver();
}

// The driver's own message wins. If it has none, the text is built from the call and code, such as
// "ASIOInit failed (ASIO error -1000)."
juce::String AsioAudioIODevice::driverFailure(const juce::String& call, ASIOError result)
{
    char text[124] = {};
    if (driver != nullptr)
        driver->getErrorMessage(text);
    const juce::String driverText = decodeTextUpToNul(text).trim();
    if (driverText.isNotEmpty())
        return driverText;
    return call + " failed (ASIO error " + juce::String(result) + ").";
}

// Does nothing when the driver is already loaded, so the listing methods and open can each call it
// first. On failure lastError holds the reason and nothing stays loaded.
bool AsioAudioIODevice::loadDriver()
{
    if (driver != nullptr)
        return true;
    const auto clsid = lookUpAsioDriverClsid(getName());
    if (!clsid)
    {
        lastError = "The ASIO driver \"" + getName() + "\" is not registered.";
        return false;
    }
    const auto comResult = audio::comInitialize(audio::Apartment::singleThreaded);
    // Only a successful initialisation may be balanced by an uninitialise later. A failure, as on
    // a thread already in another apartment type, does not stop the load.
    comInitialized = audio::succeeded(comResult);
    AsioDriver* object = nullptr;
    // ASIO drivers have no common interface id, so the class id serves as both.
    const auto created = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, *clsid, &object);
    if (audio::failed(created) || object == nullptr)
    {
        if (object != nullptr)
            object->release();
        // The cast to unsigned comes first so that a failure code prints as 80040154 and not
        // sign-extended to ffffffff80040154.
        lastError = "The ASIO driver \"" + getName() + "\" could not be instantiated (HRESULT "
                    + juce::String::toHexString(static_cast<juce::int64>(static_cast<uint32_t>(created))) + ").";
        releaseDriver();
        return false;
    }
    driver = object;
    if (driver->init(GetDesktopWindow()) != ASIOTrue)
    {
        // The message is fetched before the release, as it comes from the driver.
        lastError = driverFailure("ASIOInit", ASE_NotPresent);
        releaseDriver();
        return false;
    }
    return true;
}

void AsioAudioIODevice::releaseDriver()
{
    // The driver is a COM object, so it goes before COM is shut down.
    if (driver != nullptr)
        driver->release();
    driver = nullptr;
    if (comInitialized)
        audio::comUninitialize();
    comInitialized = false;
}

// A name's index is its channel number, so a channel without a usable name still gets an entry:
// channel 2 becomes "Output 3".
juce::StringArray AsioAudioIODevice::getOutputChannelNames()
{
    juce::StringArray names;
    int32_t inputs = 0;
    int32_t outputs = 0;
    if (!loadDriver() || !asioSucceeded(driver->getChannels(&inputs, &outputs)))
        return names;
    for (int32_t channel = 0; channel < outputs; ++channel)
    {
        ASIOChannelInfo info;
        info.channel = channel;
        info.isInput = ASIOFalse;
        const bool named = asioSucceeded(driver->getChannelInfo(&info)) && info.name[0] != 0;
        names.add(named ? decodeNameUpToNul(info.name, sizeof(info.name)).trimEnd()
                        : "Output " + juce::String(channel + 1));
    }
    return names;
}

juce::Array<double> AsioAudioIODevice::getAvailableSampleRates()
{
    juce::Array<double> rates;
    if (!loadDriver())
        return rates;
    for (const double rate : commonRates)
        if (asioSucceeded(driver->canSampleRate(rate)))
            rates.add(rate);
    double current = 0.0;
    // The current rate is added even if it is not a common one, and the sort puts it in its place.
    if (asioSucceeded(driver->getSampleRate(&current)) && current > 0.0 && !rates.contains(current))
        rates.add(current);
    std::sort(rates.begin(), rates.end());
    return rates;
}

juce::Array<int> AsioAudioIODevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (!loadDriver() || !asioSucceeded(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity))
        || minSize < 1 || maxSize < minSize)
        return sizes;
    // Negative granularity means powers of two: limits of 64 and 1024 give 64, 128, 256, 512 and
    // 1024. The 64-bit counter keeps the doubling from overflowing near the top of the int range.
    if (granularity < 0)
    {
        for (int64_t size = 1; size <= maxSize; size *= 2)
            if (size >= minSize)
                sizes.add(static_cast<int>(size));
    }
    else if (granularity > 0)
    {
        // The cap on entries keeps a tiny step over a huge range from building an enormous list.
        for (int64_t size = minSize; size <= maxSize && sizes.size() < 4096; size += granularity)
            sizes.add(static_cast<int>(size));
    }
    // Reached with granularity 0, or when no power of two lies within the limits.
    if (sizes.isEmpty())
        sizes.add(preferred >= minSize && preferred <= maxSize ? preferred : minSize);
    return sizes;
}

int AsioAudioIODevice::getDefaultBufferSize()
{
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (!loadDriver() || !asioSucceeded(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity)))
        return 0;
    return preferred;
}

int AsioAudioIODevice::getCurrentBitDepth()
{
    if (!opened || channelTypes.empty())
        return 0;
    // The first active channel stands for all of them; types not listed count as 32 bits.
    switch (channelTypes.front())
    {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB:
        return 16;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB:
        return 24;
    default:
        return 32;
    }
}

// Returns an empty string on success and the error text otherwise. Input channels are ignored. Any
// earlier session is closed first, and each failure after the driver has loaded goes through fail,
// which closes again.
juce::String AsioAudioIODevice::open(const juce::BigInteger&, const juce::BigInteger& outputChannels, double sampleRate,
                                     int bufferSizeSamples)
{
    close();
    lastError.clear();
    if (!loadDriver())
        return lastError;
    auto fail = [this](const juce::String& text)
    {
        lastError = text;
        close();
        return lastError;
    };

    int32_t inputs = 0;
    int32_t outputs = 0;
    if (const auto result = driver->getChannels(&inputs, &outputs); !asioSucceeded(result))
        return fail(driverFailure("ASIOGetChannels", result));
    activeOutputs = outputChannels;
    // Clears the bits for outputs the driver lacks. With 4 outputs and highest bit 5, two bits
    // from 4 on are cleared; with highest bit 1 the count would be negative, so it is held at 0.
    activeOutputs.setRange(outputs, std::max(0, activeOutputs.getHighestBit() + 1 - outputs), false);
    if (activeOutputs.isZero())
        return fail("The ASIO driver has none of the output channels asked for.");

    // A rate the driver offers within 1 Hz of the one asked for stands for it.
    double rate = sampleRate;
    // Asking for 44099.6 settles on an offered 44100. If nothing is that close, the rate is tried
    // as given.
    for (const double offered : getAvailableSampleRates())
        if (std::abs(offered - sampleRate) < 1.0)
            rate = offered;
    if (const auto result = driver->canSampleRate(rate); !asioSucceeded(result))
        return fail("The ASIO driver cannot run at " + juce::String(rate) + " Hz.");
    if (const auto result = driver->setSampleRate(rate); !asioSucceeded(result))
        return fail(driverFailure("ASIOSetSampleRate", result));

    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    // Asked after the rate is set, since a driver's size limits may depend on it.
    if (const auto result = driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity); !asioSucceeded(result))
        return fail(driverFailure("ASIOGetBufferSize", result));
    int size = bufferSizeSamples;
    if (!getAvailableBufferSizes().contains(size))
        size = preferred >= minSize && preferred <= maxSize ? preferred : minSize;
    if (size < 1)
        return fail("The ASIO driver offers no usable buffer size.");

    bufferInfos.clear();
    channelWriters.clear();
    channelTypes.clear();
    // The three lists run in parallel, one entry per active output in channel order. With outputs
    // 0 and 2 active, entry 1 belongs to channel 2. switchBuffers relies on this.
    for (int channel = activeOutputs.findNextSetBit(0); channel >= 0;
         channel = activeOutputs.findNextSetBit(channel + 1))
    {
        ASIOChannelInfo info;
        info.channel = channel;
        info.isInput = ASIOFalse;
        if (const auto result = driver->getChannelInfo(&info); !asioSucceeded(result))
            return fail(driverFailure("ASIOGetChannelInfo", result));
        // Chosen once here, so the audio callback need not look up a sample type.
        const auto writer = writerLookup != nullptr ? writerLookup(info.type) : nullptr;
        if (writer == nullptr)
            return fail("The ASIO output sample type " + juce::String(info.type) + " is not supported.");
        ASIOBufferInfo buffer;
        buffer.isInput = ASIOFalse;
        buffer.channelNum = channel;
        bufferInfos.push_back(buffer);
        channelWriters.push_back(writer);
        channelTypes.push_back(info.type);
    }
    floatBuffers.assign(bufferInfos.size(), std::vector<float>(static_cast<size_t>(size), 0.0f));
    // The pointers stay valid because the float buffers are not resized until the next open.
    floatPointers.clear();
    for (auto& buffer : floatBuffers)
        floatPointers.push_back(buffer.data());

    // Set before the buffers are created, as the driver may call back from then on. Until opened
    // is true, switchBuffers returns at once.
    activeDevice.store(this, std::memory_order_release);
    if (const auto result =
            driver->createBuffers(bufferInfos.data(), static_cast<int32_t>(bufferInfos.size()), size, &callbacks);
        !asioSucceeded(result))
        return fail(driverFailure("ASIOCreateBuffers", result));
    buffersCreated = true;

    double actualRate = 0.0;
    if (!asioSucceeded(driver->getSampleRate(&actualRate)) || actualRate <= 0.0)
        actualRate = rate;
    int32_t inputLatency = 0;
    int32_t latency = 0;
    outputLatency = asioSucceeded(driver->getLatencies(&inputLatency, &latency)) ? latency : 0;
    currentRate = actualRate;
    currentSize = size;
    opened = true;
    // Both halves hold silence until a callback fills them.
    switchBuffers(0, 0);
    switchBuffers(1, 0);
    return {};
}

// Can be called repeatedly and on a half-opened device, since each step checks what exists. The
// driver is stopped before its buffers go.
void AsioAudioIODevice::close()
{
    stop();
    if (driver != nullptr && buffersCreated)
        driver->disposeBuffers();
    buffersCreated = false;
    AsioAudioIODevice* self = this;
    // Clears the global pointer only if it still names this device, so closing one device does not
    // cut off another.
    activeDevice.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    opened = false;
    currentRate = 0.0;
    currentSize = 0;
    outputLatency = 0;
    activeOutputs.clear();
}

void AsioAudioIODevice::start(juce::AudioIODeviceCallback* newCallback)
{
    if (!opened || playing)
        return;
    // The callback is prepared before it is published, and published before the driver starts,
    // because the first switch may come at once. A null callback plays silence.
    if (newCallback != nullptr)
        newCallback->audioDeviceAboutToStart(this);
    callback.store(newCallback, std::memory_order_release);
    if (const auto result = driver->start(); !asioSucceeded(result))
    {
        lastError = driverFailure("ASIOStart", result);
        callback.store(nullptr, std::memory_order_release);
        if (newCallback != nullptr)
            newCallback->audioDeviceError(lastError);
        return;
    }
    playing = true;
}

void AsioAudioIODevice::stop()
{
    // The driver stops before the callback is told. The exchange takes the callback out, so a
    // second stop does not tell it again.
    if (playing && driver != nullptr)
        driver->stop();
    playing = false;
    if (auto* previous = callback.exchange(nullptr, std::memory_order_acq_rel))
        previous->audioDeviceStopped();
}

// Fills one half of the double buffer, 0 or 1. The driver's callbacks come here, and so does open,
// for the initial silence.
void AsioAudioIODevice::switchBuffers(int32_t index, uint64_t hostTimeNs)
{
    if (!opened || index < 0 || index > 1)
        return;
    const auto channels = static_cast<int>(floatPointers.size());
    // Not asked during open's silent fills, when nothing is playing. If no time is found, the
    // context carries a null pointer instead of zero.
    if (hostTimeNs == 0 && playing)
    {
        ASIOSamples position;
        ASIOTimeStamp stamp;
        if (asioSucceeded(driver->getSamplePosition(&position, &stamp)))
            hostTimeNs = asioToUint64(stamp);
    }
    auto* target = callback.load(std::memory_order_acquire);
    if (target != nullptr)
    {
        juce::AudioIODeviceCallbackContext context;
        context.hostTimeNs = hostTimeNs != 0 ? &hostTimeNs : nullptr;
        target->audioDeviceIOCallbackWithContext(nullptr, 0, floatPointers.data(), channels, currentSize, context);
    }
    else
    {
        for (auto* buffer : floatPointers)
            std::fill(buffer, buffer + currentSize, 0.0f);
    }
    // Each writer converts its channel's floats to the driver's sample format straight into the
    // half being filled.
    for (size_t channel = 0; channel < bufferInfos.size(); ++channel)
        channelWriters[channel](floatPointers[channel], bufferInfos[channel].buffers[index], currentSize);
    // Tells the driver that this half is ready. The result is ignored because support for this
    // call is optional.
    driver->outputReady();
}
} // namespace lumentide::platform::asio
