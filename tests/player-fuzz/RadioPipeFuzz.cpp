// What the decoder host sends the player, on arbitrary bytes: the host decodes untrusted streams,
// so its pipe is read as hostile. The bytes come through a real pipe (the player's listening
// socket, connected from this process) to the session's record loop or the probe's; or, as a
// station's title connection, to the reader of ICY metadata blocks. Whatever the bytes, the loop
// ends, formats handed on are usable, audio goes out only after a format was agreed, every frame
// handed out is read (so a block shorter than it claims shows), and titles are new, non-empty
// ones.
//
// Input: byte 0, low two bits: 0 (and 3) the session's record loop, 1 the probe's, 2 the title
// blocks. Byte 1 for the record loop: bits 0-2 the rate the playback side answers (0: refused),
// bits 3-5 how many frames it takes per call, bit 6 an MP3 candidate; for the probe: the codec hint
// (bits 0-2); for the titles: the size of the chunks the stream arrives in. Then the pipe's bytes;
// for the titles the "icy-metaint" header's text up to the first LF, then the stream.
#include "platform/ipc/InboundPipe.h"
#include "radio/session/IcyTitleStream.h"
#include "radio/session/RadioHostSession.h"
#include "radio/session/RadioPipeReader.h"
#include "radio/session/RadioStreamProbe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace lumentide::app
{
// The record loop of one host run, on the target's thread.
class RadioHostSessionTestAccess
{
public:
    static void readRecords(RadioHostSession& session, platform::ipc::InboundPipe& pipe, const std::wstring& codecText,
                            RadioHostSession::PcmCallback pcm, RadioHostSession::FormatCallback format)
    {
        session.onPcm = std::move(pcm);
        session.onFormat = std::move(format);
        session.onStatus = [](const std::wstring&) {};
        session.onDecoder = [](const std::wstring&) {};
        session.run = RadioHostSession::RunState{};
        session.run.codecText = codecText;
        bool writerClosed = false;
        session.readRecords(pipe, writerClosed);
    }
};
} // namespace lumentide::app

namespace
{
using namespace lumentide::app;
using lumentide::platform::ipc::InboundPipe;

volatile float sampleSink = 0.0f;
void touch(const float* samples, unsigned long long count)
{
    float sum = 0.0f;
    for (unsigned long long i = 0; i < count; ++i)
        sum += samples[i];
    sampleSink = sum;
}

bool isCodecName(const std::wstring& name)
{
    return name.empty() || name == L"MP3" || name == L"AAC" || name == L"FLAC" || name == L"VORBIS" || name == L"OPUS";
}

// A pipe as the player makes it for a host, this process connected to it and writing the bytes on
// a thread of its own, then closing its end as a host that ends does.
class PipeFromBytes
{
public:
    PipeFromBytes(const std::uint8_t* data, std::size_t size, int bufferBytes)
    {
        if (!pipe.create("fuzz", bufferBytes))
            std::abort();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, pipe.path().c_str(), pipe.path().size() + 1);
        const int writer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (writer < 0 || ::connect(writer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || pipe.waitForConnection(static_cast<int>(::getpid()), -1, 5000) != InboundPipe::Wait::connected)
            std::abort();
        sender = std::thread(
            [writer, data, size]
            {
                // A reader that stopped early closes its end, and the send fails.
                for (std::size_t at = 0; at < size;)
                {
                    const ssize_t sent = ::send(writer, data + at, size - at, MSG_NOSIGNAL);
                    if (sent <= 0)
                        break;
                    at += static_cast<std::size_t>(sent);
                }
                ::close(writer);
            });
    }

    ~PipeFromBytes()
    {
        pipe.close();
        sender.join();
    }

