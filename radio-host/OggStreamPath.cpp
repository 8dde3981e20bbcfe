// Ogg Vorbis through libvorbis (bytes pushed in as they arrive), and Ogg Opus through a small
// page parser and libopus. A page that begins a new logical stream (Icecast starts one at many
// title changes) restarts the decoder from that page; a new stream with another rate or channel
// count ends the path, as a rate change ends the MP3 path.
#include "radio-host/DecodePaths.h"

#include "radio-host/HttpStreamReader.h"
#include "radio-host/OggPages.h"
#include "radio-host/StreamSniffer.h"
#include "radio-host/VorbisPushDecoder.h"

#include <opus/opus.h>

#include <cstring>
#include <new>
#include <vector>

namespace lumentide::radiohost
{

namespace
{
using app::winradio::Codec;

constexpr std::size_t readBytes = 2048;
constexpr int sniffReads = 8;
constexpr std::size_t maxDataBytes = 2 * 1024 * 1024;
constexpr int maxOpusFrames = 5760;
// 120 ms of the largest Opus frames (48 x 1275 bytes) with room for the packet's own framing; a
// packet continued past this is damaged or hostile and is dropped without being kept.
constexpr std::size_t maxOpusPacketBytes = 61440;

class OggSession
{
public:
    OggSession(HttpStreamReader& streamReader, const FormatCallback& format, const PcmCallback& pcm)
        : reader(streamReader), onFormat(format), onPcm(pcm)
    {
        data.reserve(256 * 1024);
    }

    bool readMore()
    {
        std::uint8_t chunk[readBytes];
        const std::size_t got = reader.read(chunk, sizeof chunk);
        data.insert(data.end(), chunk, chunk + got);
        return got > 0;
    }

    // Announces the first stream; later streams must keep its rate and channel count.
    bool acceptFormat(Codec codec, unsigned rate, unsigned channels)
    {
        if (formatSent)
            return rate == sentRate && channels == sentChannels;
        if (!onFormat(codec, rate, channels, 0))
            return false;
        formatSent = true;
        sentRate = rate;
        sentChannels = channels;
        return true;
    }

    bool deliver(const float* samples, unsigned frames, unsigned channels)
    {
        if (!onPcm(samples, frames, channels))
            return false;
        delivered = true;
        return true;
    }

    HttpStreamReader& reader;
    const FormatCallback& onFormat;
    const PcmCallback& onPcm;
    std::vector<std::uint8_t> data;
    bool formatSent = false;
    bool delivered = false;
    unsigned sentRate = 0;
    unsigned sentChannels = 0;
};

bool decodeVorbis(OggSession& session)
{
    VorbisPushDecoder decoder(
        [&session](const float* samples, unsigned frames, unsigned channels, unsigned rate)
        {
            return isStreamRate(rate) && session.acceptFormat(Codec::Vorbis, rate, channels)
                   && session.deliver(samples, frames, channels);
        });
    // The bytes read while sniffing are decoded too.
    bool running = decoder.feed(session.data.data(), session.data.size());
    session.data.clear();
    std::uint8_t chunk[readBytes];
    while (running)
    {
        const std::size_t got = session.reader.read(chunk, sizeof chunk);
        if (got == 0)
            break;
        running = decoder.feed(chunk, got);
    }
    return session.delivered;
}

class OpusStream
{
public:
    explicit OpusStream(OggSession& owner) : session(owner), samples(2 * maxOpusFrames) {}
    ~OpusStream() { restart(); }

    void restart()
    {
        if (decoder != nullptr)
            opus_decoder_destroy(decoder);
        decoder = nullptr;
        headerSeen = false;
        packetCount = 0;
        packet.clear();
        oversized = false;
    }

    // One lacing value's bytes of the packet being assembled; false ends the path.
    bool append(const std::uint8_t* bytes, std::size_t lacing)
    {
        if (!oversized && packet.size() + lacing > maxOpusPacketBytes)
        {
            oversized = true;
            packet.clear();
        }
        if (!oversized)
            packet.insert(packet.end(), bytes, bytes + lacing);
        if (lacing == 255)
            return true;
        const bool keep = oversized ? refuseOversized() : process(packet.data(), packet.size());
        packet.clear();
        oversized = false;
        return keep;
    }

