#include "playback/decoding/AudioDecoder.h"

#include "playback/decoding/ArrivingDsdPcmView.h"
#include "playback/decoding/ContainerBytes.h"
#include "playback/decoding/DsdToPcm.h"
#include "playback/decoding/FlacDecoder.h"
#include "platform/files/Paths.h"
#include "platform/system/MemoryAdvice.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace lumentide::codec
{
namespace
{
constexpr uint32_t dsd64Rate = 2822400;

// The formats decoded whole to PCM differ only in these.
struct PcmFormat
{
    const wchar_t* invalidFileMessage;
    uint16_t bitsPerSample;
    const wchar_t* label;
    uint32_t minRate;
    uint32_t maxRate;
};

constexpr PcmFormat flacFormat{L"Lumentide FLAC Decoder: file non valido o danneggiato.", 0, L"FLAC", 8000, 768000};
constexpr PcmFormat mp3Format{L"Lumentide MP3 Decoder: file non valido o danneggiato.", 16, L"MP3", 8000, 384000};

// Reserves what the stream announces for left/right, on large pages; a stream that holds more grows
// as it decodes.
void reserveFrames(AudioDecoder::DecodedAudio& out, uint64_t frames)
{
    for (auto* channel : {&out.left, &out.right})
    {
        channel->reserve(static_cast<size_t>(frames));
        platform::preferLargePages(channel->data(), channel->capacity() * sizeof(float));
    }
}

// Appends interleaved frames to left/right (mono to both), clamped to full scale; written once, never
// zero-filled first.
void appendFrames(AudioDecoder::DecodedAudio& out, const float* interleaved, size_t frames, unsigned channels)
{
    const auto clamp = [](float v) { return std::clamp(v, -1.0f, 1.0f); };
    const size_t second = channels >= 2 ? 1 : 0;
    for (size_t i = 0; i < frames; ++i)
    {
        const float* frame = interleaved + i * channels;
        out.left.push_back(clamp(frame[0]));
        out.right.push_back(clamp(frame[second]));
    }
}

constexpr const wchar_t* monoOrStereoOnly = L"Sono supportati file mono o stereo validi.";

// The checks and labels after a whole decode into left/right.
bool finishPcmDecode(AudioDecoder::DecodedAudio& out, unsigned channels, uint32_t sampleRate, const PcmFormat& format,
                     std::wstring& error)
{
    const uint64_t frames = out.left.size();
    if (frames == 0 || (channels != 1 && channels != 2))
    {
        error = monoOrStereoOnly;
        return false;
    }
    if (std::numeric_limits<uint64_t>::max() / channels < frames)
    {
        error = L"Dimensione PCM dichiarata non valida.";
        return false;
    }
    out.channels = static_cast<uint16_t>(channels);
    out.sampleRate = sampleRate;
    out.bitsPerSample = format.bitsPerSample;
    out.formatLabel = format.label;
    return sampleRate >= format.minRate && sampleRate <= format.maxRate;
}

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
        if (header == nullptr)
            break;
        const auto size = readBE64(header + 4);
        if (size > remaining - 12)
            break;
        DffChunk chunk{{header[0], header[1], header[2], header[3]}, offset + 12, size};
        visit(chunk);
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

// Where a container's payload lies, from its header. The payload vectors are reserved for it then,
// so they do not move while the payload is taken out.
struct DsdLayout
{
    bool dsf = true;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;
    uint32_t blockSize = 0;       // DSF: bytes per channel and block
    uint64_t bytesPerChannel = 0; // the most a channel can hold
};

// Told, after each window, how many bytes each channel holds so far.
using PayloadProgress = std::function<void(size_t channel0Bytes, size_t channel1Bytes)>;

void reservePayload(AudioDecoder::DsdPayload& payload, uint64_t bytesPerChannel)
{
    std::vector<uint8_t>* targets[2] = {&payload.channel0, &payload.channel1};
    for (uint16_t c = 0; c < payload.channels; ++c)
    {
        targets[c]->reserve(static_cast<size_t>(bytesPerChannel));
        platform::preferLargePages(targets[c]->data(), targets[c]->capacity());
    }
}

bool readDsfHeader(ContainerBytes& bytes, AudioDecoder::DsdPayload& payload, DsdLayout& layout, std::wstring& error)
{
    const uint64_t size = bytes.size();
    const uint8_t* magic = size >= 92 ? bytes.window(0, 4) : nullptr;
    if (magic == nullptr || !hasId(magic, "DSD "))
        return bytes.readFailed() ? readFailed(error) : false;

    uint16_t channels = 0;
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
        const uint8_t* header = bytes.window(offset, 12);
        if (header == nullptr)
            break;
        const uint64_t chunkSize = readLE64(header + 4);
        if (chunkSize < 12 || chunkSize > size - offset)
            break;
        if (hasId(header, "fmt ") && chunkSize >= 52)
        {
            const uint8_t* chunk = bytes.window(offset, 52);
            if (chunk == nullptr)
                break;
            channels = static_cast<uint16_t>(readLE32(chunk + 24) & 0xFFFF);
            frequency = readLE32(chunk + 28);
            lsbFirst = readLE32(chunk + 32) == 1;
            sampleCount = readLE64(chunk + 36);
            blockSize = readLE32(chunk + 44);
        }
        else if (hasId(header, "data"))
        {
            haveData = true;
            dataOffset = offset + 12;
            dataSize = chunkSize - 12;
        }
        offset += chunkSize;
    }
    if (bytes.readFailed())
        return readFailed(error);

    if ((channels != 1 && channels != 2) || frequency == 0 || !haveData || blockSize == 0)
        return dsfInvalid(error);
    if (sampleCount > 8 * dataSize)
    {
        error = L"Lumentide DSD Decoder: sample count DSF incoerente con il payload.";
        return false;
    }
    const uint64_t bytesPerChannel = (sampleCount + 7) / 8;
    if (bytesPerChannel > dataSize)
    {
        error = L"Lumentide DSD Decoder: dimensione DSF non valida.";
        return false;
    }

    payload.channels = channels;
    payload.dsdRate = frequency;
    payload.lsbFirst = lsbFirst;
    layout = DsdLayout{true, dataOffset, dataSize, blockSize, bytesPerChannel};
    reservePayload(payload, bytesPerChannel);
    return true;
}

// DSF: blocks of blockSize bytes per channel, channel after channel; each channel keeps at most
// bytesPerChannel bytes (the zero padding of the last block is never copied).
bool extractDsfPayload(ContainerBytes& bytes, const DsdLayout& layout, AudioDecoder::DsdPayload& payload,
                       const PayloadProgress& progress, std::wstring& error)
{
    std::vector<uint8_t>* targets[2] = {&payload.channel0, &payload.channel1};
    const uint64_t blockSize = layout.blockSize;
    for (uint64_t done = 0; done < layout.dataSize;)
    {
        const auto count = static_cast<size_t>(std::min<uint64_t>(payloadWindowBytes, layout.dataSize - done));
        const uint8_t* window = bytes.window(layout.dataOffset + done, count);
        if (window == nullptr)
            return readFailed(error);
        for (size_t at = 0; at < count;)
        {
            const uint64_t position = done + at;
            auto& target = *targets[position / blockSize % payload.channels];
            const auto span = static_cast<size_t>(std::min<uint64_t>(blockSize - position % blockSize, count - at));
            const auto keep = static_cast<size_t>(std::min<uint64_t>(span, layout.bytesPerChannel - target.size()));
            target.insert(target.end(), window + at, window + at + keep);
            at += span;
        }
        done += count;
        progress(payload.channel0.size(), payload.channel1.size());
    }
    // A payload cut short inside the last blocks leaves the channels of unequal length.
    if (payload.channels == 2 && payload.channel0.size() != payload.channel1.size())
        return dsfInvalid(error);
    return !payload.channel0.empty();
}

bool readDffHeader(ContainerBytes& bytes, AudioDecoder::DsdPayload& payload, DsdLayout& layout, std::wstring& error)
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

    payload.channels = channels;
    payload.dsdRate = rate;
    payload.lsbFirst = false;
    const uint64_t perChannel = sound->size / channels;
    layout = DsdLayout{false, sound->body, sound->size, 0, perChannel};
    reservePayload(payload, perChannel);
    std::vector<uint8_t>* targets[2] = {&payload.channel0, &payload.channel1};
    for (uint16_t c = 0; c < channels; ++c)
        targets[c]->resize(static_cast<size_t>(perChannel));
    return true;
}

