/*
 * Checks how float samples become the bytes of a device frame. The first tests drive
 * writeDeviceSample one sample at a time and read the container back as a signed integer; their
 * round trips start from wavSampleToFloat, so reading and writing are tested as a pair. The last
 * test then takes writeDeviceSample as the reference for the block writer that
 * deviceSampleWriterFor picks for a format. The limits test takes entries of the shared container
 * table by index, so the order of that table matters.
 */
#include "playback/output/DeviceSample.h"
#include "playback/output/WasapiDuplexEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace lumentide::app
{
namespace
{
using platform::audio::extensibleStereoFormat;
using platform::audio::SubFormat;
using platform::audio::WaveFormatExtensible;

struct Container
{
    const char* name;
    WaveFormatExtensible format;
    int shiftFor16; // where a 16-bit value lands in the container
    int shiftFor24; // where a 24-bit value lands; -1: narrower than 24 bits
};

// Each shift is the container width less the value width, since values sit at the top of the
// container: 16 bits in 32 move up by 16, 24 bits in 32 by 8.
const Container containers[] = {
    {"16", extensibleStereoFormat(48000, 16, 16, SubFormat::pcm), 0, -1},
    {"24", extensibleStereoFormat(48000, 24, 24, SubFormat::pcm), 8, 0},
    {"24 in 32", extensibleStereoFormat(48000, 32, 24, SubFormat::pcm), 16, 8},
    {"32", extensibleStereoFormat(48000, 32, 32, SubFormat::pcm), 16, 8},
};

// Takes the least significant byte first. The width must be 1 to 8, as 0 would shift by all 64
// bits.
int64_t readSigned(const uint8_t* bytes, int width)
{
    uint64_t raw = 0;
    for (int i = 0; i < width; ++i)
        raw |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    // Moves the sample's sign bit to bit 63, so that the signed shift back copies it downwards:
    // bytes 00 00 80 give 0x800000, which comes out as -8388608.
    const int shift = 64 - 8 * width;
    return static_cast<int64_t>(raw << shift) >> shift;
}

// Writes into the right channel of a frame whose other bytes hold a marker, and checks that only
// the sample's own bytes changed.
int64_t writeAndRead(const WaveFormatExtensible& format, float value)
{
    uint8_t frame[8];
    std::memset(frame, 0xEE, sizeof frame);
    writeDeviceSample(format, frame, 1, value);
    const int width = format.bitsPerSample / 8;
    // Channel 1 starts one sample width into the frame, so the bytes before it belong to the left
    // channel and must still hold the marker.
    for (int i = 0; i < width; ++i)
        EXPECT_EQ(frame[i], 0xEE);
    return readSigned(frame + width, width);
}

// Every integer of the width, read as the WAV reader reads it and written into the container,
// must come back as the same integer shifted into place.
int countMismatches(const WaveFormatExtensible& format, int bits, int shift)
{
    // Counted rather than asserted one by one: a broken 24-bit path would otherwise report up to
    // 16777216 failures.
    int mismatches = 0;
    const int32_t lowest = -(1 << (bits - 1));
    for (int32_t v = lowest; v <= -lowest - 1; ++v)
    {
        // Low byte first, as in WAV data. For a 16-bit value the third byte only repeats the sign.
        const uint8_t bytes[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
        const float sample = wavSampleToFloat(bytes, static_cast<uint16_t>(bits), false);
        uint8_t frame[8] = {};
        writeDeviceSample(format, frame, 0, sample);
        // The product is taken in 64 bits and by multiplication, so negative values need no left
        // shift: -8388608 * 256 is -2147483648.
        if (readSigned(frame, format.bitsPerSample / 8) != static_cast<int64_t>(v) * (int64_t(1) << shift))
            ++mismatches;
    }
    return mismatches;
}

TEST(DeviceSample, Every16BitValueRoundTripsThroughEachContainer)
{
    for (const auto& container : containers)
        EXPECT_EQ(countMismatches(container.format, 16, container.shiftFor16), 0) << container.name;
}

TEST(DeviceSample, Every24BitValueRoundTripsThroughEachWideEnoughContainer)
{
    for (const auto& container : containers)
    {
        if (container.shiftFor24 < 0)
            continue;
        EXPECT_EQ(countMismatches(container.format, 24, container.shiftFor24), 0) << container.name;
    }
}

TEST(DeviceSample, FullScaleAndOutOfRangeValuesStopAtTheContainerLimits)
{
    struct Case
    {
        const char* name;
        WaveFormatExtensible format;
        int64_t plusOne;
        int64_t minusOne;
    };
    // The 32-bit limit is not 2147483647, because the largest float below 1.0 is 1 - 2^-24, and
    // times 2^31 that is 2147483520. With 24 bits in 32 the limit is a 24-bit one moved up by 8,
    // which leaves the low byte 0.
    const Case cases[] = {
        {"16", containers[0].format, 32767, -32768},
        {"24", containers[1].format, 8388607, -8388608},
        {"24 in 32", containers[2].format, 8388607ll * 256, -8388608ll * 256},
        {"32", containers[3].format, 2147483520, -2147483648ll},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(writeAndRead(c.format, 1.0f), c.plusOne) << c.name;
        EXPECT_EQ(writeAndRead(c.format, 7.5f), c.plusOne) << c.name;
        EXPECT_EQ(writeAndRead(c.format, -1.0f), c.minusOne) << c.name;
        EXPECT_EQ(writeAndRead(c.format, -3.0f), c.minusOne) << c.name;
        // Non-finite values come out as silence, not as an undefined integer.
        EXPECT_EQ(writeAndRead(c.format, std::numeric_limits<float>::quiet_NaN()), 0) << c.name;
        // Infinity is not clamped like a large finite value: 7.5 stops at full scale, infinity
        // gives 0.
        EXPECT_EQ(writeAndRead(c.format, std::numeric_limits<float>::infinity()), 0) << c.name;
        EXPECT_EQ(writeAndRead(c.format, -std::numeric_limits<float>::infinity()), 0) << c.name;
    }
}

TEST(DeviceSample, FloatContainersKeepTheClampedFloatAndOtherWidthsAreZeroed)
{
    const auto floats = extensibleStereoFormat(48000, 32, 32, SubFormat::ieeeFloat);
    uint8_t frame[8] = {};
    for (float value : {0.25f, -0.7f, 1.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        writeDeviceSample(floats, frame, 1, value);
        float stored = 0.0f;
        std::memcpy(&stored, frame + 4, 4);
        // NaN is sorted out first because std::clamp would hand it back unchanged. The upper limit
        // is the largest float below 1, so 1.0 is stored as 0.99999994 while -2.0 becomes exactly
        // -1.0.
        const float expected = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 0.99999994f);
        EXPECT_EQ(stored, expected);
    }
    // The same layout announced by the format tag alone, without the extension that carries the
    // sub-format, must also be taken as float.
    WaveFormatExtensible plainFloat = floats;
    plainFloat.formatTag = platform::audio::waveFormatIeeeFloat;
    plainFloat.extensionSize = 0;
    writeDeviceSample(plainFloat, frame, 0, 0.5f);
    float stored = 0.0f;
    std::memcpy(&stored, frame, 4);
    EXPECT_EQ(stored, 0.5f);

    // A width with no conversion still has its own byte cleared, and the neighbouring channel
    // stays as it was.
    auto eightBit = extensibleStereoFormat(48000, 8, 8, SubFormat::pcm);
    uint8_t small[2] = {0x55, 0x55};
    writeDeviceSample(eightBit, small, 1, 0.5f);
    EXPECT_EQ(small[0], 0x55);
    EXPECT_EQ(small[1], 0x00);
}
// The block writer chosen per open must write what writeDeviceSample writes, byte for byte, for
// every 16- and 24-bit value, the edges beyond full scale and non-finite values, in every format.
TEST(DeviceSample, EachOpenFormatsBlockWriterMatchesThePerSampleDefinition)
{
    std::vector<float> values;
    for (int32_t v = -(1 << 15); v < (1 << 15); ++v)
        values.push_back(static_cast<float>(v) / 32768.0f);
    for (float v : {1.0f, -1.0f, 1.5f, -3.0f, 0.99999994f, 1e-30f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
        values.push_back(v);
    // Marks the end of the short run, 65536 values and 10 edges, so anything added to it must be
    // pushed before this line.
    const size_t short16 = values.size(); // every 16-bit value and the edges; every 24-bit value follows
    for (int32_t v = -(1 << 23); v < (1 << 23); ++v)
    {
        const uint8_t bytes[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
        values.push_back(wavSampleToFloat(bytes, 24, false));
    }
    // Reversed, so the two channels carry different values and a swap shows up. In a short run the
    // right channel therefore gets the highest 24-bit values.
    std::vector<float> right(values.rbegin(), values.rend());

    struct Format
    {
        const char* name;
        WaveFormatExtensible format;
        bool every24BitValue = true;
    };
    auto wide = extensibleStereoFormat(48000, 16, 16, SubFormat::pcm);
    wide.channels = 4; // channels beyond the second are written as 0
    // Four channels of two bytes. It has to follow the channel count, as both writers step from
    // frame to frame by it.
    wide.blockAlign = 8;
    auto plainFloat = extensibleStereoFormat(48000, 32, 32, SubFormat::ieeeFloat);
    plainFloat.formatTag = platform::audio::waveFormatIeeeFloat;
    plainFloat.extensionSize = 0;
    const Format formats[] = {
        {"16", extensibleStereoFormat(48000, 16, 16, SubFormat::pcm)},
        {"24", extensibleStereoFormat(48000, 24, 24, SubFormat::pcm)},
        {"24 in 32", extensibleStereoFormat(48000, 32, 24, SubFormat::pcm)},
        {"32", extensibleStereoFormat(48000, 32, 32, SubFormat::pcm)},
        {"float", extensibleStereoFormat(48000, 32, 32, SubFormat::ieeeFloat)},
        {"float, plain tag", plainFloat, false},
        {"16, four channels", wide, false},
    };
    constexpr uint32_t chunk = 4096;
    for (const auto& [name, format, every24BitValue] : formats)
    {
        SCOPED_TRACE(name);
        const size_t count = every24BitValue ? values.size() : short16;
        const auto writer = deviceSampleWriterFor(format);
        ASSERT_NE(writer, nullptr);
        std::vector<uint8_t> expected(static_cast<size_t>(chunk) * format.blockAlign), actual(expected.size());
        size_t differing = 0;
        for (size_t first = 0; first < count; first += chunk)
        {
            const auto frames = static_cast<uint32_t>(std::min<size_t>(chunk, count - first));
            // Both buffers start from the same marker and are compared whole, so a skipped byte or
            // a write past the last frame shows up. The short run ends in such a partial chunk:
            // 65546 values are 16 chunks of 4096 and 10 frames.
            std::fill(expected.begin(), expected.end(), 0xEE);
            std::fill(actual.begin(), actual.end(), 0xEE);
            for (uint32_t j = 0; j < frames; ++j)
                for (uint32_t k = 0; k < format.channels; ++k)
                    writeDeviceSample(format, expected.data() + static_cast<size_t>(j) * format.blockAlign, k,
                                      k == 0 ? values[first + j] : (k == 1 ? right[first + j] : 0.0f));
            writer(values.data() + first, right.data() + first, actual.data(), frames, format.channels,
                   format.blockAlign);
            differing += expected != actual;
        }
        EXPECT_EQ(differing, 0u) << "chunks that differ";
    }
}

} // namespace
} // namespace lumentide::app