    // Counts as the packet it replaces: a first packet that cannot be "OpusHead" ends the path, the
    // comment header is never looked at, and audio is dropped like any damaged packet.
    bool refuseOversized()
    {
        if (!headerSeen)
            return false;
        ++packetCount;
        return true;
    }

    // False ends the path.
    bool process(const std::uint8_t* bytes, std::size_t length)
    {
        if (length == 0)
            return true;
        if (!headerSeen)
        {
            if (length < 19 || std::memcmp(bytes, "OpusHead", 8) != 0 || !isStreamChannelCount(bytes[9])
                || bytes[18] != 0)
                return false;
            channels = bytes[9];
            if (session.formatSent && channels != session.sentChannels)
                return false;
            preSkipLeft = static_cast<std::uint16_t>(bytes[10] | bytes[11] << 8);
            int error = OPUS_OK;
            decoder = opus_decoder_create(48000, static_cast<int>(channels), &error);
            if (error == OPUS_ALLOC_FAIL)
                throw std::bad_alloc();
            if (decoder == nullptr || error != OPUS_OK)
                return false;
            headerSeen = true;
            packetCount = 1;
            return true;
        }
        if (packetCount++ == 1)
            return true; // OpusTags
        const int decoded =
            opus_decode_float(decoder, bytes, static_cast<opus_int32>(length), samples.data(), maxOpusFrames, 0);
        if (decoded <= 0)
            return true; // a corrupt packet is dropped
        const unsigned frames = static_cast<unsigned>(decoded);
        const unsigned skip = std::min<unsigned>(frames, preSkipLeft);
        preSkipLeft = static_cast<std::uint16_t>(preSkipLeft - skip);
        if (skip == frames)
            return true;
        if (!session.acceptFormat(Codec::Opus, 48000, channels))
            return false;
        return session.deliver(samples.data() + static_cast<std::size_t>(skip) * channels, frames - skip, channels);
    }

    OggSession& session;
    std::vector<float> samples;
    std::vector<std::uint8_t> packet;
    OpusDecoder* decoder = nullptr;
    bool headerSeen = false;
    unsigned packetCount = 0;
    unsigned channels = 0;
    bool oversized = false;
    std::uint16_t preSkipLeft = 0;
};

bool decodeOpus(OggSession& session)
{
    auto& data = session.data;
    OpusStream stream(session);
    stream.packet.reserve(8192);
    std::size_t position = 0;
    for (;;)
    {
        while (data.size() - position >= 27)
        {
            const std::uint8_t* page = data.data() + position;
            if (std::memcmp(page, "OggS", 4) != 0)
            {
                const std::size_t next = findOggCapture(data.data(), data.size(), position + 1);
                if (next == notFound)
                    break;
                position = next;
                continue;
            }
            const std::size_t segments = page[26];
            const std::size_t remaining = data.size() - position;
            if (remaining < 27 + segments)
                break;
            std::size_t pageLength = 27 + segments;
            for (std::size_t s = 0; s < segments; ++s)
                pageLength += page[27 + s];
            if (remaining < pageLength)
                break;
            if (isStreamStartPage(page) && stream.headerSeen)
                stream.restart();
            std::size_t body = 27 + segments;
            for (std::size_t s = 0; s < segments; ++s)
            {
                const std::size_t lacing = page[27 + s];
                if (!stream.append(page + body, lacing))
                    return session.delivered;
                body += lacing;
            }
            position += pageLength;
        }
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(position));
        position = 0;
        if (!session.readMore() || data.size() > maxDataBytes)
            return session.delivered;
    }
}
} // namespace

bool decodeOggStream(const std::string& url, const FormatCallback& onFormat, const PcmCallback& onPcm)
{
    HttpStreamReader reader;
    if (!reader.open(url))
        return false;
    OggSession session(reader, onFormat, onPcm);
    for (int attempt = 0; attempt < sniffReads; ++attempt)
    {
        if (!session.readMore())
            return false;
        StreamFormatGuess guess;
        if (!sniffOggHeader(session.data.data(), session.data.size(), guess))
            continue;
        if (guess.codec == static_cast<std::uint32_t>(Codec::Vorbis))
            return decodeVorbis(session);
        if (guess.codec == static_cast<std::uint32_t>(Codec::Opus))
            return decodeOpus(session);
    }
    return false;
}

} // namespace lumentide::radiohost
