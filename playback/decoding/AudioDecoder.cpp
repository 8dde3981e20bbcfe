#include "playback/decoding/AudioDecoder.h"

#include "playback/decoding/ArrivingDsdPcmView.h"
#include "playback/decoding/ContainerBytes.h"
#include "playback/decoding/DsdContainer.h"
#include "playback/decoding/DsdToPcm.h"
#include "playback/decoding/FlacDecoder.h"
#include "platform/files/Paths.h"
#include "platform/nas/ShareAsk.h"
#include "platform/system/MemoryAdvice.h"

#include <mpg123.h>

#include <algorithm>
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

// A decode whose work was let go stops as a read that failed does; nobody reads its text.
bool readFailedInstead(std::wstring& error)
{
    error = audioReadFailedText;
    return false;
}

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

bool parseDsdBytes(ContainerBytes& bytes, bool dsf, AudioDecoder::DsdPayload& payload, std::wstring& error)
{
    DsdContainer::Header header;
    if (!DsdContainer::readHeader(bytes, dsf, header, error))
        return false;
    DsdContainer::preparePayload(header, payload);
    return DsdContainer::extractPayload(
        bytes, header, payload, [](size_t, size_t) {}, error);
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
    {
        error = audioReadFailedText;
        return false;
    }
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
    // The file is read: decoding it waits on no share.
    const platform::ShareQuiet decoding;
    for (;;)
    {
        if (platform::shareWorkDropped())
            return readFailedInstead(error);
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
    // The file is read: decoding it waits on no share.
    const platform::ShareQuiet decoding;
    for (;;)
    {
        if (platform::shareWorkDropped())
            return readFailedInstead(error);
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
    DsdContainer::Header header;
    if (!DsdContainer::readHeader(bytes, platform::paths::lowerExtension(path) == L".dsf", header, error))
        return false;
    DsdPayload payload;
    DsdContainer::preparePayload(header, payload);
    const bool stereo = payload.channels == 2;
    std::optional<ArrivingDsdPcmView> view;
    if (buildPcmView)
        view.emplace(payload.channel0.data(), stereo ? payload.channel1.data() : payload.channel0.data(),
                     static_cast<size_t>(header.bytesPerChannel), payload.dsdRate, payload.lsbFirst);
    const auto progress = [&view, stereo](size_t channel0Bytes, size_t channel1Bytes)
    {
        if (view)
            view->arrived(channel0Bytes, stereo ? channel1Bytes : channel0Bytes);
    };
    if (!DsdContainer::extractPayload(bytes, header, payload, progress, error))
        return false;
    // The file is read: what follows waits on no share.
    const platform::ShareQuiet converting;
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
