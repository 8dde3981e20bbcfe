#include "playback/decoding/WavContainer.h"

#include <algorithm>
#include <cstring>

namespace lumentide::codec
{
namespace
{
constexpr uint64_t maxWavSeconds = 14400; // four hours
constexpr uint32_t minRate = 8000;
constexpr uint32_t maxRate = 768000; // the highest rate the output path opens

uint32_t readLE(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(p[i]) << (8 * i);
    return value;
}

bool isId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool isSampleWidth(uint16_t bits) { return bits == 16 || bits == 24 || bits == 32; }

// The tag an extensible "fmt " body stands for (1 or 3, by its sub-format), with its valid bits; any
// other sub-format, or an extension shorter than its 22 bytes, keeps the extensible tag, which is
// refused.
uint16_t resolveExtensible(const uint8_t* fmt, uint32_t fmtSize, uint16_t& validBits)
{
    static constexpr uint8_t guidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    constexpr uint16_t extensible = 0xFFFE;
    if (fmtSize < 40 || readLE(fmt + 16, 2) < 22 || std::memcmp(fmt + 28, guidTail, sizeof guidTail) != 0)
        return extensible;
    const uint32_t subFormat = readLE(fmt + 24, 4);
    if (subFormat != 1 && subFormat != 3)
        return extensible;
    if (const auto valid = static_cast<uint16_t>(readLE(fmt + 18, 2)); valid != 0)
        validBits = valid;
    return static_cast<uint16_t>(subFormat);
}
} // namespace

float wavSampleToFloat(const uint8_t* sample, uint16_t bits, bool isFloat)
{
    if (isFloat && bits == 32)
    {
        const uint32_t raw = readLE(sample, 4);
        if ((raw & 0x7f800000u) == 0x7f800000u)
            return 0.0f;
        float value = 0.0f;
        std::memcpy(&value, &raw, 4);
        return std::clamp(value, -1.0f, 1.0f);
    }
    switch (bits)
    {
    case 16:
        return static_cast<float>(static_cast<double>(static_cast<int16_t>(readLE(sample, 2))) / 32768.0);
    case 24:
    {
        int32_t value = static_cast<int32_t>(readLE(sample, 3) << 8) >> 8;
        return static_cast<float>(static_cast<double>(value) / 8388608.0);
    }
    case 32:
        return static_cast<float>(static_cast<double>(static_cast<int32_t>(readLE(sample, 4))) / 2147483648.0);
    default:
        return 0.0f;
    }
}

const wchar_t* WavContainer::readHeader(const ReadAt& read, uint64_t fileSize, Header& header)
{
    header = Header{};
    uint8_t riff[12] = {};
    if (read(0, riff, 12) < 12 || !isId(riff, "RIFF") || !isId(riff + 8, "WAVE"))
        return wavNotRiffText;

    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0, validBits = 0;
    uint32_t rate = 0;
    // The data chunk is only located here; its bytes are read once the header has been checked, so a
    // forged size cannot make a reader allocate before the length limit applies. Every step moves on
    // by at least a chunk header, and the walk ends where the file does.
    uint64_t dataOffset = 0, dataBytes = 0;
    for (uint64_t offset = 12; !(dataBytes > 0 && tag != 0);)
    {
        uint8_t chunk[8] = {};
        if (read(offset, chunk, 8) < 8)
            break;
        const uint32_t size = readLE(chunk + 4, 4);
        const uint64_t body = offset + 8;
        if (isId(chunk, "fmt ") && size >= 16)
        {
            uint8_t fmt[40] = {}; // what the file does not hold reads as zero
            read(body, fmt, std::min<size_t>(size, sizeof fmt));
            tag = static_cast<uint16_t>(readLE(fmt, 2));
            channels = static_cast<uint16_t>(readLE(fmt + 2, 2));
            rate = readLE(fmt + 4, 4);
            blockAlign = static_cast<uint16_t>(readLE(fmt + 12, 2));
            bits = static_cast<uint16_t>(readLE(fmt + 14, 2));
            validBits = bits;
            if (tag == 0xFFFE)
                tag = resolveExtensible(fmt, size, validBits);
        }
        else if (isId(chunk, "data") && size != 0)
        {
            dataOffset = body;
            dataBytes = size;
        }
        offset = body + size + (size & 1u);
    }

    const bool supported = (tag == 1 || tag == 3) && (channels == 1 || channels == 2) && rate >= minRate
                           && rate <= maxRate && isSampleWidth(bits) && isSampleWidth(validBits)
                           && validBits <= bits
                           // A float sample is a 32-bit IEEE value; no other width is one.
                           && (tag != 3 || (bits == 32 && validBits == 32)) && blockAlign != 0
                           && dataBytes > 0
                           // A frame must hold every channel's sample, or the last frames would be read
                           // beyond the data.
                           && blockAlign >= channels * (bits / 8);
    if (!supported)
        return wavUnsupportedText;

    // The four-hour limit applies to the claim; the frames are only those the file really holds, so
    // a header that lies about its length cannot make a reader allocate more than the file's own size.
    const uint64_t present = fileSize > dataOffset ? fileSize - dataOffset : 0;
    const uint64_t frames = std::min(dataBytes, present) / blockAlign;
    if (frames == 0 || dataBytes / blockAlign > uint64_t{rate} * maxWavSeconds)
        return wavBadSizeText;

    header = Header{tag, channels, rate, blockAlign, validBits, bits, dataOffset, frames};
    return nullptr;
}

void WavContainer::convertFrames(const Header& header, const uint8_t* bytes, size_t count, float* left, float* right)
{
    const bool isFloat = header.formatTag == 3;
    const size_t second = header.containerBits / 8u;
    for (size_t k = 0; k < count; ++k)
    {
        const uint8_t* frame = bytes + k * header.blockAlign;
        const float l = wavSampleToFloat(frame, header.containerBits, isFloat);
        left[k] = l;
        right[k] = header.channels == 1 ? l : wavSampleToFloat(frame + second, header.containerBits, isFloat);
    }
}
} // namespace lumentide::codec
