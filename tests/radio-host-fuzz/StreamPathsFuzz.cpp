// A station's bytes read by the host end to end, through a stand-in for its HTTP connection
// (StandInStation.h): the stream reader with its metadata filter, the sniffer's probe, the FLAC path
// with its cache, the Ogg path (Vorbis and Opus) and the MP3 path. Whatever the bytes, a path
// announces one usable format before any audio, hands out only whole blocks within the pipe's
// limits (every sample is read, so a short buffer shows), reports delivery exactly when a block was
// taken, and the MP3 path's records are well formed; the FLAC cache hands out exactly the stream's
// bytes at the offset asked for.
//
// Input: byte 0, low three bits: what reads the station (0 the probe, 1 the FLAC path, 2 the Ogg
// path, 3 the MP3 path, 4 a script of reads and seeks on the FLAC cache; 5 to 7 as 0 to 2); bit 3:
// Ogg page checksums mended; bits 4-5: metadata (0 none; 1 blocks inserted after every interval;
// 2 an interval announced while the body goes out as it stands, so the bytes frame their own
// blocks; 3 as 1, behind Shoutcast's "ICY 200 OK" head); bits 6-7: the PCM sink refuses after 1, 4
// or 64 blocks (0: never). Byte 1: the sizes of the chunks the body arrives in (0: whole). Byte 2:
// the metadata interval and block lengths. For the cache script, then a count n and n records of
// an operation byte and a signed little-endian 32-bit value. The rest is the stream.
#include "radio-host/DecodePaths.h"
#include "radio-host/FlacStreamCache.h"
#include "radio-host/PipeProtocol.h"
#include "radio-host/RadioPipe.h"
#include "radio-host/StreamSniffer.h"
#include "tests/radio-host-fuzz/OggChecksums.h"
#include "tests/radio-host-fuzz/StandInStation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace lumentide::radiohost;
using lumentide::app::winradio::Codec;

const std::string stationUrl = "http://station.invalid/stream";

volatile float sampleSink = 0.0f;
void touch(const float* samples, std::size_t count)
{
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        sum += samples[i];
    sampleSink = sum;
}

// The stream as a server interleaves it: after every interval audio bytes a length byte L and
// 16 x L bytes holding a title.
std::vector<std::uint8_t> withMetadata(const std::vector<std::uint8_t>& audio, std::size_t interval, std::uint8_t seed)
{
    std::vector<std::uint8_t> body;
    for (std::size_t at = 0, block = 0; at < audio.size(); at += interval, ++block)
    {
        const std::size_t take = std::min(interval, audio.size() - at);
        body.insert(body.end(), audio.begin() + static_cast<std::ptrdiff_t>(at),
                    audio.begin() + static_cast<std::ptrdiff_t>(at + take));
        if (take < interval)
            break;
        const auto length = static_cast<std::uint8_t>((seed + block * 7) % 5);
        std::string title = "StreamTitle='Artist - Title " + std::to_string(block) + "';";
        title.resize(16u * length, '\0');
        body.push_back(length);
        body.insert(body.end(), title.begin(), title.end());
    }
    return body;
}

// The player's end of the MP3 path's pipe: a listening socket in a private runtime folder of this
// process, as the player makes it, and a thread that reads every record and checks it. The target
// ends each run with an End record and waits until the thread has read it.
class RecordChecker
{
public:
    RecordChecker()
    {
        std::signal(SIGPIPE, SIG_IGN);
        char folder[] = "/tmp/lumentide-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr || ::setenv("XDG_RUNTIME_DIR", folder, 1) != 0)
            std::abort();
        const std::string runtime = RadioPipe::runtimeFolder();
        const std::string path = runtime + "/mp3";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::mkdir(runtime.c_str(), 0700) != 0 || listener < 0
            || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0 || !pipe.connect("mp3"))
            std::abort();
        reader = ::accept(listener, nullptr, nullptr);
        if (reader < 0)
            std::abort();
        // Nothing is left behind: the connection lives on without its name and folder.
        ::close(listener);
        ::unlink(path.c_str());
        ::rmdir(runtime.c_str());
        ::rmdir(folder);
        std::thread([this] { readRecords(); }).detach();
    }

    RadioPipe pipe;

    // The number of Audio records of the run, once its End has been read.
    std::size_t finishRun()
    {
        if (!writeEnd(pipe))
            std::abort();
        std::unique_lock<std::mutex> lock(mutex);
        ++runsWritten;
        changed.wait(lock, [this] { return runsRead == runsWritten; });
        return lastRunAudio;
    }

