/*
 * Walks the body as a repeating cycle of metaInterval audio bytes, one length byte and a metadata
 * block. The two counters say where in the cycle the next byte falls, and with both at 0 it is the
 * length byte. Call reset() before each new stream, as a leftover position would misplace every
 * later block.
 */
#include "radio-host/IcyMetadataFilter.h"

#include <algorithm>
#include <cstdlib>

namespace lumentide::radiohost
{

void IcyMetadataFilter::reset(std::uint32_t interval)
{
    metaInterval = interval;
    audioBytesLeft = interval;
    metaBytesLeft = 0;
}

std::uint32_t IcyMetadataFilter::parseInterval(const std::string& headerValue)
{
    const unsigned long long value = std::strtoull(headerValue.c_str(), nullptr, 10);
    // A value too large for 32 bits gives 0, which turns filtering off; "-1" wraps to the largest
    // unsigned value and ends the same way.
    return value > 0xffffffffULL ? 0 : static_cast<std::uint32_t>(value);
}

void IcyMetadataFilter::append(const std::uint8_t* chunk, std::size_t length, std::vector<std::uint8_t>& audio)
{
    if (metaInterval == 0)
    {
        audio.insert(audio.end(), chunk, chunk + length);
        return;
    }
    std::size_t offset = 0;
    while (offset < length)
    {
        const std::size_t remaining = length - offset;
        if (metaBytesLeft > 0)
        {
            const auto skip = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, metaBytesLeft));
            offset += skip;
            metaBytesLeft -= skip;
            if (metaBytesLeft == 0)
                audioBytesLeft = metaInterval;
        }
        else if (audioBytesLeft > 0)
        {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, audioBytesLeft));
            audio.insert(audio.end(), chunk + offset, chunk + offset + take);
            offset += take;
            audioBytesLeft -= take;
        }
        else
        {
            // The length counts units of 16 bytes: 3 skips 48 bytes, and the largest, 255, skips
            // 4080. With 0 there is no block, so the next audio run starts at once.
            const std::uint32_t lengthByte = chunk[offset++];
            metaBytesLeft = 16 * lengthByte;
            if (lengthByte == 0)
                audioBytesLeft = metaInterval;
        }
    }
}

} // namespace lumentide::radiohost
