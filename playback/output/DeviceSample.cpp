#include "playback/output/DeviceSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumentide::app
{
namespace
{
void storeLE(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t to24Bits(float value)
{
    const long scaled = std::lround(value * 8388608.0f);
    return static_cast<int32_t>(std::clamp(scaled, -8388608L, 8388607L));
}
} // namespace

void writeDeviceSample(const platform::audio::WaveFormatExtensible& format, uint8_t* frame, uint32_t channel,
                       float value)
{
    if (!std::isfinite(value))
        value = 0.0f;
    value = std::clamp(value, -1.0f, 0.99999994f);
    const uint32_t bytes = format.bitsPerSample / 8u;
    uint8_t* out = frame + static_cast<size_t>(channel) * bytes;

    if (format.bitsPerSample == 32 && platform::audio::isFloatFormat(format))
    {
        std::memcpy(out, &value, sizeof value);
        return;
    }
    switch (format.bitsPerSample)
    {
        case 16:
        {
            const long scaled = std::clamp(std::lrint(value * 32768.0f), -32768L, 32767L);
            storeLE(out, static_cast<uint32_t>(static_cast<int32_t>(scaled)), 2);
            return;
        }
        case 24:
            storeLE(out, static_cast<uint32_t>(to24Bits(value)), 3);
            return;
        case 32:
        {
            int64_t word = 0;
            if (platform::audio::validBits(format) > 24)
                word = std::clamp<int64_t>(std::llround(static_cast<double>(value) * 2147483648.0), INT32_MIN, INT32_MAX);
            else
                word = static_cast<int64_t>(to24Bits(value)) * 256; // low byte zero
            storeLE(out, static_cast<uint32_t>(static_cast<int32_t>(word)), 4);
            return;
        }
        default:
            std::memset(out, 0, bytes);
            return;
    }
}
} // namespace lumentide::app
