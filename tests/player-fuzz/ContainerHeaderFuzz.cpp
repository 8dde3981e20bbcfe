// libFuzzer target: DSF, DFF and WAV headers as every reader in the player takes them (the decoder
// and the local player's loader, the library's technical index, the waveform's format reader). The
// first byte picks the container (its value mod 3: DSF, DFF, WAV); the rest is the file. Besides the
// sanitizers' own checks, a header that reads must stay within the player's limits and describe
// exactly what is then taken out of the file.
#include "playback/decoding/AudioDecoder.h"
#include "playback/decoding/DsdContainer.h"
#include "playback/decoding/WavContainer.h"
#include "playback/decoding/WavFileFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace lumentide;

namespace
{
// Ends the process when a rule is broken, so that libFuzzer keeps the input as a crash; unlike
// assert, it still works in a build with NDEBUG.
void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "container_header_fuzz: %s\n", what);
        std::abort();
    }
}

// Checks an accepted header first and extracts only then, because the byte comparison at the end
// indexes the file by the header's own offsets. A refused header ends the run with nothing to
// check.
void dsd(const uint8_t* file, size_t size, bool dsf)
{
    codec::ContainerBytes bytes(file, size);
    codec::DsdContainer::Header header;
    std::wstring error;
    if (!codec::DsdContainer::readHeader(bytes, dsf, header, error))
        return;
    require(header.channels == 1 || header.channels == 2, "channel count");
    // The remainder is tested as well as the quotient: 5644800 gives 2 and passes, while 8467200
    // divides evenly but gives 3 and fails.
    const uint32_t multiple = header.dsdRate / 2822400;
    require(header.dsdRate % 2822400 == 0 && (multiple == 1 || multiple == 2 || multiple == 4 || multiple == 8),
            "DSD rate");
    // The offset is compared first so that the subtraction cannot wrap below zero.
    require(header.dataOffset <= size && header.dataSize <= size - header.dataOffset, "data inside the file");
    require(header.bytesPerChannel >= 1 && header.bytesPerChannel * header.channels <= header.dataSize,
            "bytes per channel");
    // One byte holds eight samples, and the last may be part filled: 9 samples allow 2 bytes (16
    // <= 16) but not 3 (24 > 16).
    require(!dsf || header.bytesPerChannel * 8 <= header.sampleCount + 7, "DSF samples");

    codec::AudioDecoder::DsdPayload payload;
    codec::DsdContainer::preparePayload(header, payload);
    const bool taken = codec::DsdContainer::extractPayload(
        bytes, header, payload, [](size_t, size_t) {}, error);
    require(taken, "a payload the header described");
    const std::vector<uint8_t>* channels[2] = {&payload.channel0, &payload.channel1};
    for (unsigned c = 0; c < header.channels; ++c)
    {
        const auto& channel = *channels[c];
        require(channel.size() == header.bytesPerChannel, "channel length");
        for (size_t i = 0; i < channel.size(); ++i)
        {
            // DSF stores a whole block per channel in turn, DFF one byte per channel. With two
            // channels, blocks of 4096 and c = 1, byte 5000 lies in block 1 at (1 * 2 + 1) * 4096
            // + 904 = 13192; in DFF, byte 3 of that channel is at 7.
            const uint64_t at =
                dsf ? (i / header.blockSize * header.channels + c) * header.blockSize + i % header.blockSize
                    : uint64_t{i} * header.channels + c;
            require(channel[i] == file[header.dataOffset + at], "payload byte");
        }
    }
}

// Reads the same bytes by two routes, the player's container code and the JUCE format reader, and
// requires the same verdict, format and samples from both.
void wav(const uint8_t* file, size_t size)
{
    // Gives a short count at the end of the file and 0 from there on, so a header that points too
    // far meets missing bytes, not a read outside the buffer.
    const auto readAt = [file, size](uint64_t offset, uint8_t* into, size_t count) -> size_t
    {
        if (offset >= size)
            return 0;
        const auto n = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
        std::memcpy(into, file + offset, n);
        return n;
    };
    codec::WavContainer::Header header;
    const bool playable = codec::WavContainer::readHeader(readAt, size, header) == nullptr;

    app::WavFileFormat format;
    // The stream refers to the input without copying it, and is deleted by the reader or, if
    // opening fails, by the format.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(file, size, false), true));
    // Compared before the early return, so that refusals must agree too; past it the reader is not
    // null.
    require((reader != nullptr) == playable, "the format reader agrees with the player");
    if (!playable)
        return;

    require(header.formatTag == 1 || header.formatTag == 3, "tag");
    require(header.channels == 1 || header.channels == 2, "channels");
    require(header.sampleRate >= 8000 && header.sampleRate <= 768000, "rate");
    const auto width = [](uint16_t bits) { return bits == 16 || bits == 24 || bits == 32; };
    require(width(header.bitsPerSample) && width(header.containerBits) && header.bitsPerSample <= header.containerBits,
            "bits");
    require(header.formatTag != 3 || header.containerBits == 32, "float width");
    // A frame may be wider than its samples need, never narrower: two channels of 24 bits need at
    // least 6 bytes.
    require(header.blockAlign >= header.channels * header.containerBits / 8, "block align");
    // At most four hours; the product is taken in 64 bits because 768000 * 14400 exceeds 32.
    require(header.frames >= 1 && header.frames <= uint64_t{header.sampleRate} * 14400, "frames");
    require(header.dataOffset <= size && header.frames * header.blockAlign <= size - header.dataOffset,
            "data inside the file");

    // The frames were shown to fit in the file, so these buffers stay in proportion to the input.
    const auto frames = static_cast<size_t>(header.frames);
    std::vector<float> left(frames), right(frames);
    codec::WavContainer::convertFrames(header, file + header.dataOffset, frames, left.data(), right.data());
    for (size_t i = 0; i < frames; ++i)
        require(std::isfinite(left[i]) && std::isfinite(right[i]) && std::abs(left[i]) <= 1.0f
                    && std::abs(right[i]) <= 1.0f,
                "sample in range");

    require(reader->sampleRate == header.sampleRate && reader->numChannels == header.channels
                && reader->bitsPerSample == header.bitsPerSample
                && reader->lengthInSamples == static_cast<juce::int64>(frames),
            "reader's format");
    juce::AudioBuffer<float> buffer(2, static_cast<int>(frames));
    require(reader->read(&buffer, 0, static_cast<int>(frames), 0, true, true), "reader's read");
    // Compared bit by bit, so even 0.0 against -0.0 counts as a difference. The second channel is
    // compared for mono files as well.
    require(std::memcmp(buffer.getReadPointer(0), left.data(), frames * sizeof(float)) == 0
                && std::memcmp(buffer.getReadPointer(1), right.data(), frames * sizeof(float)) == 0,
            "reader's samples");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A single byte is enough: it picks the container and leaves an empty file to be read.
    if (size < 1)
        return 0;
    const int kind = data[0] % 3;
    if (kind == 2)
        wav(data + 1, size - 1);
    else
        dsd(data + 1, size - 1, kind == 0);
    return 0;
}
