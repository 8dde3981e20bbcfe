/*
 * Searches the opening bytes of a stream for a codec header and reads the sample rate, the channel
 * count and, for FLAC, the bit depth out of it. probeStreamFormat opens its own reader, gathers
 * bytes in a growing buffer and runs the sniffers on it after each read. A sniffer's false covers
 * both a foreign format and a header still cut short, so the probe simply tries again with more
 * bytes.
 */
#include "radio-host/StreamSniffer.h"

#include "radio-host/HttpStreamReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumentide::radiohost
{

namespace
{
using app::winradio::Codec;

std::size_t find(const std::uint8_t* bytes, std::size_t length, const char* pattern, std::size_t patternLength)
{
    if (length < patternLength)
        return std::string::npos;
    const auto* end = bytes + length;
    const auto* found = std::search(bytes, end, pattern, pattern + patternLength);
    return found == end ? std::string::npos : static_cast<std::size_t>(found - bytes);
}
} // namespace

bool sniffOggHeader(const std::uint8_t* bytes, std::size_t length, StreamFormatGuess& guess)
{
    guess = {};
    if (length >= 8)
    {
        const std::size_t at = find(bytes, length, "OpusHead", 8);
        // The fixed part of an OpusHead is 19 bytes, with the channel count at offset 9. The rate
        // is set to 48000 because Opus is decoded at 48 kHz whatever rate the original input had.
        if (at != std::string::npos && at + 19 <= length && isStreamChannelCount(bytes[at + 9]))
        {
            guess = {static_cast<std::uint32_t>(Codec::Opus), 48000, bytes[at + 9], 0};
            return true;
        }
    }
    if (length < 7)
        return false;
    const std::size_t at = find(bytes, length, "\x01vorbis", 7);
    if (at == std::string::npos || at + 16 > length)
        return false;
    // After 7 bytes of type and name come a 4-byte version, the channel count at 11 and the
    // little-endian rate at 12: 44 AC 00 00 is 44100.
    const std::uint8_t* header = bytes + at;
    const std::uint32_t rate =
        header[12] | header[13] << 8 | header[14] << 16 | static_cast<std::uint32_t>(header[15]) << 24;
    const std::uint32_t channels = header[11];
    if (!isStreamRate(rate) || !isStreamChannelCount(channels))
        return false;
    guess = {static_cast<std::uint32_t>(Codec::Vorbis), rate, channels, 0};
    return true;
}

bool sniffFlacHeader(const std::uint8_t* bytes, std::size_t length, StreamFormatGuess& guess)
{
    guess = {};
    const std::size_t marker = find(bytes, length, "fLaC", 4);
    if (marker == std::string::npos)
        return false;
    std::size_t offset = marker + 4;
    while (offset + 4 <= length)
    {
        const bool last = (bytes[offset] & 0x80) != 0;
        const unsigned type = bytes[offset] & 0x7f;
        const std::size_t blockLength =
            static_cast<std::size_t>(bytes[offset + 1]) << 16 | bytes[offset + 2] << 8 | bytes[offset + 3];
        const std::uint8_t* body = bytes + offset + 4;
        if (offset + 4 + blockLength > length)
            return false; // wait for the whole block
        if (type == 0 && blockLength >= 34)
        {
            // The fields cross byte borders: 20 bits of rate, 3 of channels minus one, 5 of depth
            // minus one. Bytes 0A C4 42 F0 give 40960 + 3136 + 4 = 44100 Hz, 2 channels and 16
            // bits.
            const std::uint32_t rate = static_cast<std::uint32_t>(body[10]) << 12 | body[11] << 4 | body[12] >> 4;
            const std::uint32_t channels = ((body[12] >> 1) & 7) + 1;
            const std::uint32_t bits = ((body[12] & 1) << 4 | body[13] >> 4) + 1;
            if (isStreamRate(rate) && isStreamChannelCount(channels))
            {
                guess = {static_cast<std::uint32_t>(Codec::Flac), rate, channels, bits};
                return true;
            }
        }
        // Tested only after the block was read, since STREAMINFO may itself be the last metadata
        // block.
        if (last)
            return false;
        offset += 4 + blockLength;
    }
    return false;
}

bool sniffStreamFormat(const std::uint8_t* bytes, std::size_t length, StreamFormatGuess& guess)
{
    return sniffFlacHeader(bytes, length, guess) || sniffOggHeader(bytes, length, guess);
}

bool probeStreamFormat(const std::string& url, StreamFormatGuess& guess)
{
    guess = {};
    HttpStreamReader reader;
    if (!reader.open(url))
        return false;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(16384);
    std::uint8_t chunk[1024];
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::size_t got = reader.read(chunk, sizeof chunk);
        if (got == 0)
            break;
        buffer.insert(buffer.end(), chunk, chunk + got);
        // Sniffing starts over from the first byte, since a header may straddle two reads.
        if (sniffStreamFormat(buffer.data(), buffer.size(), guess))
            return true;
    }
    guess = {};
    return false;
}

} // namespace lumentide::radiohost
