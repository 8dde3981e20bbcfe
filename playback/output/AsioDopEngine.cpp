#include "playback/output/AsioDopEngine.h"

#include <algorithm>
#include <new>

namespace lumentide::app
{
AsioDopEngine::~AsioDopEngine() { stop(); }

void AsioDopEngine::stop()
{
    playing = false;
    startArmed = false;
    startTargetNs = 0;
    actualStartNs = 0;
    remote = false;
    receivedBytes = 0;
    writePosition = 0;
    expectedBytes = 0;
    active = false;
}

bool AsioDopEngine::startFile(const juce::String& driverName, const juce::String& path, juce::String& error)
{
    stop();
    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !juce::File(path).existsAsFile())
    {
        error = "DSD file not found.";
        return false;
    }
    error = "ASIO registry entry or CLSID not found for: " + driverName;
    return false;
}

void AsioDopEngine::seekSeconds(double seconds)
{
    const double rate = carrierRate;
    if (rate > 0.0)
        cursor = static_cast<uint64_t>(std::clamp(seconds, 0.0, lengthSeconds()) * rate);
}

double AsioDopEngine::positionSeconds() const
{
    const double rate = carrierRate;
    return rate > 0.0 ? static_cast<double>(cursor.load()) / rate : 0.0;
}

double AsioDopEngine::lengthSeconds() const
{
    if (payloadRate == 0)
        return 0.0;
    return static_cast<double>(std::min(payloadLeft.size(), payloadRight.size())) * 8.0 / payloadRate;
}

bool AsioDopEngine::prepareRemoteDsd(const juce::String& driverName, uint32_t dsdRate, uint64_t bytesPerChannel, bool,
                                     uint64_t, juce::String& error)
{
    stop();
    if (dsdRate == 0 || bytesPerChannel <= 1)
    {
        error = "Invalid remote DSD description.";
        return false;
    }
    error = "ASIO registry entry or CLSID not found for: " + driverName;
    return false;
}

bool AsioDopEngine::prepareRemoteDsdReceiver(uint32_t dsdRate, uint64_t bytesPerChannel, bool lsbFirst, uint64_t,
                                             juce::String& error)
{
    stop();
    if (dsdRate == 0 || bytesPerChannel <= 1)
    {
        error = "Invalid remote DSD description.";
        return false;
    }
    try
    {
        payloadLeft.assign(static_cast<size_t>(bytesPerChannel), 0);
        payloadRight.assign(static_cast<size_t>(bytesPerChannel), 0);
    }
    catch (const std::bad_alloc&)
    {
        payloadLeft = {};
        payloadRight = {};
        error = "Insufficient memory for remote DSD reservoir.";
        return false;
    }
    payloadRate = dsdRate;
    payloadLsbFirst = lsbFirst;
    expectedBytes = bytesPerChannel;
    receivedBytes = 0;
    writePosition = 0;
    remote = true;
    return true;
}
} // namespace lumentide::app