private:
    bool readExact(void* destination, std::size_t n)
    {
        auto* out = static_cast<std::uint8_t*>(destination);
        while (n > 0)
        {
            const ssize_t got = ::recv(reader, out, n, 0);
            if (got <= 0)
                return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    static std::uint32_t u32(const std::uint8_t* bytes)
    {
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }

    // The MP3 path's records: Format(rate, 2) once, then Audio records of two channels and at most
    // one MP3 frame, their samples within full scale.
    void readRecords()
    {
        bool formatSeen = false;
        std::size_t audio = 0;
        std::vector<float> samples;
        for (;;)
        {
            std::uint8_t header[radioPipeHeaderBytes];
            if (!readExact(header, sizeof header))
                return; // the process is ending
            const std::uint32_t a = u32(header + 8), b = u32(header + 12);
            if (u32(header) != radioPipeMagic)
                std::abort();
            switch (static_cast<RadioPipeMessageType>(u32(header + 4)))
            {
            case RadioPipeMessageType::Format:
                if (formatSeen || !isStreamRate(a) || b != 2)
                    std::abort();
                formatSeen = true;
                break;
            case RadioPipeMessageType::Audio:
                if (!formatSeen || a < 1 || a > 2304 || b != 2)
                    std::abort();
                samples.resize(static_cast<std::size_t>(a) * 2);
                if (!readExact(samples.data(), samples.size() * sizeof(float)))
                    return;
                for (const float s : samples)
                    if (!(s >= -1.0f && s <= 1.0f))
                        std::abort();
                ++audio;
                break;
            case RadioPipeMessageType::End:
            {
                std::lock_guard<std::mutex> lock(mutex);
                lastRunAudio = audio;
                ++runsRead;
                formatSeen = false;
                audio = 0;
                changed.notify_all();
                break;
            }
            default:
                std::abort();
            }
        }
    }

    int reader = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t runsWritten = 0;
    std::size_t runsRead = 0;
    std::size_t lastRunAudio = 0;
};

// What a FLAC or Ogg path reports through the host's callbacks.
struct PathSink
{
    std::size_t refuseAfter = 0; // 0: never
    bool announced = false;
    Codec codec = Codec::None;
    unsigned channels = 0;
    std::size_t accepted = 0;
    std::size_t blocks = 0;

    FormatCallback format()
    {
        return [this](Codec c, unsigned rate, unsigned channelCount, unsigned bits)
        {
            // One announcement per path run, of a format the pipe carries.
            const bool flac = c == Codec::Flac && bits >= 1 && bits <= 32;
            const bool ogg = (c == Codec::Vorbis || c == Codec::Opus) && bits == 0;
            if (announced || !(flac || ogg) || !isStreamRate(rate) || !isStreamChannelCount(channelCount)
                || (c == Codec::Opus && rate != 48000))
                std::abort();
            announced = true;
            codec = c;
            channels = channelCount;
            return true;
        };
    }

    PcmCallback pcm()
    {
        return [this](const float* samples, unsigned frames, unsigned channelCount)
        {
            if (!announced || samples == nullptr || frames < 1 || frames > maxAudioFrames || channelCount != channels)
                std::abort();
            touch(samples, static_cast<std::size_t>(frames) * channelCount);
            ++blocks;
            const bool take = refuseAfter == 0 || blocks <= refuseAfter;
            accepted += take ? 1 : 0;
            return take;
        };
    }
};

void checkProbe()
{
    StreamFormatGuess guess;
    const bool found = probeStreamFormat(stationUrl, guess);
    const auto codec = static_cast<Codec>(guess.codec);
    if (!found)
    {
        if (guess.codec != 0 || guess.sampleRate != 0 || guess.channels != 0 || guess.bitsPerSample != 0)
            std::abort();
        return;
    }
    const bool bitsFit =
        codec == Codec::Flac ? guess.bitsPerSample >= 1 && guess.bitsPerSample <= 32 : guess.bitsPerSample == 0;
    if (!(codec == Codec::Flac || codec == Codec::Vorbis || codec == Codec::Opus) || !isStreamRate(guess.sampleRate)
        || !isStreamChannelCount(guess.channels) || !bitsFit)
        std::abort();
}

// Reads and seeks on the FLAC cache; with the stream's audio bytes known (audio not null), every
// byte read must be the stream's byte at that offset, and a seek must succeed exactly when its
// target lies within what the stream holds and not before the cache's start.
void runCacheScript(const std::uint8_t* script, std::size_t records, const std::vector<std::uint8_t>* audio)
{
    FlacStreamCache cache;
    if (!cache.open(stationUrl))
        return;
    std::vector<std::uint8_t> buffer;
    std::int64_t cursor = 0;
    for (std::size_t r = 0; r < records; ++r, script += 5)
    {
        std::int32_t value = 0;
        std::memcpy(&value, script + 1, sizeof value);
        switch (script[0] % 4)
        {
        case 0:
        {
            const std::size_t n = static_cast<std::uint32_t>(value) % 70000;
            buffer.assign(n, 0);
            const std::size_t got = cache.read(buffer.data(), n);
            if (got > n)
                std::abort();
            if (audio != nullptr)
            {
                const bool more = static_cast<std::uint64_t>(cursor) < audio->size()
                                  && static_cast<std::uint64_t>(cursor) >= cache.baseOffset();
                if ((got > 0) != (n > 0 && more)
                    || (got > 0 && std::memcmp(buffer.data(), audio->data() + cursor, got) != 0))
                    std::abort();
            }
            cursor += static_cast<std::int64_t>(got);
            break;
        }
        case 1:
        case 2:
        {
            const bool fromStart = script[0] % 4 == 1;
            const std::int64_t target = (fromStart ? 0 : cursor) + value;
            const bool moved =
                cache.seek(value, fromStart ? FlacStreamCache::Origin::Start : FlacStreamCache::Origin::Current);
            if (audio != nullptr
                && moved
                       != (target >= 0 && static_cast<std::uint64_t>(target) >= cache.baseOffset()
                           && static_cast<std::uint64_t>(target) <= audio->size()))
                std::abort();
            if (moved)
                cursor = target;
            break;
        }
        default:
            cache.detectContainer();
            break;
        }
        if (cache.tell() != static_cast<std::uint64_t>(cursor))
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    static auto& checker = *new RecordChecker; // never destroyed: its thread reads until exit
    const int reader = (data[0] & 7) % 5;
    const int metadata = (data[0] >> 4) & 3;
    const std::size_t refuseAfter[] = {0, 1, 4, 64};
    const std::size_t interval = 1 + static_cast<std::size_t>(data[2]) * 64;

    std::size_t at = 3;
    const std::uint8_t* script = nullptr;
    std::size_t records = 0;
    if (reader == 4)
    {
        if (size < 4)
            return 0;
        records = std::min<std::size_t>(data[3], (size - 4) / 5);
        script = data + 4;
        at = 4 + 5 * records;
    }
    std::vector<std::uint8_t> audio(data + at, data + size);
    if ((data[0] & 8) != 0)
        fuzz::setOggPageChecksums(audio);

    standin::Station station;
    if (metadata == 3)
        station.head = "ICY 200 OK\r\nicy-metaint: " + std::to_string(interval) + "\r\n\r\n";
    else if (metadata != 0)
        station.head = "HTTP/1.1 200 OK\r\nicy-metaint: " + std::to_string(interval) + "\r\n\r\n";
    station.body = metadata == 1 || metadata == 3 ? withMetadata(audio, interval, data[2]) : audio;
    if (data[1] != 0)
        station.chunks = {static_cast<std::size_t>(data[1]) * 64 + 1, static_cast<std::size_t>(data[1] % 16) + 1, 4096};
    standin::setStation(std::move(station));

    PathSink sink;
    sink.refuseAfter = refuseAfter[data[0] >> 6];
    switch (reader)
    {
    case 0:
        checkProbe();
        break;
    case 1:
    {
        bool delivered = false;
        try
        {
            delivered = decodeFlacStream(stationUrl, sink.format(), sink.pcm());
        }
        catch (const std::bad_alloc&)
        {
            // What the host's main ends the run with, as out of memory. libFLAC reports a failed
            // allocation also where it resizes a metadata table to no entries (realloc to 0 bytes
            // frees and returns null), which damaged metadata asks for.
            break;
        }
        if (delivered != (sink.accepted > 0) || sink.codec == Codec::Opus || sink.codec == Codec::Vorbis)
            std::abort();
        break;
    }
    case 2:
        if (decodeOggStream(stationUrl, sink.format(), sink.pcm()) != (sink.accepted > 0) || sink.codec == Codec::Flac)
            std::abort();
        break;
    case 3:
    {
        const int result = decodeMp3Stream(checker.pipe, stationUrl);
        if ((result == Mp3Delivered) != (checker.finishRun() > 0))
            std::abort();
        break;
    }
    default:
        runCacheScript(script, records, metadata == 2 ? nullptr : &audio);
        break;
    }
    return 0;
}