// DFF: byte-interleaved; a trailing partial group is dropped. Windows hold whole groups.
bool extractDffPayload(ContainerBytes& bytes, const DsdLayout& layout, AudioDecoder::DsdPayload& payload,
                       const PayloadProgress& progress, std::wstring& error)
{
    const uint16_t channels = payload.channels;
    const auto perChannel = static_cast<size_t>(layout.bytesPerChannel);
    std::vector<uint8_t>* targets[2] = {&payload.channel0, &payload.channel1};
    const size_t groupsPerWindow = payloadWindowBytes / channels;
    for (size_t first = 0; first < perChannel; first += groupsPerWindow)
    {
        const auto groups = std::min(groupsPerWindow, perChannel - first);
        const uint8_t* data = bytes.window(layout.dataOffset + uint64_t{first} * channels, groups * channels);
        if (data == nullptr)
            return readFailed(error);
        for (uint16_t c = 0; c < channels; ++c)
        {
            uint8_t* target = targets[c]->data() + first;
            for (size_t i = 0; i < groups; ++i)
                target[i] = data[i * channels + c];
        }
        progress(first + groups, channels == 2 ? first + groups : 0);
    }
    return !payload.channel0.empty();
}

bool readDsdHeader(ContainerBytes& bytes, bool dsf, AudioDecoder::DsdPayload& payload, DsdLayout& layout,
                   std::wstring& error)
{
    return dsf ? readDsfHeader(bytes, payload, layout, error) : readDffHeader(bytes, payload, layout, error);
}

