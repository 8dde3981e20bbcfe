/*
 * Probes one stream by running the decoder host on its URL and collecting the records that host
 * sends through a pipe. probeRadioStream launches the host, waits for it to connect, lets
 * readProbeRecords fill out, ends the host and leaves the verdict to settleProbeFormat. How the
 * reading ended only decides whether the host is terminated; the result depends on the values left
 * in out. Pipe, process and deadline belong to one call.
 */
#include "radio/session/RadioStreamProbe.h"

#include "radio/session/RadioHostLauncher.h"
#include "radio/session/RadioPipeRecords.h"

namespace lumentide::app
{
namespace
{
constexpr int probePipeBufferBytes = 0x10000;

// The first match wins and letter case does not count: "audio/mpeg" gives MP3, and a hint with
// none of these words gives an empty codec.
std::wstring codecFromHint(const std::wstring& hint)
{
    const std::wstring lower = toLowerText(hint);
    if (containsText(lower, L"flac"))
        return L"FLAC";
    if (containsText(lower, L"aac"))
        return L"AAC";
    if (containsText(lower, L"mp3") || containsText(lower, L"mpeg"))
        return L"MP3";
    return {};
}

bool keepsBitDepth(const std::wstring& codec)
{
    // codecFromHint yields only FLAC of these four; the others match only a codec already in out.
    return codec == L"FLAC" || codec == L"ALAC" || codec == L"PCM" || codec == L"WAV";
}
} // namespace

bool readPipeHeaderUntil(RadioPipeReader& pipe, RadioPipeReader::Deadline deadline, uint8_t* destination)
{
    // Once the deadline has passed, the pipe is not touched, even if a record is waiting in it.
    if (std::chrono::steady_clock::now() >= deadline)
        return false;
    return pipe.readExact(destination, radiopipe::headerBytes, nullptr, deadline);
}

void closeProbeHost(platform::ipc::InboundPipe& pipe, platform::process::ChildProcess& process, bool terminate)
{
    pipe.cancel();
    pipe.close();
    // Without terminate the 50 ms wait is skipped; with it the two waits add up to at most 300 ms.
    if (terminate && !process.waitForExit(50))
        process.terminate(0);
    process.waitForExit(250);
}

bool probeRadioStream(const std::wstring& url, const std::wstring& codecHint, RadioStreamFormat& out, int timeoutMs)
{
    // Clearing out first keeps a reused struct from passing off an earlier stream's rate as this
    // one's after an early return.
    out = RadioStreamFormat{};
    if (url.empty() || timeoutMs < 1)
        return false;
    bool ownPathUnknown = false;
    const std::string program = radiohost::hostProgram(ownPathUnknown);
    if (program.empty())
        return false;

    radiohost::Launch host;
    const std::vector<std::string> arguments{"--url", radiohost::toUtf8(url), "--probe", "--codec",
                                             radiohost::toUtf8(codecHint)};
    if (!radiohost::launch(program, "LumentideRadioProbe_", probePipeBufferBytes, arguments, host))
        return false;

    const auto wait = host.pipe->waitForConnection(host.process->id(), host.process->exitWatchHandle(), timeoutMs);
    if (wait != platform::ipc::InboundPipe::Wait::connected)
    {
        // A host that never connected may still be running, so it is ended here before the launch
        // record goes out of scope.
        closeProbeHost(*host.pipe, *host.process, true);
        return false;
    }

    // The connection wait does not count against the answer's budget.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    RadioPipeReader reader(*host.pipe);
    const bool hostEnded = readProbeRecords(reader, deadline, out);
    closeProbeHost(*host.pipe, *host.process, !hostEnded);
    // hostEnded is not the answer: a usable format followed by a timeout still gives true, while
    // End without one does not.
    return settleProbeFormat(codecHint, out);
}

bool readProbeRecords(RadioPipeReader& pipe, RadioPipeReader::Deadline deadline, RadioStreamFormat& out)
{
    // The values travel in the header's own fields a and b, so no payload is read. A repeated
    // record overwrites the earlier value, and other record types are passed over.
    while (std::chrono::steady_clock::now() < deadline)
    {
        uint8_t bytes[radiopipe::headerBytes];
        if (!readPipeHeaderUntil(pipe, deadline, bytes))
            return false;
        const radiopipe::Header header = radiopipe::decodeHeader(bytes);
        // Whatever earlier records put into out stays there for settleProbeFormat.
        if (header.magic != radiopipe::magic || header.type == radiopipe::error)
            return false;
        if (header.type == radiopipe::end)
            return true;
        if (header.type == radiopipe::format)
        {
            out.sampleRate = header.a;
            out.channels = static_cast<uint16_t>(header.b);
        }
        else if (header.type == radiopipe::codec)
        {
            out.codec = codecDisplayName(header.a);
        }
        else if (header.type == radiopipe::bitDepth)
        {
            out.bitsPerSample = static_cast<uint16_t>(header.a);
        }
    }
    return false;
}

bool settleProbeFormat(const std::wstring& codecHint, RadioStreamFormat& out)
{
    // The codec has to be settled before the bit depth is judged: with no codec record, a depth of
    // 24 survives the hint "flac" but becomes 0 with "mp3".
    if (out.codec.empty())
        out.codec = codecFromHint(codecHint);
    if (!keepsBitDepth(out.codec))
        out.bitsPerSample = 0;
    return radiopipe::isStreamRate(out.sampleRate) && radiopipe::isStreamChannelCount(out.channels);
}
} // namespace lumentide::app
