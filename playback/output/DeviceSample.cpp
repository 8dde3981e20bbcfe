/*
 * Converts float samples to the byte layout of a device, little-endian, either a block at a time
 * or one sample per call. The two selector functions return a writeBlock or writeChannel instance
 * with the store function built in, so the format is examined once and not in the loop. Both block
 * paths pass each sample through deviceRange() before the store; writeDeviceSample() repeats the
 * same conversion inline, so a change to one must be made in the other.
 */
#include "playback/output/DeviceSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumentide::app
{
namespace
{
// Keeps the lowest bytes, least significant first: 0x123456 in 3 bytes becomes 56 34 12. Negative
// values arrive in two's complement and survive the cut, so -1 becomes FF FF FF.
void storeLE(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Scales by 2^23: 0.5 becomes 4194304, while 1.0 would be 8388608 and is held at 8388607.
int32_t to24Bits(float value)
{
    const long scaled = std::lround(value * 8388608.0f);
    return static_cast<int32_t>(std::clamp(scaled, -8388608L, 8388607L));
}
// The value writeDeviceSample converts: non-finite as 0, clamped so full scale never wraps.
float deviceRange(float value)
{
    // Has to come before the clamp, which would let a NaN through because its comparisons are
    // false.
    if (!std::isfinite(value))
        value = 0.0f;
    return std::clamp(value, -1.0f, 0.99999994f);
}

void storeFloat(uint8_t* out, float value) { std::memcpy(out, &value, sizeof value); }

void storeInt16(uint8_t* out, float value)
{
    // lrint follows the rounding mode, by default halves to even, so 2.5 steps become 2; the wider
    // formats round halves away from zero.
    const long scaled = std::clamp(std::lrint(value * 32768.0f), -32768L, 32767L);
    storeLE(out, static_cast<uint32_t>(static_cast<int32_t>(scaled)), 2);
}

void storeInt24(uint8_t* out, float value) { storeLE(out, static_cast<uint32_t>(to24Bits(value)), 3); }

void storeInt32(uint8_t* out, float value)
{
    // Worked out in 64 bits because long may have only 32, and 1.0 would scale to 2^31, one more
    // than INT32_MAX.
    const int64_t word =
        std::clamp<int64_t>(std::llround(static_cast<double>(value) * 2147483648.0), INT32_MIN, INT32_MAX);
    storeLE(out, static_cast<uint32_t>(static_cast<int32_t>(word)), 4);
}

void storeInt24In32(uint8_t* out, float value)
{
    // The multiplication moves the 24 bits to the top of the word, and -1.0 lands exactly on
    // INT32_MIN.
    storeLE(out, static_cast<uint32_t>(to24Bits(value) * 256), 4); // low byte zero
}

// One block in one format: the store is fixed at compile time, so nothing is decided per sample.
template <void (*store)(uint8_t*, float), uint32_t bytes>
void writeBlock(const float* left, const float* right, uint8_t* out, uint32_t frames, uint32_t channels,
                uint32_t blockAlign)
{
    for (uint32_t j = 0; j < frames; ++j)
    {
        // Widened before multiplying, so a large block cannot overflow 32 bits.
        uint8_t* frame = out + static_cast<size_t>(j) * blockAlign;
        store(frame, deviceRange(left[j]));
        // With one channel the right input is not read.
        if (channels > 1)
            store(frame + bytes, deviceRange(right[j]));
        for (uint32_t k = 2; k < channels; ++k)
            store(frame + static_cast<size_t>(k) * bytes, 0.0f);
    }
}

// One channel on its own, as an ASIO driver buffer holds it.
template <void (*store)(uint8_t*, float), uint32_t bytes>
void writeChannel(const float* in, void* out, int32_t frames)
{
    // With one channel the second input goes unused, so the same pointer serves for both. The
    // stride equals the sample size, and a negative frame count writes nothing.
    writeBlock<store, bytes>(in, in, static_cast<uint8_t*>(out), static_cast<uint32_t>(std::max(frames, 0)), 1, bytes);
}

// A container this player never opens: every sample slot reads as silence.
void writeSilence(const float*, const float*, uint8_t* out, uint32_t frames, uint32_t channels, uint32_t blockAlign)
{
    // Zero channels would divide by zero. Bytes of a frame beyond the channel slots stay
    // untouched.
    const uint32_t bytes = channels != 0 ? blockAlign / channels : 0;
    for (uint32_t j = 0; j < frames; ++j)
        std::memset(out + static_cast<size_t>(j) * blockAlign, 0, static_cast<size_t>(bytes) * channels);
}
} // namespace

DeviceSampleWriter deviceSampleWriterFor(const platform::audio::WaveFormatExtensible& format)
{
    // Tested ahead of the switch, where a 32-bit float would be taken for a 32-bit integer.
    if (format.bitsPerSample == 32 && platform::audio::isFloatFormat(format))
        return writeBlock<storeFloat, 4>;
    switch (format.bitsPerSample)
    {
    case 16:
        return writeBlock<storeInt16, 2>;
    case 24:
        return writeBlock<storeInt24, 3>;
    case 32:
        return platform::audio::validBits(format) > 24 ? writeBlock<storeInt32, 4> : writeBlock<storeInt24In32, 4>;
    default:
        return writeSilence;
    }
}

platform::asio::ChannelSampleWriter asioChannelWriterFor(platform::asio::ASIOSampleType type)
{
    namespace asio = platform::asio;
    switch (type)
    {
    case asio::ASIOSTInt16LSB:
        return writeChannel<storeInt16, 2>;
    case asio::ASIOSTInt24LSB:
        return writeChannel<storeInt24, 3>;
    case asio::ASIOSTInt32LSB:
        return writeChannel<storeInt32, 4>;
    case asio::ASIOSTFloat32LSB:
        return writeChannel<storeFloat, 4>;
    // There is no silent fallback here as there is for stream formats, so the caller must handle
    // null.
    default:
        return nullptr;
    }
}

void writeDeviceSample(const platform::audio::WaveFormatExtensible& format, uint8_t* frame, uint32_t channel,
                       float value)
{
    if (!std::isfinite(value))
        value = 0.0f;
    value = std::clamp(value, -1.0f, 0.99999994f);
    // Channels are taken as packed: in a 24-bit frame, channel 1 starts at byte 3.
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
