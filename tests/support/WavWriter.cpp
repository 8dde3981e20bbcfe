/*
 * Assembles WAV files as byte vectors and patches sample frames into files on disk. Numbers go
 * through appendLE into chunk bodies, RiffBuilder strings the chunks together, and build puts the
 * RIFF header before them. For long files writeSparseWav writes only a header and hands back the
 * data offset, which writeFramesAt needs to find a frame.
 */
#include "tests/support/WavWriter.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace lumentide::test
{
// Writes the lowest byte first and drops what lies above the given count: 0x1234 in two bytes
// gives 34 12, and -2 as a 16-bit sample gives FE FF.
void appendLE(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendFloatLE(std::vector<uint8_t>& out, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    appendLE(out, bits, 4);
}

RiffBuilder& RiffBuilder::chunk(const std::string& id, const std::vector<uint8_t>& body, int64_t declaredSize)
{
    chunks.insert(chunks.end(), id.begin(), id.end());
    // The size field leaves out the pad byte: a 3-byte body is declared as 3 but takes 12 bytes
    // with its header and padding.
    appendLE(chunks, static_cast<uint32_t>(declaredSize >= 0 ? declaredSize : static_cast<int64_t>(body.size())), 4);
    chunks.insert(chunks.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        chunks.push_back(0);
    return *this;
}

std::vector<uint8_t> RiffBuilder::build(const std::string& riffId, const std::string& form) const
{
    std::vector<uint8_t> out(riffId.begin(), riffId.end());
    // The size counts the 4-byte form and the chunks, but not the 8 bytes of riffId and the size
    // field itself.
    appendLE(out, static_cast<uint32_t>(chunks.size() + 4), 4);
    out.insert(out.end(), form.begin(), form.end());
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

std::vector<uint8_t> fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                             bool extended)
{
    // Zero asks for the packed frame size: 2 channels of 16 bits give 4, and so 176400 bytes a
    // second at a rate of 44100.
    if (blockAlign == 0)
        blockAlign = static_cast<uint16_t>(channels * bits / 8);
    std::vector<uint8_t> body;
    appendLE(body, tag, 2);
    appendLE(body, channels, 2);
    appendLE(body, rate, 4);
    appendLE(body, static_cast<uint64_t>(rate) * blockAlign, 4);
    appendLE(body, blockAlign, 2);
    appendLE(body, bits, 2);
    if (extended)
        appendLE(body, 0, 2);
    return body;
}

std::vector<uint8_t> pcmWav(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<int32_t>& interleaved)
{
    std::vector<uint8_t> data;
    for (auto sample : interleaved)
        appendLE(data, static_cast<uint32_t>(sample), bits / 8);
    return RiffBuilder().chunk("fmt ", fmtBody(1, channels, rate, bits)).chunk("data", data).build();
}

std::vector<uint8_t> floatWav(uint32_t rate, uint16_t channels, const std::vector<float>& interleaved)
{
    std::vector<uint8_t> data;
    for (auto sample : interleaved)
        appendFloatLE(data, sample);
    return RiffBuilder().chunk("fmt ", fmtBody(3, channels, rate, 32)).chunk("data", data).build();
}
bool writeSparseWav(const std::string& path, uint32_t rate, uint64_t frames, uint64_t& dataOffset)
{
    auto bytes = RiffBuilder().chunk("fmt ", fmtBody(1, 2, rate, 16)).build();
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    appendLE(bytes, frames * 4, 4);
    // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header put the first sample at
    // 44.
    dataOffset = bytes.size();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::resize_file(path, dataOffset + frames * 4, error);
    return !error;
}

bool writeFramesAt(const std::string& path, uint64_t dataOffset, uint64_t frame, const std::vector<int32_t>& stereo)
{
    std::vector<uint8_t> bytes;
    for (const int32_t sample : stereo)
        appendLE(bytes, static_cast<uint64_t>(static_cast<uint32_t>(sample)), 2);
    // Opening for input as well keeps the existing contents, where output alone would truncate
    // them; a missing file fails to open and gives false.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(dataOffset + frame * 4));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
} // namespace lumentide::test
