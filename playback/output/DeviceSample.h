#pragma once

#include "platform/asio/AsioAudioIODevice.h"
#include "platform/audio/AudioSystem.h"

#include <cstdint>

namespace lumentide::app
{
// Writes one sample into a device frame in the stream's format: float stays float; integers are
// scaled by 2^(bits-1) after a clamp to -1 .. the largest float below 1, so full scale never
// wraps; 24 valid bits in a 32-bit container keep the low byte zero. A non-finite value is written
// as 0. Render thread; no allocation.
void writeDeviceSample(const platform::audio::WaveFormatExtensible& format, uint8_t* frame, uint32_t channel,
                       float value);

// Writes a block of the work buffers into device frames: left to channel 0, right to channel 1,
// 0 to any further channel, each sample as writeDeviceSample writes it. Render thread.
using DeviceSampleWriter = void (*)(const float* left, const float* right, uint8_t* out, uint32_t frames,
                                    uint32_t channels, uint32_t blockAlign);

// The writer for a stream format, chosen once when the device opens.
DeviceSampleWriter deviceSampleWriterFor(const platform::audio::WaveFormatExtensible& format);

// One channel into an ASIO driver buffer, with the same conversion: Int16 LSB as 16 bits, Int24 LSB
// as 24, Int32 LSB as 32 valid bits, Float32 LSB as the float. Null for any other type.
platform::asio::ChannelSampleWriter asioChannelWriterFor(platform::asio::ASIOSampleType type);
} // namespace lumentide::app
