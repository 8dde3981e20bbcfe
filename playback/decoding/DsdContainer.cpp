/*
 * Reads DSF and DFF headers into one common description and splits the payload into one byte
 * vector per channel. readHeader runs the walker for the container, which collects the format
 * fields and works out how many bytes each channel will hold, and then applies one rate check to
 * both. The caller hands that header to preparePayload, which sizes the channels, and after it to
 * extractPayload, which copies window by window and reports progress. A ContainerBytes window
 * lasts only until the next call, while its read failure flag stays set, so a walker can stop
 * early and test the flag once afterwards.
 */
#include "playback/decoding/DsdContainer.h"

#include "platform/system/MemoryAdvice.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace lumentide::codec
{
namespace
{
constexpr uint32_t dsd64Rate = 2822400;

// Put together byte by byte, so neither the alignment of p nor the machine's own byte order
// matters.
uint32_t readLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t readLE64(const uint8_t* p) { return uint64_t(readLE32(p)) | uint64_t(readLE32(p + 4)) << 32; }

uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t readBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t readBE64(const uint8_t* p) { return uint64_t(readBE32(p)) << 32 | uint64_t(readBE32(p + 4)); }

bool hasId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// One DSDIFF chunk: id, body offset and body size, all inside the file.
struct DffChunk
{
    // A copy of the id, because the window it was read from is gone as soon as a visitor asks for
    // another one.
    uint8_t id[4];
    uint64_t body;
    uint64_t size;
};

bool hasId(const DffChunk& chunk, const char* id) { return hasId(chunk.id, id); }

// Walks DSDIFF chunks (12-byte header, size without it, odd sizes padded) in [begin, end). Every size
// is checked against the bytes that are really left, so the walk always moves forward and never
// leaves the range.
template <typename Visit>
void walkDffChunks(ContainerBytes& bytes, uint64_t begin, uint64_t end, Visit visit)
{
    uint64_t offset = begin;
    while (offset < end)
    {
        const auto remaining = end - offset;
        if (remaining < 12)
            break;
        const uint8_t* header = bytes.window(offset, 12);
        // The 12 bytes are known to lie in the range, so null here means a failed read; the caller
        // finds out through readFailed().
        if (header == nullptr)
            break;
        const auto size = readBE64(header + 4);
        // remaining is at least 12 at this point, so the subtraction cannot wrap. Adding the
        // file's 64-bit size to an offset before this test could.
        if (size > remaining - 12)
            break;
        DffChunk chunk{{header[0], header[1], header[2], header[3]}, offset + 12, size};
        visit(chunk);
        // A body of 5 bytes is followed by one pad byte, so the step is 12 + 5 + 1 = 18. When the
        // last pad is absent, offset ends one past the range and the loop stops.
        offset += 12 + size + (size & 1);
    }
}

// Window size for taking a payload apart: large enough to read efficiently, small beside any payload.
constexpr size_t payloadWindowBytes = size_t{4} << 20;

bool dsfInvalid(std::wstring& error)
{
    error = L"Lumentide DSD Decoder: struttura DSF non valida.";
    return false;
}

bool readFailed(std::wstring& error)
{
    error = audioReadFailedText;
    return false;
}

// The text for a DSD rate the player does not take, or null.
const wchar_t* unsupportedDsdRate(uint32_t dsdRate)
{
    // 3072000 leaves a remainder and gets the first text; 8467200 is exactly 3 times the base rate
    // and gets the second.
    if (dsdRate % dsd64Rate != 0)
        return L"Lumentide DSD Decoder: frequenza DSD non standard.";
    const auto multiple = dsdRate / dsd64Rate;
    if (multiple != 1 && multiple != 2 && multiple != 4 && multiple != 8)
        return L"Lumentide DSD Decoder: supportati DSD64, DSD128, DSD256 e DSD512.";
    return nullptr;
}

// The bytes a DSF channel receives from a payload of blocks laid channel after channel.
uint64_t dsfChannelBytes(uint64_t dataSize, uint64_t blockSize, unsigned channels, unsigned channel)
{
    // With blocks of 4096 bytes, two channels and 20480 bytes of data, a group is 8192 bytes. Two
    // whole groups give each channel 8192 bytes, and the remaining 4096 all belong to channel 0,
    // which ends with 12288 against 8192.
    const uint64_t group = blockSize * channels;
    const uint64_t rest = dataSize % group;
    const uint64_t before = uint64_t{channel} * blockSize;
    return dataSize / group * blockSize + (rest > before ? std::min(rest - before, blockSize) : 0);
}

bool readDsfHeader(ContainerBytes& bytes, DsdContainer::Header& header, std::wstring& error)
{
    const uint64_t size = bytes.size();
    // 92 bytes are the 28 of the leading chunk, the 52 of "fmt " and a 12-byte data chunk header.
    // The size test also keeps size - offset in the walk from wrapping.
    const uint8_t* magic = size >= 92 ? bytes.window(0, 4) : nullptr;
    // A file of another kind is refused without a text; only a failed read sets one.
    if (magic == nullptr || !hasId(magic, "DSD "))
        return bytes.readFailed() ? readFailed(error) : false;

    uint32_t channels = 0;
    uint32_t frequency = 0;
    bool lsbFirst = true;
    uint64_t sampleCount = 0;
    uint32_t blockSize = 0;
    bool haveData = false;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;

    // The size of the leading "DSD " chunk is not trusted; every chunk size is checked against what
    // is left of the file, and a chunk is at least its own header, so the walk always moves forward.
    uint64_t offset = 28;
    while (size - offset >= 12)
    {
        const uint8_t* chunkHeader = bytes.window(offset, 12);
        if (chunkHeader == nullptr)
            break;
        // Taken out now, since the "fmt " branch asks for a new window and chunkHeader must not be
        // used after that.
        const uint64_t chunkSize = readLE64(chunkHeader + 4);
        if (chunkSize < 12 || chunkSize > size - offset)
            break;
        // A shorter "fmt " chunk is stepped over; channels then stays 0 and the file is refused
        // after the walk.
        if (hasId(chunkHeader, "fmt ") && chunkSize >= 52)
        {
            const uint8_t* chunk = bytes.window(offset, 52);
            if (chunk == nullptr)
                break;
            // The whole 32-bit channel number: 65537 is not one channel.
            channels = readLE32(chunk + 24);
            frequency = readLE32(chunk + 28);
            // The DSF field for bits per sample is 1 for least significant bit first; every other
            // value is taken as most significant bit first.
            lsbFirst = readLE32(chunk + 32) == 1;
            sampleCount = readLE64(chunk + 36);
            blockSize = readLE32(chunk + 44);
        }
        else if (hasId(chunkHeader, "data"))
        {
            // Only the position is noted, so "data" may come before "fmt ". If there are several,
            // the last one counts.
            haveData = true;
            dataOffset = offset + 12;
            dataSize = chunkSize - 12;
        }
        offset += chunkSize;
    }
    // Tested before the fields, because a walk cut off by a failed read would otherwise be
    // reported as a bad structure.
    if (bytes.readFailed())
        return readFailed(error);

    if ((channels != 1 && channels != 2) || frequency == 0 || !haveData || blockSize == 0)
        return dsfInvalid(error);
    // sampleCount is per channel but is held against the bits of the whole payload, so this is
    // only a coarse limit. It also keeps sampleCount + 7 below from wrapping.
    if (sampleCount > 8 * dataSize)
    {
        error = L"Lumentide DSD Decoder: sample count DSF incoerente con il payload.";
        return false;
    }
    // Rounded up to whole bytes: 9 samples take 2 bytes.
    const uint64_t bytesPerChannel = (sampleCount + 7) / 8;
    if (bytesPerChannel > dataSize)
    {
        error = L"Lumentide DSD Decoder: dimensione DSF non valida.";
        return false;
    }
    // What each channel will hold; a payload cut short inside the last blocks leaves the channels of
    // unequal length.
    const uint64_t held = std::min(bytesPerChannel, dsfChannelBytes(dataSize, blockSize, channels, 0));
    if (channels == 2 && held != std::min(bytesPerChannel, dsfChannelBytes(dataSize, blockSize, channels, 1)))
        return dsfInvalid(error);
    if (held == 0)
        return false;
    header = DsdContainer::Header{
        true, static_cast<uint16_t>(channels), frequency, lsbFirst, sampleCount, blockSize, dataOffset, dataSize, held};
    return true;
}

// The rate and the channel count are chunks nested inside PROP, so a second walk runs within the
// visitor of the first. The checks wait until both walks are over, which leaves the order of PROP
// and the sound chunk free.
bool readDffHeader(ContainerBytes& bytes, DsdContainer::Header& header, std::wstring& error)
{
    const uint64_t size = bytes.size();
    const uint8_t* form = size >= 16 ? bytes.window(0, 16) : nullptr;
    if (form == nullptr || !hasId(form, "FRM8") || !hasId(form + 12, "DSD "))
        return bytes.readFailed() ? readFailed(error) : false;

    uint16_t channels = 0;
    uint32_t rate = 0;
    std::optional<DffChunk> sound;
    walkDffChunks(bytes, 16, size,
                  [&](const DffChunk& chunk)
                  {
                      if (hasId(chunk, "PROP") && chunk.size >= 4)
                      {
                          // The first 4 bytes of the PROP body name the property type; the nested
                          // chunks begin after them.
                          walkDffChunks(bytes, chunk.body + 4, chunk.body + chunk.size,
                                        [&](const DffChunk& property)
                                        {
                                            if (hasId(property, "FS  ") && property.size >= 4)
                                            {
                                                if (const uint8_t* value = bytes.window(property.body, 4))
                                                    rate = readBE32(value);
                                            }
                                            else if (hasId(property, "CHNL") && property.size >= 2)
                                            {
                                                if (const uint8_t* value = bytes.window(property.body, 2))
                                                    channels = readBE16(value);
                                            }
                                        });
                      }
                      else if (hasId(chunk, "DSD "))
                      {
                          sound = chunk;
                      }
                  });
    if (bytes.readFailed())
        return readFailed(error);

    if ((channels != 1 && channels != 2) || rate == 0 || !sound)
    {
        error = L"Lumentide DSD Decoder: struttura DFF non valida.";
        return false;
    }
    const uint64_t perChannel = sound->size / channels; // a trailing partial group is dropped
    if (perChannel == 0)
        return false;
    // DSDIFF stores the earliest sample in the most significant bit, hence lsbFirst false. The two
    // zeros are sampleCount and blockSize, which only DSF uses.
    header = DsdContainer::Header{false, channels, rate, false, 0, 0, sound->body, sound->size, perChannel};
    return true;
}

// DSF: blocks of blockSize bytes per channel, channel after channel; each channel keeps at most
// bytesPerChannel bytes (the zero padding of the last block is never copied).
bool extractDsfPayload(ContainerBytes& bytes, const DsdContainer::Header& header, AudioDecoder::DsdPayload& payload,
                       const DsdContainer::Progress& progress, std::wstring& error)
{
    std::vector<uint8_t>* targets[2] = {&payload.channel0, &payload.channel1};
    const uint64_t blockSize = header.blockSize;
    for (uint64_t done = 0; done < header.dataSize;)
    {
        const auto count = static_cast<size_t>(std::min<uint64_t>(payloadWindowBytes, header.dataSize - done));
        const uint8_t* window = bytes.window(header.dataOffset + done, count);
        if (window == nullptr)
            return readFailed(error);
        for (size_t at = 0; at < count;)
        {
            const uint64_t position = done + at;
            // With stereo blocks of 4096 bytes, position 10000 lies in block 2, so it goes to
            // channel 0. It is 1808 bytes into that block, and span is at most the 2288 bytes left
            // in it.
            auto& target = *targets[position / blockSize % payload.channels];
            const auto span = static_cast<size_t>(std::min<uint64_t>(blockSize - position % blockSize, count - at));
            // target never grows past bytesPerChannel, so the subtraction cannot wrap. The insert
            // therefore stays within the reserved capacity and does not move bytes that a PCM view
            // may be reading.
            const auto keep = static_cast<size_t>(std::min<uint64_t>(span, header.bytesPerChannel - target.size()));
            target.insert(target.end(), window + at, window + at + keep);
            // Moves on by span, not keep, so that the padding is passed over.
            at += span;
        }
        done += count;
        // Reported only once the window's bytes are in place: a listener may read up to these
        // counts.
        progress(payload.channel0.size(), payload.channel1.size());
    }
    if (payload.channels == 2 && payload.channel0.size() != payload.channel1.size())
        return dsfInvalid(error);
    return !payload.channel0.empty();
}

// DFF: byte-interleaved; a trailing partial group is dropped. Windows hold whole groups.
bool extractDffPayload(ContainerBytes& bytes, const DsdContainer::Header& header, AudioDecoder::DsdPayload& payload,
                       const DsdContainer::Progress& progress, std::wstring& error)
{
    const uint16_t channels = payload.channels;
    const auto perChannel = static_cast<size_t>(header.bytesPerChannel);
    std::vector<uint8_t>* targets[2] = {&payload.channel0, &payload.channel1};
    // For stereo this is 2097152 groups, so a window never splits a left and right pair.
    const size_t groupsPerWindow = payloadWindowBytes / channels;
    for (size_t first = 0; first < perChannel; first += groupsPerWindow)
    {
        const auto groups = std::min(groupsPerWindow, perChannel - first);
        const uint8_t* data = bytes.window(header.dataOffset + uint64_t{first} * channels, groups * channels);
        if (data == nullptr)
            return readFailed(error);
        for (uint16_t c = 0; c < channels; ++c)
        {
            // Written in place: preparePayload has already given the vector its full size.
            uint8_t* target = targets[c]->data() + first;
            for (size_t i = 0; i < groups; ++i)
                target[i] = data[i * channels + c];
        }
        progress(first + groups, channels == 2 ? first + groups : 0);
    }
    return !payload.channel0.empty();
}
} // namespace

bool DsdContainer::readHeader(ContainerBytes& bytes, bool dsf, Header& header, std::wstring& error)
{
    // Cleared first and filled from a local, so that after any failure the caller holds a default
    // header and not a half-checked one.
    header = Header{};
    Header read;
    if (!(dsf ? readDsfHeader(bytes, read, error) : readDffHeader(bytes, read, error)))
        return false;
    if (const wchar_t* rateError = unsupportedDsdRate(read.dsdRate))
    {
        error = rateError;
        return false;
    }
    header = read;
    return true;
}

// Expects an empty payload: the DSF extraction appends, and bytes already there would count
// towards bytesPerChannel.
void DsdContainer::preparePayload(const Header& header, AudioDecoder::DsdPayload& payload)
{
    payload.channels = header.channels;
    payload.dsdRate = header.dsdRate;
    payload.lsbFirst = header.lsbFirst;
    std::vector<uint8_t>* targets[2] = {&payload.channel0, &payload.channel1};
    for (uint16_t c = 0; c < header.channels; ++c)
    {
        targets[c]->reserve(static_cast<size_t>(header.bytesPerChannel));
        // Comes after reserve, which fixes the address, and before the resize below, which is the
        // first write to the memory.
        platform::preferLargePages(targets[c]->data(), targets[c]->capacity());
        // DFF channels are written in place, window by window.
        if (!header.dsf)
            targets[c]->resize(static_cast<size_t>(header.bytesPerChannel));
    }
}

// Needs the header that readHeader gave and a payload prepared from that same header.
bool DsdContainer::extractPayload(ContainerBytes& bytes, const Header& header, AudioDecoder::DsdPayload& payload,
                                  const Progress& progress, std::wstring& error)
{
    return header.dsf ? extractDsfPayload(bytes, header, payload, progress, error)
                      : extractDffPayload(bytes, header, payload, progress, error);
}
} // namespace lumentide::codec
