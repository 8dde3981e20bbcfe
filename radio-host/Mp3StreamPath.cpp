// MP3 streams frame by frame through libmpg123 in feed mode, with their own request. Always two
// channels: mono is doubled. The first frame locks the rate; another rate ends the path.
#include "radio-host/DecodePaths.h"

#include "radio-host/HttpStreamReader.h"
#include "radio-host/RadioPipe.h"

#include <mpg123.h>

#include <mutex>
#include <vector>

namespace lumentide::radiohost
{

namespace
{
constexpr std::size_t networkReadBytes = 16384;
// Nothing decodable within this many bytes: not an MP3 stream.
constexpr std::size_t maxBytesBeforeFirstFrame = 256 * 1024;
constexpr std::size_t maxFrameSamples = 2304;

const HttpRequestOptions& mp3RequestOptions()
{
    static const HttpRequestOptions options{
        "Lumentide Radio Decoder Host/9.25l",
        {"Accept: audio/mpeg, audio/mp3, application/octet-stream, */*", "Cache-Control: no-cache", "Pragma: no-cache",
         "Icy-MetaData: 0", "Connection: keep-alive"},
    };
    return options;
}

struct Mpg123Handle
{
    Mpg123Handle()
    {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        handle = mpg123_new(nullptr, nullptr);
        if (handle == nullptr)
            return;
        // 16-bit output, scaled by 2^-15 like the frame decoder the path was made for. Junk and
        // tags before the first frame are skipped by resynchronising without a byte limit (the
        // path's own 256 KiB rule bounds it).
        mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0);
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(handle);
        const long* rates = nullptr;
        std::size_t count = 0;
        mpg123_rates(&rates, &count);
        for (std::size_t i = 0; i < count; ++i)
            mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_open_feed(handle) != MPG123_OK)
        {
            mpg123_delete(handle);
            handle = nullptr;
        }
    }
    ~Mpg123Handle()
    {
        if (handle != nullptr)
            mpg123_delete(handle);
    }
    mpg123_handle* handle = nullptr;
};
} // namespace

int decodeMp3Stream(RadioPipe& pipe, const std::string& url)
{
    HttpStreamReader stream(mp3RequestOptions());
    if (!stream.open(url))
        return Mp3NothingDelivered;
    Mpg123Handle decoder;
    if (decoder.handle == nullptr)
        return Mp3NothingDelivered;

    std::vector<std::uint8_t> audio(networkReadBytes);
    std::vector<float> interleaved(2 * maxFrameSamples);
    long lockedRate = 0;
    int channels = 0;
    bool formatSent = false;
    bool delivered = false;
    std::size_t fedBytes = 0;

    for (;;)
    {
        const std::size_t got = stream.read(audio.data(), audio.size());
        if (got == 0)
            break; // feed mode has already decoded every whole frame that arrived
        mpg123_feed(decoder.handle, audio.data(), got);
        fedBytes += got;

        for (;;)
        {
            off_t frameNumber = 0;
            unsigned char* pcm = nullptr;
            std::size_t bytes = 0;
            const int status = mpg123_decode_frame(decoder.handle, &frameNumber, &pcm, &bytes);
            if (status == MPG123_NEW_FORMAT)
            {
                long rate = 0;
                int encoding = 0;
                mpg123_getformat(decoder.handle, &rate, &channels, &encoding);
                if (lockedRate != 0 && rate != lockedRate)
                    return delivered ? Mp3Delivered : Mp3NothingDelivered;
                continue;
            }
            if (status != MPG123_OK)
                break; // more data needed, or a damaged stretch the decoder resyncs past
            const std::size_t frames = channels > 0 ? bytes / (2 * static_cast<std::size_t>(channels)) : 0;
            long rate = 0;
            int frameChannels = 0;
            int encoding = 0;
            mpg123_getformat(decoder.handle, &rate, &frameChannels, &encoding);
            if (frames == 0 || frames > maxFrameSamples || (channels != 1 && channels != 2)
                || !isStreamRate(static_cast<std::uint32_t>(rate)))
                continue;
            if (lockedRate == 0)
                lockedRate = rate;
            else if (rate != lockedRate)
                return delivered ? Mp3Delivered : Mp3NothingDelivered;
            const auto* samples = reinterpret_cast<const std::int16_t*>(pcm);
            constexpr float scale = 1.0f / 32768.0f;
            for (std::size_t i = 0; i < frames; ++i)
            {
                const float left = samples[i * static_cast<std::size_t>(channels)] * scale;
                interleaved[2 * i] = left;
                interleaved[2 * i + 1] = channels == 2 ? samples[2 * i + 1] * scale : left;
            }
            if (!formatSent)
            {
                if (!writeFormat(pipe, static_cast<std::uint32_t>(rate), 2))
                    return Mp3Delivered;
                formatSent = true;
            }
            if (!writeAudio(pipe, interleaved.data(), static_cast<std::uint32_t>(frames), 2))
                return Mp3Delivered;
            delivered = true;
        }
        if (!delivered && fedBytes > maxBytesBeforeFirstFrame)
            return Mp3NothingDelivered;
    }
    return delivered ? Mp3Delivered : Mp3NothingDelivered;
}

} // namespace lumentide::radiohost
