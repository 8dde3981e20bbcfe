/*
 * Implements the backend-independent side of a driver: reference counting, agreeing on the
 * time-info callback, delivering a buffer switch and sizing samples. The answer from
 * hostTakesTimeInfo is what belongs in the timeInfo argument of switchToHalf, which calls
 * bufferSwitchTimeInfo without testing it for null.
 */
#include "platform/asio/AsioDriver.h"

namespace lumentide::platform::asio
{
uint32_t AsioDriver::release()
{
    // fetch_sub returns the count before the decrement, so 1 gives left = 0 and the object goes.
    // The result is a local, so returning it after the delete touches no member.
    const auto left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

bool hostTakesTimeInfo(const ASIOCallbacks& callbacks)
{
    auto* message = callbacks.asioMessage;
    // Evaluated left to right: both pointers must exist before the host is asked whether it knows
    // the selector, and then whether it wants time info.
    return message != nullptr && callbacks.bufferSwitchTimeInfo != nullptr
           && message(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1
           && message(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
}

void switchToHalf(const ASIOCallbacks& callbacks, bool timeInfo, ASIOTime& record, int32_t half,
                  uint64_t samplePosition, uint64_t systemNs, double sampleRate)
{
    if (timeInfo)
    {
        // Reset on each switch, so nothing the host wrote into the record earlier carries over.
        record = ASIOTime{};
        record.timeInfo.samplePosition = asioFromUint64(samplePosition);
        record.timeInfo.systemTime = asioFromUint64(systemNs);
        record.timeInfo.sampleRate = sampleRate;
        record.timeInfo.speed = 1.0;
        record.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        callbacks.bufferSwitchTimeInfo(&record, half, ASIOTrue);
    }
    else if (callbacks.bufferSwitch != nullptr)
    {
        callbacks.bufferSwitch(half, ASIOTrue);
    }
}

int32_t asioSampleContainerBytes(ASIOSampleType type)
{
    switch (type)
    {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
        return 2;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
        return 3;
    case ASIOSTInt32MSB:
    case ASIOSTFloat32MSB:
    case ASIOSTInt32MSB16:
    case ASIOSTInt32MSB18:
    case ASIOSTInt32MSB20:
    case ASIOSTInt32MSB24:
    case ASIOSTInt32LSB:
    case ASIOSTFloat32LSB:
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
        return 4;
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        return 8;
    case ASIOSTDSDInt8LSB1:
    case ASIOSTDSDInt8MSB1:
    case ASIOSTDSDInt8NER8:
        return 1;
    default:
        return 0;
    }
}
} // namespace lumentide::platform::asio
