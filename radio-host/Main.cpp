// Lumentide Radio Decoder Host: fetches one radio stream, decodes it and writes float PCM into the
// player's pipe (or only reports the format when probing). Single-threaded; prints nothing.
#include "radio-host/DecodePaths.h"
#include "radio-host/ExitCodes.h"
#include "radio-host/HostOptions.h"
#include "radio-host/MediaSourcePath.h"
#include "radio-host/RadioPipe.h"
#include "radio-host/StreamSniffer.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <new>

using namespace lumentide::radiohost;
using lumentide::app::winradio::Codec;

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMENTIDE_HOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMENTIDE_HOST_SANITIZED 1
#endif
#endif

// A backstop behind the bounds each path keeps: whatever a decoder does with a stream, the host
// cannot take more than this of the machine's memory. Sanitizer builds reserve far more address
// space for themselves and are left alone.
void capAddressSpace()
{
#if !defined(LUMENTIDE_HOST_SANITIZED)
    constexpr rlim_t maxAddressSpace = rlim_t{1} << 30;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_cur == RLIM_INFINITY ? maxAddressSpace : std::min(limit.rlim_cur, maxAddressSpace);
    limit.rlim_max = limit.rlim_max == RLIM_INFINITY ? maxAddressSpace : std::min(limit.rlim_max, maxAddressSpace);
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

bool isSniffedStream(const StreamFormatGuess& guess)
{
    return guess.codec != 0 && isStreamRate(guess.sampleRate) && isStreamChannelCount(guess.channels);
}

// A run whose pipe broke is never reported as a success.
int finish(RadioPipe& pipe, int exitCode)
{
    pipe.close();
    return pipe.writeFailed() ? PipeWriteFailed : exitCode;
}

int endStream(RadioPipe& pipe)
{
    writeEnd(pipe);
    pipe.flushAndClose();
    return finish(pipe, Success);
}

int runProbe(RadioPipe& pipe, const HostOptions& options)
{
    StreamFormatGuess guess;
    if (probeStreamFormat(options.url, guess) && isSniffedStream(guess))
    {
        if (!writeCodecAndFormat(pipe, static_cast<Codec>(guess.codec), guess.sampleRate, guess.channels,
                                 guess.bitsPerSample))
            return finish(pipe, PipeWriteFailed);
        return endStream(pipe);
    }
    const int exitCode = runMediaProbePath(pipe, options.url);
    pipe.flushAndClose();
    return finish(pipe, exitCode);
}

int runStream(RadioPipe& pipe, const HostOptions& options)
{
    const auto& hint = options.codecHint;
    const auto hintHas = [&hint](const char* word) { return hint.find(word) != std::string::npos; };

    StreamFormatGuess guess;
    bool tryFlac = hintHas("flac");
    bool tryOgg = hintHas("ogg") || hintHas("vorbis") || hintHas("opus");
    if (probeStreamFormat(options.url, guess) && isSniffedStream(guess))
    {
        tryFlac = guess.codec == static_cast<std::uint32_t>(Codec::Flac);
        tryOgg = guess.codec == static_cast<std::uint32_t>(Codec::Vorbis)
                 || guess.codec == static_cast<std::uint32_t>(Codec::Opus);
    }

    const FormatCallback onFormat = [&pipe](Codec codec, unsigned rate, unsigned channels, unsigned bits)
    { return writeCodecAndFormat(pipe, codec, rate, channels, bits); };
    const PcmCallback onPcm = [&pipe](const float* samples, unsigned frames, unsigned channels)
    {
        if (samples == nullptr || frames < 1 || frames > maxAudioFrames || channels < 1 || channels > 2)
            return false;
        return writeAudio(pipe, samples, frames, channels);
    };

    if (tryFlac && decodeFlacStream(options.url, onFormat, onPcm))
        return endStream(pipe);
    if (pipe.writeFailed())
        return finish(pipe, PipeWriteFailed); // every later path would fail on its first write
    if (tryOgg && decodeOggStream(options.url, onFormat, onPcm))
        return endStream(pipe);
    if (pipe.writeFailed())
        return finish(pipe, PipeWriteFailed);
    if ((hintHas("mp3") || hintHas("mpeg")) && decodeMp3Stream(pipe, options.url) == Mp3Delivered)
        return endStream(pipe);
    if (pipe.writeFailed())
        return finish(pipe, PipeWriteFailed);

    const int exitCode = runMediaStreamPath(pipe, options.url);
    pipe.flushAndClose();
    return finish(pipe, exitCode);
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that went away must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return BadArguments;
    const HostOptions options = parseHostOptions(argc, argv);
    if (!areUsable(options))
        return BadArguments;

    capAddressSpace();

    RadioPipe pipe;
    if (!pipe.connect(options.pipe))
        return PipeUnavailable;
    try
    {
        return options.probe ? runProbe(pipe, options) : runStream(pipe, options);
    }
    catch (const std::bad_alloc&)
    {
        // Out of memory anywhere (the cap above included) fails the stream like a source that
        // cannot be read, never as a crash. What the paths held is released by now.
        writeErrorRecord(pipe, RadioHostErrorStage::OpenSource, hresult::outOfMemory);
        pipe.flushAndClose();
        return finish(pipe, SourceReaderFailed);
    }
}