    InboundPipe pipe;

private:
    std::thread sender;
};

void readStreamRecords(std::uint8_t options, const std::uint8_t* data, std::size_t size)
{
    static const unsigned rates[] = {0, 8000, 22050, 44100, 48000, 96000, 192000, 384000};
    static const unsigned long long takes[] = {~0ull, 1, 7, 480, 4096, 65536, 100000, 3};
    const unsigned answer = rates[options & 7];
    const unsigned long long take = takes[(options >> 3) & 7];
    const std::wstring codecText = (options & 0x40) != 0 ? L"mp3" : L"flac";

    bool agreed = false;
    const RadioHostSession::FormatCallback format = [&](const RadioStreamFormat& f)
    {
        if (f.sampleRate < 8000 || f.sampleRate > 384000 || f.channels < 1 || f.channels > 2 || f.bitsPerSample > 64
            || !isCodecName(f.codec))
            std::abort();
        agreed = answer != 0;
        return answer;
    };
    const RadioHostSession::PcmCallback pcm = [&](const float* left, const float* right, unsigned long long frames)
    {
        // A block at most 65536 source frames long, converted up from 8 kHz to 384 kHz at most.
        if (!agreed || left == nullptr || right == nullptr || frames < 1 || frames > 65537ull * 48 + 2)
            std::abort();
        const unsigned long long taken = std::min(frames, take);
        touch(left, taken);
        touch(right, taken);
        return taken;
    };
    RadioHostSession session;
    PipeFromBytes source(data, size, 0x40000);
    RadioHostSessionTestAccess::readRecords(session, source.pipe, codecText, pcm, format);
}

void readProbeAnswer(std::uint8_t options, const std::uint8_t* data, std::size_t size)
{
    static const wchar_t* hints[] = {L"", L"flac", L"audio/aac", L"mp3", L"audio/mpeg", L"ogg", L"FLAC", L"x"};
    PipeFromBytes source(data, size, 0x10000);
    RadioPipeReader reader(source.pipe);
    RadioStreamFormat format;
    readProbeRecords(reader, std::chrono::steady_clock::now() + std::chrono::seconds(30), format);
    const bool usable = settleProbeFormat(hints[options & 7], format);
    const bool lossless = format.codec == L"FLAC";
    if (usable
            != (format.sampleRate >= 8000 && format.sampleRate <= 384000 && format.channels >= 1
                && format.channels <= 2)
        || !isCodecName(format.codec) || (!lossless && format.bitsPerSample != 0))
        std::abort();
}

// A title stream from memory, in chunks of the size the input names.
class TitleBytes : public IcyTitleStream
{
public:
    TitleBytes(const std::uint8_t* bytes, std::size_t length, std::size_t chunk)
        : data(bytes), size(length), chunk(chunk)
    {
    }

    size_t read(void* destination, size_t n) override
    {
        const std::size_t count = std::min({n, chunk, size - at});
        std::memcpy(destination, data + at, count);
        at += count;
        return count;
    }

    size_t readFully(void* destination, size_t n) override
    {
        std::size_t got = 0;
        while (got < n)
        {
            const std::size_t part = read(static_cast<std::uint8_t*>(destination) + got, n - got);
            if (part == 0)
                break;
            got += part;
        }
        return got;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t chunk;
    std::size_t at = 0;
};

void readTitleBlocks(std::uint8_t options, const std::uint8_t* data, std::size_t size)
{
    const auto* lineEnd = std::find(data, data + size, '\n');
    const std::string metaInt(data, lineEnd);
    const std::size_t bodyStart = lineEnd == data + size ? size : static_cast<std::size_t>(lineEnd - data) + 1;
    TitleBytes stream(data + bodyStart, size - bodyStart, 1 + static_cast<std::size_t>(options) * 17);
    const std::atomic<bool> stop{false};
    std::wstring lastTitle = L"Earlier title";
    std::wstring previous = lastTitle;
    std::size_t titles = 0;
    const bool newTitle = stream.readTitles(metaInt, stop, lastTitle,
                                            [&](const std::wstring& title)
                                            {
                                                if (title.empty() || title == previous || title != lastTitle)
                                                    std::abort();
                                                previous = title;
                                                ++titles;
                                            });
    if (newTitle != (titles > 0))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The pipes live in a private runtime folder of this process's own, removed at exit.
    std::signal(SIGPIPE, SIG_IGN);
    static char folder[] = "/tmp/lumentide-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::setenv("XDG_RUNTIME_DIR", folder, 1) != 0)
        std::abort();
    std::atexit(
        []
        {
            ::rmdir(InboundPipe::runtimeFolder().c_str());
            ::rmdir(folder);
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    switch (data[0] & 3)
    {
    case 1:
        readProbeAnswer(data[1], data + 2, size - 2);
        break;
    case 2:
        readTitleBlocks(data[1], data + 2, size - 2);
        break;
    default:
        readStreamRecords(data[1], data + 2, size - 2);
        break;
    }
    return 0;
}