bool extractDsdPayload(ContainerBytes& bytes, const DsdLayout& layout, AudioDecoder::DsdPayload& payload,
                       const PayloadProgress& progress, std::wstring& error)
{
    return layout.dsf ? extractDsfPayload(bytes, layout, payload, progress, error)
                      : extractDffPayload(bytes, layout, payload, progress, error);
}

bool parseDsdBytes(ContainerBytes& bytes, bool dsf, AudioDecoder::DsdPayload& payload, std::wstring& error)
{
    DsdLayout layout;
    return readDsdHeader(bytes, dsf, payload, layout, error)
           && extractDsdPayload(
               bytes, layout, payload, [](size_t, size_t) {}, error);
}

// The text for a DSD rate the player does not take, or null.
const wchar_t* unsupportedDsdRate(uint32_t dsdRate)
{
    if (dsdRate % dsd64Rate != 0)
        return L"Lumentide DSD Decoder: frequenza DSD non standard.";
    const auto multiple = dsdRate / dsd64Rate;
    if (multiple != 1 && multiple != 2 && multiple != 4 && multiple != 8)
        return L"Lumentide DSD Decoder: supportati DSD64, DSD128, DSD256 e DSD512.";
    return nullptr;
}

struct Mpg123Handle
{
    mpg123_handle* handle = nullptr;
    ~Mpg123Handle()
    {
        if (handle != nullptr)
            mpg123_delete(handle);
    }
};

// A handle that decodes to 32-bit float at every rate, mono or stereo, without printing anything.
bool openMp3Decoder(Mpg123Handle& mp3)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    mp3.handle = mpg123_new(nullptr, &error);
    if (mp3.handle == nullptr)
        return false;
    mpg123_param(mp3.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mp3.handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mp3.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    return mpg123_open_feed(mp3.handle) == MPG123_OK;
}
} // namespace

bool AudioDecoder::readFileBytes(const std::wstring& path, std::vector<uint8_t>& bytes, std::wstring& error)
{
    ContainerBytes file;
    if (!file.openFile(path, error))
        return false;
    bytes.reserve(static_cast<size_t>(file.size()));
    platform::preferLargePages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<size_t>(file.size()));
    if (!file.readInto(0, bytes.data(), bytes.size()))
        return readFailed(error);
    return true;
}

bool AudioDecoder::decodeFile(const std::wstring& path, DecodedAudio& out, std::wstring& error, bool buildPcmView)
{
    out = DecodedAudio{};
    const auto extension = platform::paths::lowerExtension(path);
    if (extension == L".flac")
        return decodeFlac(path, out, error);
    if (extension == L".mp3")
        return decodeMp3(path, out, error);
    if (extension == L".dsf" || extension == L".dff")
        return decodeDsdFile(path, out, error, buildPcmView);
    error = L"Lumentide Codec Core: formato compresso non supportato.";
    return false;
}

bool AudioDecoder::decodeFlac(const std::wstring& path, DecodedAudio& out, std::wstring& error)
{
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes, error))
        return false;
    out.left.clear();
    out.right.clear();
    auto flac = FlacDecoder::openMemory(bytes.data(), bytes.size());
    if (flac == nullptr)
    {
        error = flacFormat.invalidFileMessage;
        return false;
    }
    // Known before decoding; no need to decode a file that is refused afterwards.
    const unsigned channels = flac->channels;
    if (channels != 1 && channels != 2)
    {
        error = monoOrStereoOnly;
        return false;
    }

    // Reserve what the stream announces, but at most one frame per byte of the file (music compresses
    // far less than that), so a lying header cannot make us allocate beyond the file's own measure;
    // a stream that really holds more grows as it decodes.
    reserveFrames(out, std::min<uint64_t>(flac->totalPcmFrameCount, uint64_t{bytes.size()}));
    // Small enough to stay in the cache between the decoder's copy and ours.
    constexpr uint64_t chunkFrames = 4096;
    std::vector<float> chunk(chunkFrames * channels);
    for (;;)
    {
        const auto got = flac->readPcmFramesF32(chunkFrames, chunk.data());
        if (got == 0)
            break;
        appendFrames(out, chunk.data(), static_cast<size_t>(got), channels);
    }
    return finishPcmDecode(out, channels, flac->sampleRate, flacFormat, error);
}

