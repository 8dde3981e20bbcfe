// Lumentide Radio Decoder Host: fetches one radio stream, decodes it and writes float PCM into the
// player's pipe (or only reports the format when probing). Single-threaded; prints nothing.
#include "radio-host/DecodePaths.h"
#include "radio-host/ExitCodes.h"
#include "radio-host/HostOptions.h"
#include "radio-host/RadioPipe.h"
#include "radio-host/StreamSniffer.h"

#include <csignal>

using namespace lumentide::radiohost;
using lumentide::app::winradio::Codec;

namespace {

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
    if (probeStreamFormat(options.url, guess) && isSniffedStream(guess)) {
        if (!writeCodecAndFormat(pipe, static_cast<Codec>(guess.codec), guess.sampleRate, guess.channels, guess.bitsPerSample))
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
    if (probeStreamFormat(options.url, guess) && isSniffedStream(guess)) {
        tryFlac = guess.codec == static_cast<std::uint32_t>(Codec::Flac);
        tryOgg = guess.codec == static_cast<std::uint32_t>(Codec::Vorbis) || guess.codec == static_cast<std::uint32_t>(Codec::Opus);
    }

    const FormatCallback onFormat = [&pipe](Codec codec, unsigned rate, unsigned channels, unsigned bits) {
        return writeCodecAndFormat(pipe, codec, rate, channels, bits);
    };
    const PcmCallback onPcm = [&pipe](const float* samples, unsigned frames, unsigned channels) {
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

    RadioPipe pipe;
    if (!pipe.connect(options.pipe))
        return PipeUnavailable;
    return options.probe ? runProbe(pipe, options) : runStream(pipe, options);
}
