/*
 * Sets up the two channel buffers and counters for receiving remote DSD data. Both prepare calls
 * begin with stop(), so a failed one leaves the engine idle; only the receiver variant can
 * succeed, while the driver variant reports an error whatever it is given.
 */
#include "playback/AsioDopEngine.h"

#include <new>

namespace lumentide::app
{
AsioDopEngine::~AsioDopEngine()
{
    stop();
}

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

bool AsioDopEngine::prepareRemoteDsd(const juce::String& driverName, uint32_t dsdRate, uint64_t bytesPerChannel,
                                     bool, uint64_t, juce::String& error)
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
    // A single byte per channel is refused like none at all; two is the least accepted.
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
        // Both are emptied, so a left channel sized before the right one failed does not stay
        // behind alone.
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
    // Set once all else is in place; a failed call leaves it false, as stop() put it.
    remote = true;
    return true;
}
} // namespace lumentide::app