bool AudioDecoder::decodeMp3(const std::wstring& path, DecodedAudio& out, std::wstring& error)
{
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes, error))
        return false;
    out.left.clear();
    out.right.clear();
    Mpg123Handle mp3;
    if (!openMp3Decoder(mp3) || mpg123_feed(mp3.handle, bytes.data(), bytes.size()) != MPG123_OK)
    {
        error = mp3Format.invalidFileMessage;
        return false;
    }
    // Gapless decoding (libmpg123's default): the encoder's delay and padding are trimmed, so a file
    // decodes to the length of the audio it was made from.
    long rate = 0;
    int channels = 0;
    for (;;)
    {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t audioBytes = 0;
        const int result = mpg123_decode_frame(mp3.handle, &frameNumber, &audio, &audioBytes);
        if (result == MPG123_NEW_FORMAT)
        {
            long newRate = 0;
            int newChannels = 0;
            int encoding = 0;
            mpg123_getformat(mp3.handle, &newRate, &newChannels, &encoding);
            // A stream that changes its format part-way ends there.
            if (channels != 0 && (newRate != rate || newChannels != channels))
                break;
            if (channels == 0)
            {
                // The stream's own length (its Xing/Info header, or an estimate from the size), at
                // most what the smallest legal frames could hold: 576 samples in 72 bytes.
                const auto announced = mpg123_length(mp3.handle);
                if (announced > 0)
                    reserveFrames(out,
                                  std::min<uint64_t>(static_cast<uint64_t>(announced), 8 * uint64_t{bytes.size()}));
            }
            rate = newRate;
            channels = newChannels;
            continue;
        }
        if (result != MPG123_OK)
            break;
        if (channels > 0 && audio != nullptr && audioBytes > 0)
            appendFrames(out, reinterpret_cast<const float*>(audio), audioBytes / (sizeof(float) * channels),
                         static_cast<unsigned>(channels));
    }
    if (out.left.empty())
    {
        error = mp3Format.invalidFileMessage;
        return false;
    }
    return finishPcmDecode(out, static_cast<unsigned>(channels), static_cast<uint32_t>(rate), mp3Format, error);
}

bool AudioDecoder::decodeDsdFile(const std::wstring& path, DecodedAudio& out, std::wstring& error, bool buildPcmView)
{
    // The payload is taken apart window by window (the file is never held whole beside it), and the
    // PCM view converts what has arrived while the rest is read.
    ContainerBytes bytes;
    if (!bytes.openFile(path, error))
        return false;
    DsdPayload payload;
    DsdLayout layout;
    if (!readDsdHeader(bytes, platform::paths::lowerExtension(path) == L".dsf", payload, layout, error))
        return false;
    const bool stereo = payload.channels == 2;
    const wchar_t* rateError = unsupportedDsdRate(payload.dsdRate);
    std::optional<ArrivingDsdPcmView> view;
    if (buildPcmView && rateError == nullptr)
        view.emplace(payload.channel0.data(), stereo ? payload.channel1.data() : payload.channel0.data(),
                     static_cast<size_t>(layout.bytesPerChannel), payload.dsdRate, payload.lsbFirst);
    const auto progress = [&view, stereo](size_t channel0Bytes, size_t channel1Bytes)
    {
        if (view)
            view->arrived(channel0Bytes, stereo ? channel1Bytes : channel0Bytes);
    };
    if (!extractDsdPayload(bytes, layout, payload, progress, error))
        return false;
    if (rateError != nullptr)
    {
        error = rateError;
        return false;
    }
    if (view)
    {
        uint32_t pcmRate = 0;
        if (!view->finish(out.left, out.right, pcmRate, error))
            return false;
    }
    out.dsdLeft = std::move(payload.channel0);
    if (stereo)
        out.dsdRight = std::move(payload.channel1);
    else
        out.dsdRight = out.dsdLeft;
    out.dsdRate = payload.dsdRate;
    out.lsbFirst = payload.lsbFirst;
    out.hasDsdPayload = true;
    out.overview = computeDsdOverview(out.dsdLeft, out.dsdRight);
    out.sampleRate = dsdPcmRateFor(payload.dsdRate);
    out.channels = payload.channels;
    out.bitsPerSample = 1;
    out.formatLabel = L"DSD" + std::to_wstring(64 * (payload.dsdRate / dsd64Rate));
    return true;
}

bool AudioDecoder::parseDsf(const std::vector<uint8_t>& bytes, DsdPayload& payload, std::wstring& error)
{
    ContainerBytes view(bytes.data(), bytes.size());
    return parseDsdBytes(view, true, payload, error);
}

bool AudioDecoder::parseDff(const std::vector<uint8_t>& bytes, DsdPayload& payload, std::wstring& error)
{
    ContainerBytes view(bytes.data(), bytes.size());
    return parseDsdBytes(view, false, payload, error);
}
} // namespace lumentide::codec
