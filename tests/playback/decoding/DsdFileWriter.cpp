/*
 * Builds DSF and DFF files in memory for tests, along with the one-bit payloads to put in them.
 * Small append helpers grow a byte vector in either byte order; the DSF builder writes
 * little-endian fields and the DFF builders big-endian ones. Chunk bodies are assembled before
 * their headers, because each header carries a size taken from the finished body. Payload bytes
 * are copied without reordering bits, so the caller must generate them in the bit order the
 * container expects. The put functions overwrite fields in a finished buffer without changing its
 * length.
 */
#include "tests/playback/decoding/DsdFileWriter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace lumentide::test::dsd
{
namespace
{
void appendLE(Bytes& out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendBE(Bytes& out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
} // namespace

Bytes randomPayload(size_t byteCount, uint32_t seed)
{
    // Each byte keeps the low 8 bits of its own generator draw, so a longer payload with the same
    // seed starts with the shorter one.
    std::mt19937 random(seed);
    Bytes bytes(byteCount);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

Bytes deltaSigmaSine(size_t byteCount, uint32_t dsdRate, double frequency, double amplitude, bool lsbFirst)
{
    Bytes out;
    out.reserve(byteCount);
    // The integrators, the feedback y and the sample counter t live outside the byte loop, so the
    // modulation runs on unbroken across byte boundaries.
    double i1 = 0.0, i2 = 0.0, y = 1.0;
    uint64_t t = 0;
    for (size_t n = 0; n < byteCount; ++n)
    {
        uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
        {
            const double x =
                amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(t++) / dsdRate);
            i1 += x - y;
            // Uses the i1 just updated; swapping these two steps would change the bit stream.
            i2 += i1 - y;
            const int bit = i2 >= 0.0 ? 1 : 0;
            y = bit != 0 ? 1.0 : -1.0;
            // The bit order affects only the packing: a first bit of 1 followed by seven zeros
            // gives 0x01 LSB first and 0x80 otherwise.
            byte |= static_cast<uint8_t>(bit << (lsbFirst ? k : 7 - k));
        }
        out.push_back(byte);
    }
    return out;
}

Bytes dsfFile(const std::vector<Bytes>& channels, uint32_t dsdRate, uint32_t blockSize)
{
    // The first channel sets the block count and sample count for all, so the channels must have
    // equal lengths.
    const size_t perChannel = channels.front().size();
    Bytes data;
    for (size_t block = 0; block * blockSize < perChannel; ++block)
    {
        for (const auto& channel : channels)
        {
            const size_t from = block * blockSize;
            const size_t take = std::min<size_t>(blockSize, channel.size() - from);
            data.insert(data.end(), channel.begin() + static_cast<long>(from),
                        channel.begin() + static_cast<long>(from + take));
            // Fills a short last block: 5000 bytes in 4096-byte blocks leave 904 in the second,
            // followed by 3192 zeros.
            data.resize(data.size() + (blockSize - take), 0);
        }
    }
    Bytes fmt;
    appendText(fmt, "fmt ");
    // Chunk sizes here include the 12 bytes of id and size, unlike those of dffChunk.
    appendLE(fmt, 52, 8);
    appendLE(fmt, 1, 4);                            // format version
    appendLE(fmt, 0, 4);                            // format id: DSD raw
    appendLE(fmt, channels.size() == 2 ? 2 : 1, 4); // channel type
    appendLE(fmt, channels.size(), 4);              // channel number
    appendLE(fmt, dsdRate, 4);
    appendLE(fmt, 1, 4);                        // bits per sample: 1 = LSB first
    // Counts one channel's bits without the block padding, so 5000 bytes give 40000.
    appendLE(fmt, uint64_t{perChannel} * 8, 8); // sample count
    appendLE(fmt, blockSize, 4);
    appendLE(fmt, 0, 4); // reserved

    const uint64_t total = 28 + fmt.size() + 12 + data.size();
    Bytes file;
    appendText(file, "DSD ");
    appendLE(file, 28, 8);
    appendLE(file, total, 8);
    appendLE(file, 0, 8); // no metadata chunk
    append(file, fmt);
    appendText(file, "data");
    appendLE(file, 12 + data.size(), 8);
    append(file, data);
    return file;
}

Bytes dffChunk(const std::string& id, const Bytes& body)
{
    Bytes out;
    appendText(out, id);
    // The size leaves out the pad byte: a 3-byte body records 3 but occupies 16 bytes with header
    // and pad.
    appendBE(out, body.size(), 8);
    append(out, body);
    if (body.size() % 2 != 0)
        out.push_back(0);
    return out;
}

Bytes dffPropChunk(uint32_t dsdRate, uint16_t channels)
{
    Bytes fs;
    appendBE(fs, dsdRate, 4);
    Bytes chnl;
    appendBE(chnl, channels, 2);
    appendText(chnl, channels == 2 ? "SLFTSRGT" : "C   ");
    Bytes cmpr;
    appendText(cmpr, "DSD ");
    // Length prefix of the text that follows, which must change with it.
    cmpr.push_back(14);
    appendText(cmpr, "not compressed");
    // Brings the body to an even 20 bytes (4 + 1 + 14 + 1); being part of the body, this zero is
    // counted in the chunk size.
    cmpr.push_back(0);

    Bytes body;
    appendText(body, "SND ");
    append(body, dffChunk("FS  ", fs));
    append(body, dffChunk("CHNL", chnl));
    append(body, dffChunk("CMPR", cmpr));
    return dffChunk("PROP", body);
}

Bytes dffSoundChunk(const std::vector<Bytes>& channels, const std::string& id)
{
    Bytes interleaved;
    // Takes one byte from each channel in turn, so stereo comes out as L0 R0 L1 R1.
    for (size_t i = 0; i < channels.front().size(); ++i)
        for (const auto& channel : channels)
            interleaved.push_back(channel[i]);
    return dffChunk(id, interleaved);
}

Bytes dffForm(const std::vector<Bytes>& chunks)
{
    Bytes version;
    appendBE(version, 0x01050000, 4);
    Bytes body;
    appendText(body, "DSD ");
    append(body, dffChunk("FVER", version));
    for (const auto& chunk : chunks)
        append(body, chunk);
    Bytes file;
    appendText(file, "FRM8");
    // Covers the form type and all chunks with their pad bytes, but not this 12-byte header.
    appendBE(file, body.size(), 8);
    append(file, body);
    return file;
}

Bytes dffFile(const std::vector<Bytes>& channels, uint32_t dsdRate)
{
    return dffForm({dffPropChunk(dsdRate, static_cast<uint16_t>(channels.size())), dffSoundChunk(channels)});
}

void putLE(Bytes& bytes, size_t at, uint64_t value, int width)
{
    // A field reaching past the end makes at() throw std::out_of_range instead of growing the
    // buffer.
    for (int i = 0; i < width; ++i)
        bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

void putBE(Bytes& bytes, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}
} // namespace lumentide::test::dsd
