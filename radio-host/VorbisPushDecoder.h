#pragma once
// Ogg Vorbis through libogg and libvorbis, pushed: raw Ogg bytes in, decoded frames out. A page
// that begins a new logical stream (Icecast starts one at many title changes) restarts the
// decoder from that page. Every buffer it keeps is bounded, whatever the bytes say.
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumentide::radiohost
{

class VorbisPushDecoder
{
public:
    // Interleaved frames of 1 or 2 channels at the stream's rate; false ends decoding.
    using FrameSink = std::function<bool(const float* samples, unsigned frames, unsigned channels, unsigned rate)>;

    // A packet still being assembled past this ends decoding, as undecodable bytes piling up do.
    static constexpr std::size_t maxPacketBytes = 2 * 1024 * 1024;
    // A stream whose headers were refused, or bytes without any stream start, end decoding
    // after this many bytes.
    static constexpr std::size_t maxHeaderSearchBytes = 128 * 1024;

    explicit VorbisPushDecoder(FrameSink sink);
    ~VorbisPushDecoder();
    VorbisPushDecoder(const VorbisPushDecoder&) = delete;
    VorbisPushDecoder& operator=(const VorbisPushDecoder&) = delete;

    // False once decoding has ended (and from then on).
    bool feed(const std::uint8_t* bytes, std::size_t length);

private:
    bool takePage(ogg_page& page);
    bool takePacket(ogg_packet& packet);
    bool deliverDecoded();
    void startStream(int serial);
    void closeStream();

    FrameSink sink;
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    bool streamOpen = false;
    bool synthesisReady = false;
    bool headerRejected = false;
    bool ended = false;
    int headersSeen = 0;
    std::size_t bytesSinceStart = 0;
    std::vector<float> interleaved;
};

} // namespace lumentide::radiohost
