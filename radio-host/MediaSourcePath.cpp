// The last resort and the probe's fallback: FFmpeg identifies and decodes whatever it supports
// (AAC among it) from the stream body, which the host fetches itself, so only http and https are
// ever opened. Output is float at the native rate and channel count; anything else (more than
// two channels, a rate out of range) has no usable output type.
#include "radio-host/MediaSourcePath.h"

#include "radio-host/DecodePaths.h"
#include "radio-host/ExitCodes.h"
#include "radio-host/HttpStreamReader.h"
#include "radio-host/MediaLibraries.h"
#include "radio-host/RadioPipe.h"

#include <cstring>
#include <new>

namespace lumentide::radiohost
{

// The three codes for data FFmpeg cannot identify become one fixed value. Other negative errors
// keep their bits, so -5 becomes 0xFFFFFFFB. A result that is no error maps to fail, so the return
// value is never 0, which callers read as success.
std::uint32_t hresult::fromAvError(int error)
{
    if (error == AVERROR_INVALIDDATA || error == AVERROR_DEMUXER_NOT_FOUND || error == AVERROR_STREAM_NOT_FOUND)
        return unsupportedByteStream;
    return error < 0 ? static_cast<std::uint32_t>(error) : fail;
}

namespace
{
// Subtracts offset before scaling, which centres unsigned samples: with offset 128 and scale
// 1/128, the bytes 0, 128 and 255 become -1.0, 0.0 and about 0.992. Nothing is clamped, so float
// sources beyond full scale pass through as they are.
template <typename Sample>
void appendSamples(const AVFrame& frame, bool planar, float scale, float offset, std::vector<float>& out)
{
    const int channels = frame.ch_layout.nb_channels;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels));
    // Taken after the resize, which may move the storage.
    float* target = out.data() + start;
    for (int i = 0; i < frame.nb_samples; ++i)
        for (int c = 0; c < channels; ++c)
        {
            // Planar frames hold one plane per channel, packed frames a single plane with the
            // channels side by side. In packed stereo, sample 3 of channel 1 is element 3 * 2 + 1
            // = 7. extended_data also reaches planes beyond the fixed data array.
            const auto* plane = reinterpret_cast<const Sample*>(frame.extended_data[planar ? c : 0]);
            const Sample value = planar ? plane[i] : plane[i * channels + c];
            *target++ = (static_cast<float>(value) - offset) * scale;
        }
}
} // namespace

