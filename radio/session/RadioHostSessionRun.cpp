/*
 * Runs the decoder host once for one stream URL and turns the records it writes to its pipe into
 * stereo audio for onPcm. runHostOnce launches the host, waits for it to connect, lets readRecords
 * consume the pipe, then ends the host and sorts the outcome into a RunResult. A format record has
 * to come before audio; negotiateFormat then settles the output rate once per format, and
 * converted blocks leave through deliver. The run state and sample buffers are used without a lock
 * on the session thread, while the pipe and process handles are shared through hostLock.
 */
#include "radio/session/RadioHostSession.h"

#include "platform/system/RadioCrashContext.h"
#include "radio/session/RadioPipeReader.h"
#include "radio/session/RadioPipeRecords.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace lumentide::app
{
namespace
{
// 256 KiB, which is about 0.68 s of stereo float samples at 48 kHz (384000 bytes a second).
constexpr int streamPipeBufferBytes = 0x40000;
// A host that closed its end is on its way out: wait this long for its exit status, so a crash
// is told from a plain exit (the pipe closes before the system reports the process ended).
constexpr int closingHostGraceMs = 250;

std::wstring hexResult(uint32_t value)
{
    wchar_t text[16];
    std::swprintf(text, std::size(text), L"0x%08X", value);
    return text;
}
} // namespace

// Moving the handles out under hostLock lets one caller alone act on them; a second call finds
// both empty and does nothing. The run holds its own references, so its pipe and process objects
// stay valid meanwhile.
void RadioHostSession::terminateHost()
{
    std::shared_ptr<platform::ipc::InboundPipe> pipe;
    std::shared_ptr<platform::process::ChildProcess> process;
    {
        std::lock_guard<std::mutex> guard(hostLock);
        pipe = std::move(hostPipe);
        process = std::move(hostProcess);
    }
    // Wakes the run's blocked connect or read; the run closes the pipe once its call returned.
    if (pipe)
        pipe->cancel();
    if (process)
        process->terminate(killedHostExitCode);
}

// Asks onFormat once per format record; later calls return at once until readRecords clears
// run.negotiated. A rate outside 8000 to 384000 from either side gives false and leaves outputRate
// as it was, so an onFormat that returns 0 rejects the stream.
bool RadioHostSession::negotiateFormat()
{
    if (run.negotiated)
        return true;
    if (!radiopipe::isStreamRate(run.sourceRate) || !radiopipe::isStreamChannelCount(run.sourceChannels))
        return false;
    RadioStreamFormat format;
    format.sampleRate = run.sourceRate;
    format.channels = static_cast<uint16_t>(run.sourceChannels);
    format.bitsPerSample = static_cast<uint16_t>(run.bitsPerSample);
    format.codec = codecDisplayName(run.codecValue);
    // Codec number 0 or one above 5 has no name, so the candidate's codec text decides instead.
    if (format.codec.empty())
        format.codec = codecFromCodecText(run.codecText);
    const uint32_t rate = onFormat ? onFormat(format) : outputRate.load();
    if (!radiopipe::isStreamRate(rate))
        return false;
    outputRate = rate;
    run.negotiated = true;
    return true;
}

// onPcm may take fewer frames than offered: of 1000 frames it may accept 600, and the next call
// offers the remaining 400. Accepting 0 means there is no room yet, hence the short sleep before
// asking again.
bool RadioHostSession::deliver(const float* left, const float* right, uint64_t frames)
{
    uint64_t offset = 0;
    while (offset < frames && !stopFlag.load())
    {
        const uint64_t accepted = onPcm(left + offset, right + offset, frames - offset);
        if (accepted > 0)
            offset += std::min(accepted, frames - offset);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return offset >= frames;
}

// Handles records until the stop flag, a failed read or a record that breaks the rules ends the
// loop. What was learnt stays in run, where runHostOnce judges it.
void RadioHostSession::readRecords(platform::ipc::InboundPipe& pipe, bool& writerClosed)
{
    RadioPipeReader reader(pipe);
    const bool isMp3 = containsText(run.codecText, L"mp3");
    while (!stopFlag.load())
    {
        uint8_t bytes[radiopipe::headerBytes];
        if (!reader.readExact(bytes, sizeof bytes))
            break;
        const radiopipe::Header header = radiopipe::decodeHeader(bytes);
        if (header.magic != radiopipe::magic)
            break;

        if (header.type == radiopipe::format)
        {
            run.sourceRate = header.a;
            run.sourceChannels = header.b;
            // A new format voids the old depth and agreement, so the next bit depth or audio
            // record negotiates again.
            run.bitsPerSample = 0;
            run.negotiated = false;
            if (!radiopipe::isStreamRate(header.a) || !radiopipe::isStreamChannelCount(header.b))
                break;
            // The position and last sample kept from the previous format must not be blended into
            // the new one.
            converter.reset();
            const std::wstring rate = std::to_wstring(header.a);
            report(onDecoder,
                   (isMp3 ? L"Sandboxed Lumentide MP3 Core / native " : L"Sandboxed Media Foundation / native ") + rate
                       + L" Hz");
            report(onStatus, L"RADIO / STREAM FORMAT / " + rate + L" HZ");
        }
        else if (header.type == radiopipe::codec)
        {
            run.codecValue = header.a;
            if (const std::wstring name = codecDisplayName(header.a); !name.empty())
                report(onDecoder, L"Sandboxed Native Radio / CODEC=" + name);
        }
        else if (header.type == radiopipe::bitDepth)
        {
            // A depth above 64 is treated as unknown. This record triggers negotiation early when
            // the format is known; without it the first audio record does so.
            run.bitsPerSample = header.a <= 64 ? header.a : 0;
            if (run.sourceRate != 0 && !negotiateFormat())
                break;
        }
        else if (header.type == radiopipe::audio)
        {
            const uint32_t frames = header.a;
            // The frame count is checked before any size is computed from it, which caps a payload
            // at 65536 * 2 * 4 = 524288 bytes. Audio before a valid format ends the run.
            if (frames < 1 || frames > radiopipe::maxAudioFrames || run.sourceRate == 0 || !negotiateFormat())
                break;
            const size_t channels = run.sourceChannels;
            const size_t bytesWanted = static_cast<size_t>(frames) * channels * sizeof(float);
            if (payload.size() < bytesWanted)
                payload.resize(bytesWanted);
            if (!reader.readExact(payload.data(), bytesWanted, &stopFlag))
                break;
            if (splitLeft.size() < frames)
            {
                splitLeft.resize(frames);
                splitRight.resize(frames);
            }
            const uint8_t* source = payload.data();
            for (uint32_t i = 0; i < frames; ++i)
            {
                // The payload is a byte buffer, so samples are copied out rather than read through
                // a float pointer. Mono is duplicated into both sides.
                std::memcpy(&splitLeft[i], source + (i * channels) * sizeof(float), sizeof(float));
                if (channels == 2)
                    std::memcpy(&splitRight[i], source + (i * channels + 1) * sizeof(float), sizeof(float));
                else
                    splitRight[i] = splitLeft[i];
            }
            converter.process(splitLeft.data(), splitRight.data(), frames, run.sourceRate, outputRate.load());
            // A very short block can yield no output yet, for example a single first frame with
            // nothing to interpolate towards; that is no failure.
            if (converter.frames() == 0)
                continue;
            if (!deliver(converter.left(), converter.right(), converter.frames()))
                break;
            // Set only once a whole block was accepted. From here on the end of the stream counts
            // as runStopped, not as a reason for a fallback.
            run.audioDelivered = true;
        }
        else if (header.type == radiopipe::error)
        {
            run.errorResult = header.a;
            run.errorStage = header.b;
            run.errorSeen = true;
            break;
        }
        else
        {
            break; // End, or a type this reader does not know
        }
    }
    writerClosed = reader.writerEnded();
}

int RadioHostSession::runHostOnce(const std::wstring& runUrl, const std::wstring& codecText)
{
    bool ownPathUnknown = false;
    const std::string program = radiohost::hostProgram(ownPathUnknown);
    if (ownPathUnknown)
        return runFailed;
    if (program.empty())
    {
        report(onStatus, L"RADIO / DECODER HOST MISSING");
        report(onDecoder, L"Sandbox host unavailable");
        return runFailed;
    }

    // Each argument reaches the host whole: nothing in a URL or codec text can add an option.
    radiohost::Launch host;
    // The rate is the one last negotiated, or 48000 before any negotiation, since outputRate
    // outlives single runs.
    const std::vector<std::string> arguments{"--url",   radiohost::toUtf8(runUrl),
                                             "--rate",  std::to_string(outputRate.load()),
                                             "--codec", radiohost::toUtf8(codecText)};
    if (!radiohost::launch(program, "LumentideRadio_", streamPipeBufferBytes, arguments, host))
        return runFailed;
    {
        // From here terminateHost, called from another thread, can reach this host and wake the
        // waits below.
        std::lock_guard<std::mutex> guard(hostLock);
        hostPipe = host.pipe;
        hostProcess = host.process;
    }
    // A stop that came before the handles were in their slots found nothing to end.
    if (stopFlag.load())
    {
        terminateHost();
        return runStopped;
    }

    run = RunState{};
    run.codecText = codecText;
    // Ends when the host connects, when its process exits, or when terminateHost cancels the pipe.
    const auto wait = host.pipe->waitForConnection(host.process->id(), host.process->exitWatchHandle(), -1);
    if (wait == platform::ipc::InboundPipe::Wait::watchEnded)
    {
        // The host ended without ever connecting.
        const uint32_t code = host.process->exitCode();
        terminateHost();
        if (stopFlag.load())
            return runStopped;
        report(onStatus, L"RADIO / DECODER HOST ENDED BEFORE CONNECTING");
        report(onDecoder, L"Sandbox exited before PCM / code " + std::to_wstring(code));
        return runFailed;
    }
    if (wait != platform::ipc::InboundPipe::Wait::connected)
    {
        terminateHost();
        return stopFlag.load() ? runStopped : runFailed;
    }

    const std::wstring label =
        containsText(codecText, L"mp3") ? L"Sandboxed Lumentide MP3 Core / MF fallback" : L"Sandboxed Media Foundation";
    report(onDecoder, label);
    report(onStatus, L"RADIO / DECODER CONNECTED");
    platform::setRadioCrashContext(runUrl, L"sandbox IPC PCM receive", label);

    bool writerClosed = false;
    readRecords(*host.pipe, writerClosed);

    if (writerClosed && !stopFlag.load())
        host.process->waitForExit(closingHostGraceMs);
    // Read before terminateHost, which could otherwise replace the host's own status with
    // killedHostExitCode.
    const uint32_t exitCode = host.process->exitCode();
    terminateHost();

    // The order of these checks matters: a stop explains any exit code, delivered audio outweighs
    // a later error or crash, and an error record says more than the exit code.
    if (stopFlag.load())
        return runStopped;
    if (run.audioDelivered)
    {
        report(onStatus, L"RADIO / STREAM ENDED");
        return runStopped;
    }
    if (run.errorSeen && run.errorResult != 0)
    {
        report(onStatus, L"RADIO / DECODER ERROR");
        report(onDecoder, L"Sandbox decoder/open failure: " + radiopipe::errorStageLabel(run.errorStage) + L" / "
                              + hexResult(run.errorResult));
        return runFailed;
    }
    // Windows exception codes have the top two bits set: 0xC0000005, an access violation, matches,
    // while a plain exit code such as 1 does not.
    if (exitCode != platform::process::ChildProcess::stillActive && (exitCode & 0xC0000000u) == 0xC0000000u)
    {
        report(onStatus, L"RADIO / DECODER CRASHED");
        report(onDecoder, L"Sandbox contained decoder exception / code " + std::to_wstring(exitCode));
        return runHostCrashed;
    }
    report(onStatus, L"RADIO / DECODER ENDED BEFORE AUDIO");
    report(onDecoder, L"Sandbox exited before PCM / code " + std::to_wstring(exitCode));
    return runFailed;
}
} // namespace lumentide::app
