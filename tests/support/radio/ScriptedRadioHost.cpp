// A stand-in for the decoder host whose behaviour is written in its URL, after the '?', as steps
// separated by ';':
//   log=PATH        append this process's id and arguments to PATH (before connecting)
//   noconnect       never connect to the pipe
//   format=R,C  codec=N  bits=N  end  error=HR,STAGE  raw=TYPE,A,B  badmagic
//   audio=N         one Audio record of the next N frames of the scripted signal
//   blocks=N,K      K such records
//   stream=N        such records until a write fails
//   sleep=MS  stall  segv  exit=CODE  close
// The script then exits 0.
#include "radio-host/PipeProtocol.h"
#include "radio-host/RadioPipe.h"
#include "tests/support/radio/ScriptedSignal.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumentide::radiohost;

namespace
{
// Splitting never yields an empty vector: the text after the last separator is pushed even when it
// is empty. "a;;b" gives "a", "" and "b", and "" gives one empty string, which as a step matches
// no name and does nothing.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// A missing value reads as 0, and so does text that is not a number. Base 0 lets scripts write
// hex, so "0x10" is 16, but a leading zero means octal, so "010" is 8.
uint32_t number(const std::vector<std::string>& values, size_t index)
{
    return index < values.size() ? static_cast<uint32_t>(std::strtoul(values[index].c_str(), nullptr, 0)) : 0;
}

// The frame counter outlives each write, so consecutive records continue one unbroken signal:
// audio=480 twice sends frames 0 to 479, then 480 to 959.
struct Signal
{
    uint64_t frame = 0;
    uint32_t channels = 2;
    std::vector<float> samples;

    bool write(RadioPipe& pipe, uint32_t frames)
    {
        samples.resize(static_cast<size_t>(frames) * channels);
        // The counter advances before the write is attempted, so frames of a failed write are not
        // sent again.
        for (uint32_t i = 0; i < frames; ++i, ++frame)
        {
            samples[i * channels] = lumentide::test::scriptedLeft(frame);
            if (channels == 2)
                samples[i * channels + 1] = lumentide::test::scriptedRight(frame);
        }
        return writeAudio(pipe, samples.data(), frames, channels);
    }
};
} // namespace

int main(int argc, char** argv)
{
    // Without this, writing after the reader has gone would kill the process by signal; ignored,
    // the write returns an error instead, which the stream step needs in order to end.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pipeName, url;
    // The bound guarantees that a flag has a value after it, so a flag in last place is ignored.
    // If a flag is repeated, the last one wins.
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::string(argv[i]) == "--pipe")
            pipeName = argv[i + 1];
        if (std::string(argv[i]) == "--url")
            url = argv[i + 1];
    }
    const size_t query = url.find('?');
    const std::vector<std::string> steps =
        query == std::string::npos ? std::vector<std::string>{} : split(url.substr(query + 1), ';');

    // This first pass runs before the connection, so noconnect and log work wherever they stand in
    // the script, and the log is written even if connecting then fails.
    bool connect = true;
    for (const auto& step : steps)
    {
        if (step == "noconnect")
            connect = false;
        if (step.rfind("log=", 0) == 0)
        {
            // Append mode keeps the records of earlier runs; the "--" line marks where each one
            // ends.
            if (FILE* log = std::fopen(step.substr(4).c_str(), "a"))
            {
                std::fprintf(log, "pid=%d\n", static_cast<int>(::getpid()));
                for (int i = 0; i < argc; ++i)
                    std::fprintf(log, "%s\n", argv[i]);
                std::fprintf(log, "--\n");
                std::fclose(log);
            }
        }
    }

    RadioPipe pipe;
    if (connect && !pipe.connect(pipeName))
        return 3;
    Signal signal;
    // Steps run in script order. Those handled in the first pass match no branch here and fall
    // through.
    for (const auto& step : steps)
    {
        const size_t equals = step.find('=');
        const std::string name = step.substr(0, equals);
        const std::vector<std::string> values =
            equals == std::string::npos ? std::vector<std::string>{} : split(step.substr(equals + 1), ',');
        if (name == "format")
        {
            // Later audio steps interleave by this count, so format has to come before them unless
            // the default of 2 is wanted.
            signal.channels = number(values, 1);
            writeFormat(pipe, number(values, 0), number(values, 1));
        }
        else if (name == "codec")
            writeHeader(pipe, RadioPipeMessageType::Codec, number(values, 0), 0);
        else if (name == "bits")
            writeHeader(pipe, RadioPipeMessageType::BitDepth, number(values, 0), 0);
        else if (name == "end")
            writeEnd(pipe);
        else if (name == "error")
            writeHeader(pipe, RadioPipeMessageType::Error, number(values, 0), number(values, 1));
        else if (name == "raw")
            writeHeader(pipe, static_cast<RadioPipeMessageType>(number(values, 0)), number(values, 1),
                        number(values, 2));
        else if (name == "badmagic")
        {
            const uint8_t junk[16] = {'L', 'T', 'R', 'P'};
            writeAll(pipe, junk, sizeof junk);
        }
        else if (name == "audio")
            signal.write(pipe, number(values, 0));
        else if (name == "blocks")
        {
            // Write results are ignored, so all K records are attempted; without K the count is 0
            // and nothing is sent.
            for (uint32_t i = 0; i < number(values, 1); ++i)
                signal.write(pipe, number(values, 0));
        }
        else if (name == "stream")
        {
            while (signal.write(pipe, number(values, 0)))
            {
            }
        }
        else if (name == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(number(values, 0)));
        else if (name == "stall")
            for (;;)
                ::pause();
        else if (name == "segv")
            std::raise(SIGSEGV);
        else if (name == "exit")
            return static_cast<int>(number(values, 0));
        else if (name == "close")
            pipe.flushAndClose();
    }
    // Reached when the steps run out; an exit step returns earlier and skips this flush.
    pipe.flushAndClose();
    return 0;
}