// Each case must pair the sample type with the format's real width and layout, because
// appendSamples reinterprets the raw plane bytes. On false, out has not been touched.
bool appendInterleavedFloat(const AVFrame& frame, std::vector<float>& out)
{
    switch (static_cast<AVSampleFormat>(frame.format))
    {
    case AV_SAMPLE_FMT_U8:
        appendSamples<std::uint8_t>(frame, false, 1.0f / 128.0f, 128.0f, out);
        return true;
    case AV_SAMPLE_FMT_U8P:
        appendSamples<std::uint8_t>(frame, true, 1.0f / 128.0f, 128.0f, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        appendSamples<std::int16_t>(frame, false, 1.0f / 32768.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_S16P:
        appendSamples<std::int16_t>(frame, true, 1.0f / 32768.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        // A float holds 24 significant bits, so low bits of wide integers are rounded away and
        // 2147483647 comes out as exactly 1.0.
        appendSamples<std::int32_t>(frame, false, 1.0f / 2147483648.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_S32P:
        appendSamples<std::int32_t>(frame, true, 1.0f / 2147483648.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        appendSamples<std::int64_t>(frame, false, 1.0f / 9223372036854775808.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_S64P:
        appendSamples<std::int64_t>(frame, true, 1.0f / 9223372036854775808.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        appendSamples<float>(frame, false, 1.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_FLTP:
        appendSamples<float>(frame, true, 1.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_DBL:
        appendSamples<double>(frame, false, 1.0f, 0.0f, out);
        return true;
    case AV_SAMPLE_FMT_DBLP:
        appendSamples<double>(frame, true, 1.0f, 0.0f, out);
        return true;
    default:
        return false;
    }
}

namespace
{
using app::winradio::Codec;

constexpr int ioBufferBytes = 32768;
constexpr std::int64_t probeBytes = 128 * 1024;
// Stream bytes FFmpeg may take without a decoded frame coming out (its demuxers keep what they
// are still assembling, and an ID3 tag can claim 256 MiB); past this the stream has ended.
constexpr std::uint64_t maxBytesWithoutAudio = 16 * 1024 * 1024;

// Built on the first call and kept until the process ends, so the returned reference stays valid.
const HttpRequestOptions& mediaRequestOptions()
{
    static const HttpRequestOptions options{"Lumentide/9.25 Radio Decoder", {}};
    return options;
}

// A zero in either field means unknown, which negotiatePcmOutput treats differently from a stated
// value that is unusable.
struct OutputFormatInfo
{
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    bool usable() const { return isStreamRate(sampleRate) && isStreamChannelCount(channels); }
};

// Owns the HTTP body and the FFmpeg objects that read from it. Call open() first, then the native
// queries as needed; negotiatePcmOutput() must succeed before nextFrame(), and may run only once
// because it overwrites the decoder, frame and packet pointers. FFmpeg keeps this object's address
// for readBody, so it must not be copied or moved after open().
class MediaSource
{
public:
    explicit MediaSource(const MediaLibraries& libraries) : api(libraries), reader(mediaRequestOptions()) {}
    // Also runs after a partial open; the FFmpeg free functions used here accept null pointers.
    // The demuxer is closed before the I/O context it reads through.
    ~MediaSource()
    {
        api.av_frame_free(&frame);
        api.av_packet_free(&packet);
        api.avcodec_free_context(&decoder);
        api.avformat_close_input(&format);
        // FFmpeg may have replaced the buffer it was given, so the current one is freed through
        // the context. avio_context_free does not free it.
        if (io != nullptr)
            api.av_freep(&io->buffer);
        api.avio_context_free(&io);
    }

    // The source for the URL; 0 or the HRESULT of the failure.
    std::uint32_t open(const std::string& url)
    {
        if (!reader.open(url))
            return reader.failure() == HttpPullStream::Failure::BadUrl ? hresult::unsupportedScheme
                                                                       : hresult::cannotConnect;
        auto* buffer = static_cast<unsigned char*>(api.av_malloc(ioBufferBytes));
        // The write flag is 0 and there is no write or seek callback: the body can only be read
        // forward. On success the buffer belongs to io.
        io = buffer == nullptr
                 ? nullptr
                 : api.avio_alloc_context(buffer, ioBufferBytes, 0, this, &MediaSource::readBody, nullptr, nullptr);
        format = io == nullptr ? nullptr : api.avformat_alloc_context();
        if (format == nullptr)
        {
            // Without an I/O context nothing else owns the buffer. If only the format context
            // failed, the destructor frees io and its buffer during unwinding.
            if (io == nullptr)
                api.av_free(buffer);
            throw std::bad_alloc();
        }
        io->seekable = 0;
        // Set before avformat_open_input so that it reads through readBody. The flag below keeps
        // avformat_close_input from closing io, which the destructor frees itself.
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->probesize = probeBytes;
        // Counted in microseconds (AV_TIME_BASE per second), so analysis covers at most about half
        // a second of stream time.
        format->max_analyze_duration = AV_TIME_BASE / 2;
        // Demuxers that open further resources (playlists) may reach the network only.
        format->protocol_whitelist = api.av_strdup("http,https,tcp,tls");
        // No URL and no input format are passed: the bytes come from pb and the container is
        // detected from them.
        int result = checked(api.avformat_open_input(&format, nullptr, nullptr, nullptr));
        if (result < 0)
            return hresult::fromAvError(result); // the format context is freed on failure
        result = checked(api.avformat_find_stream_info(format, nullptr));
        if (result < 0)
            return hresult::fromAvError(result);
        // Negative when there is no audio stream. open() still returns 0 then; nativeCodec() gives
        // None and negotiatePcmOutput() reports the missing stream.
        streamIndex = api.av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        return 0;
    }

    // None stands both for no audio stream and for a codec outside this list; openAndAnnounce
    // sends no codec message for either.
    Codec nativeCodec() const
    {
        if (streamIndex < 0)
            return Codec::None;
        switch (format->streams[streamIndex]->codecpar->codec_id)
        {
        case AV_CODEC_ID_MP3:
            return Codec::Mp3;
        case AV_CODEC_ID_AAC:
            return Codec::Aac;
        case AV_CODEC_ID_FLAC:
            return Codec::Flac;
        default:
            return Codec::None;
        }
    }

    // Native rate and channel count; 0 where the source does not state one we could use.
    OutputFormatInfo nativeFormat() const
    {
        OutputFormatInfo native;
        if (streamIndex < 0)
            return native;
        const AVCodecParameters& parameters = *format->streams[streamIndex]->codecpar;
        // Tested before the cast, since a negative value would turn into a huge unsigned one.
        native.sampleRate = parameters.sample_rate > 0 ? static_cast<std::uint32_t>(parameters.sample_rate) : 0;
        native.channels =
            parameters.ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(parameters.ch_layout.nb_channels) : 0;
        return native;
    }

    // A stated raw depth wins, so a 24-bit FLAC that declares it gives 24. Otherwise the codec's
    // fixed width is used, 16 for 16-bit PCM. The result is 0 when neither is known, and the probe
    // then leaves out the bit depth.
    std::uint32_t nativeBits() const
    {
        if (streamIndex < 0)
            return 0;
        const AVCodecParameters& parameters = *format->streams[streamIndex]->codecpar;
        if (parameters.bits_per_raw_sample > 0)
            return static_cast<std::uint32_t>(parameters.bits_per_raw_sample);
        // Uncompressed sources state their sample width; lossy ones state none.
        const int pcmBits = api.av_get_exact_bits_per_sample(parameters.codec_id);
        const AVCodecDescriptor* descriptor = api.avcodec_descriptor_get(parameters.codec_id);
        // Some lossy codecs have a fixed width too, such as A-law with 8 bits, and that width must
        // not be reported as a bit depth.
        const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0;
        return pcmBits > 0 && lossless ? static_cast<std::uint32_t>(pcmBits) : 0;
    }

    // Opens the decoder and settles the float output; 0 or the HRESULT of the failure.
    std::uint32_t negotiatePcmOutput(OutputFormatInfo& output)
    {
        if (streamIndex < 0)
            return hresult::invalidStreamNumber;
        const AVCodecParameters& parameters = *format->streams[streamIndex]->codecpar;
        const AVCodec* codec = api.avcodec_find_decoder(parameters.codec_id);
        decoder = codec == nullptr ? nullptr : api.avcodec_alloc_context3(codec);
        // Stored in members at once, so the destructor frees whatever was allocated on each way
        // out below.
        frame = api.av_frame_alloc();
        packet = api.av_packet_alloc();
        if (codec == nullptr)
            return hresult::fail;
        if (decoder == nullptr || frame == nullptr || packet == nullptr)
            throw std::bad_alloc();
        int result = checked(api.avcodec_parameters_to_context(decoder, &parameters));
        if (result >= 0)
            result = checked(api.avcodec_open2(decoder, codec, nullptr));
        if (result < 0)
            return hresult::fromAvError(result);
        // A fully stated format is accepted without decoding anything. The first frame may still
        // differ, which runMediaStreamPath notices by comparing each frame.
        output = nativeFormat();
        if (output.sampleRate != 0 && output.channels != 0)
            return output.usable() ? 0 : hresult::fail;
        // The source left rate or channels open: take what the decoder delivers first.
        if (!nextFrame())
            return hresult::fail;
        output = frameFormat();
        // That frame has been decoded but not delivered; the flag makes the next nextFrame() hand
        // it out again, so the start of the audio is not lost.
        haveFrame = true;
        return output.usable() ? 0 : hresult::fail;
    }

    // The next decoded frame (the one kept back by negotiation first); false at the end or on
    // a read error.
    bool nextFrame()
    {
        if (haveFrame)
        {
            haveFrame = false;
            return true;
        }
        for (;;)
        {
            // Asks for output before feeding more input, as one packet can yield several frames.
            // The call releases the frame's previous contents, so a caller must be done with them.
            const int received = checked(api.avcodec_receive_frame(decoder, frame));
            if (received == 0)
            {
                bytesWithoutAudio = 0;
                return true;
            }
            // EAGAIN means the decoder wants another packet. While draining there is none to give,
            // so that ends the stream too.
            if (received != AVERROR(EAGAIN) || draining)
                return false;
            const int read = checked(api.av_read_frame(format, packet));
            if (read < 0)
            {
                // The end of input or a read error sends a null packet, which makes the decoder
                // give up the frames it still holds before it reports the end.
                draining = true;
                api.avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex)
                checked(api.avcodec_send_packet(decoder, packet)); // a damaged packet is dropped by the decoder
            // Needed for packets of other streams as well; the decoder keeps its own reference to
            // what it accepted.
            api.av_packet_unref(packet);
        }
    }

    // Valid only after nextFrame() has returned true. It describes this one frame, which can
    // differ from the container's statement.
    OutputFormatInfo frameFormat() const
    {
        return {frame->sample_rate > 0 ? static_cast<std::uint32_t>(frame->sample_rate) : 0,
                frame->ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(frame->ch_layout.nb_channels) : 0};
    }

    // Allocated by negotiatePcmOutput and reused for each decoded frame.
    AVFrame* frame = nullptr;

private:
    static int readBody(void* opaque, std::uint8_t* buffer, int size)
    {
        auto& source = *static_cast<MediaSource*>(opaque);
        // Checked before reading, so the count may pass the limit by one read. Bytes taken while
        // probing in open() count too, and nextFrame() resets the count with each decoded frame.
        if (source.bytesWithoutAudio > maxBytesWithoutAudio)
            return AVERROR_EOF;
        std::size_t got = 0;
        try
        {
            got = source.reader.read(buffer, static_cast<std::size_t>(size));
        }
        catch (const std::bad_alloc&)
        {
            // Never unwind through FFmpeg: the failure is thrown again once it has returned.
            source.outOfMemory = true;
            return AVERROR(ENOMEM);
        }
        source.bytesWithoutAudio += got;
        // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }

    // An FFmpeg result; FFmpeg's own allocation failures (ENOMEM) and the body read's end the host
    // like any other.
    int checked(int result) const
    {
        // The flag is tested even when the result looks good, because FFmpeg may turn a failed
        // body read into another error or into a shortened success.
        if (outOfMemory || result == AVERROR(ENOMEM))
            throw std::bad_alloc();
        return result;
    }

    // Only referenced, so the libraries must outlive this object.
    const MediaLibraries& api;
    HttpStreamReader reader;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    int streamIndex = -1;
    bool haveFrame = false;
    bool draining = false;
    bool outOfMemory = false;
    std::uint64_t bytesWithoutAudio = 0;
};

// The decoder libraries, or an Error record of the start-up stage.
const MediaLibraries* startMediaLibraries(RadioPipe& pipe)
{
    const MediaLibraries* libraries = MediaLibraries::load();
    if (libraries == nullptr)
        writeErrorRecord(pipe, RadioHostErrorStage::MediaStartup, hresult::moduleNotFound);
    return libraries;
}

// Opens the source and announces its codec; returns the exit code when the run ends here.
int openAndAnnounce(RadioPipe& pipe, MediaSource& source, const std::string& url)
{
    // A failed open sends an error record and no codec. The codec message, when there is one, goes
    // out before the format.
    if (const std::uint32_t failure = source.open(url); failure != 0)
    {
        writeErrorRecord(pipe, RadioHostErrorStage::OpenSource, failure);
        return SourceReaderFailed;
    }
    const Codec codec = source.nativeCodec();
    if (codec != Codec::None && !writeHeader(pipe, RadioPipeMessageType::Codec, static_cast<std::uint32_t>(codec), 0))
        return PipeWriteFailed;
    return Success;
}

int failNegotiation(RadioPipe& pipe, std::uint32_t failure)
{
    writeErrorRecord(pipe, RadioHostErrorStage::PcmAuto, failure);
    return NoPcmOutputType;
}
} // namespace

// Sends the codec if known, the format, then audio, with a new format record ahead of the first
// audio that needs it, and finally the end record.
int runMediaStreamPath(RadioPipe& pipe, const std::string& url)
{
    const MediaLibraries* libraries = startMediaLibraries(pipe);
    if (libraries == nullptr)
        return MediaFoundationStartupFailed;
    MediaSource source(*libraries);
    if (const int exitCode = openAndAnnounce(pipe, source, url); exitCode != Success)
        return exitCode;
    OutputFormatInfo current;
    if (const std::uint32_t failure = source.negotiatePcmOutput(current); failure != 0)
        return failNegotiation(pipe, failure);

    bool written = writeFormat(pipe, current.sampleRate, current.channels);
    std::vector<float> samples;
    while (written && source.nextFrame())
    {
        const OutputFormatInfo now = source.frameFormat();
        if (now.sampleRate != current.sampleRate || now.channels != current.channels)
        {
            if (!now.usable())
                break; // a change to an unusable type ends the stream
            current = now;
            written = writeFormat(pipe, current.sampleRate, current.channels);
            if (!written)
                break;
        }
        const int frames = source.frame->nb_samples;
        // Frames outside 1 to maxAudioFrames are skipped whole, not split, and decoding goes on.
        if (frames < 1 || frames > static_cast<int>(maxAudioFrames))
            continue;
        // Keeps the capacity, so later frames seldom allocate.
        samples.clear();
        if (!appendInterleavedFloat(*source.frame, samples))
            continue;
        written = writeAudio(pipe, samples.data(), static_cast<std::uint32_t>(frames), current.channels);
    }
    // Attempted however the loop ended. An unusable format change leaves written true and so
    // counts as success; only a failed format or audio write changes the exit code.
    writeEnd(pipe);
    return written ? Success : PipeWriteFailed;
}

// Reports codec, format and bit depth without sending audio.
int runMediaProbePath(RadioPipe& pipe, const std::string& url)
{
    const MediaLibraries* libraries = startMediaLibraries(pipe);
    if (libraries == nullptr)
        return MediaFoundationStartupFailed;
    MediaSource source(*libraries);
    if (const int exitCode = openAndAnnounce(pipe, source, url); exitCode != Success)
        return exitCode;
    OutputFormatInfo output = source.nativeFormat();
    if (!output.usable())
    {
        // Reached when the stated format is incomplete or unusable. If rate or channels are
        // unknown, one frame is decoded to learn them; if both are stated but out of range,
        // negotiation fails.
        if (const std::uint32_t failure = source.negotiatePcmOutput(output); failure != 0)
            return failNegotiation(pipe, failure);
    }
    if (!writeFormat(pipe, output.sampleRate, output.channels))
        return PipeWriteFailed;
    const std::uint32_t bits = source.nativeBits();
    if (bits != 0 && !writeHeader(pipe, RadioPipeMessageType::BitDepth, bits, 0))
        return PipeWriteFailed;
    writeEnd(pipe);
    return Success;
}

} // namespace lumentide::radiohost
