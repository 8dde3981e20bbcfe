/*
 * Runs decoder hosts on a list of candidate streams until the session is stopped or given up.
 * start ends the previous session, builds the list and starts one thread for the chain of runs
 * and, if titles are wanted, one for metadata. stop sets the flag, wakes a pause, ends the host
 * and joins both threads; lifecycleLock keeps start and stop apart. The chain calls the status and
 * ended callbacks on its own thread, so they must not call start or stop, which join that thread.
 */
#include "radio/session/RadioHostSession.h"

#include "platform/system/RadioCrashContext.h"
#include "radio/session/RadioPipeRecords.h"

#include <algorithm>
#include <cwctype>
#include <exception>

namespace lumentide::app
{
namespace
{
// Fail seven runs in a row and the station is given up.
constexpr int maximumRuns = 7;

std::wstring normalisedCodec(const std::wstring& codec)
{
    const auto blank = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
    const auto first = std::find_if_not(codec.begin(), codec.end(), blank);
    const auto last = std::find_if_not(codec.rbegin(), codec.rend(), blank).base();
    return first < last ? toLowerText(std::wstring(first, last)) : std::wstring();
}
} // namespace

RadioHostSession::~RadioHostSession()
{
    stop();
    // A thread still running here would outlive the session it reads for.
    if (sessionThread.joinable() || icyThread.joinable())
        std::terminate();
}

bool RadioHostSession::start(const std::wstring& streamUrl, PcmCallback pcm, TextCallback status,
                             MetadataCallback metadata, const std::vector<std::wstring>& alternateUrls,
                             const std::vector<std::wstring>& alternateCodecs, const std::wstring& codec,
                             TextCallback decoder, FormatCallback format)
{
    std::lock_guard<std::mutex> guard(lifecycleLock);
    // The old threads are joined before the fields they read are overwritten. This precedes the
    // argument check, so a refused start also ends the previous session. stop itself would lock
    // lifecycleLock a second time.
    stopLocked();
    if (streamUrl.empty() || !pcm)
        return false;

    url = streamUrl;
    platform::setRadioCrashContext(url, L"start/session setup", L"not selected");
    primaryCodec = normalisedCodec(codec);
    candidateUrls = {url};
    candidateCodecs = {primaryCodec};
    // Both candidate lists grow together, so one index fits both. Codecs are picked by the
    // alternate's original position: alternates "", B, B with codecs "", "mp3", "aac" add B once,
    // with "mp3".
    for (size_t i = 0; i < alternateUrls.size(); ++i)
    {
        const auto& alternate = alternateUrls[i];
        if (alternate.empty()
            || std::find(candidateUrls.begin(), candidateUrls.end(), alternate) != candidateUrls.end())
            continue;
        candidateUrls.push_back(alternate);
        candidateCodecs.push_back(i < alternateCodecs.size() ? normalisedCodec(alternateCodecs[i]) : std::wstring());
    }

    candidateIndex = 0;
    outputRate = 48000;
    onPcm = std::move(pcm);
    onStatus = std::move(status);
    onMetadata = std::move(metadata);
    onDecoder = std::move(decoder);
    onFormat = std::move(format);
    // Cleared after the old threads are joined and before new ones start; earlier, an old thread
    // could miss its stop.
    stopFlag = false;
    // Running from here, so a caller that looks right after start sees the session as active.
    running = true;
    try
    {
        sessionThread = std::thread([this] { runCandidateChain(); });
    }
    catch (...)
    {
        // No chain thread exists to reset this flag.
        running = false;
        throw;
    }
    if (onMetadata)
    {
        try
        {
            icyThread = std::thread([this] { readIcyMetadata(); });
        }
        catch (...)
        {
            // Titles are optional: the stream plays without them.
        }
    }
    return true;
}

void RadioHostSession::stop()
{
    std::lock_guard<std::mutex> guard(lifecycleLock);
    stopLocked();
}

void RadioHostSession::stopLocked()
{
    {
        // Set under the lock the pause waits with, so the change cannot fall between its check of
        // the flag and its wait, where the wake would be lost.
        std::lock_guard<std::mutex> wake(pauseLock);
        stopFlag = true;
    }
    pauseWake.notify_all();
    terminateHost();
    if (sessionThread.joinable())
        sessionThread.join();
    if (icyThread.joinable())
        icyThread.join();
    running = false;
    // Cleared after the joins, because the chain sets this context for each run.
    platform::setRadioCrashContext({}, {}, {});
}

// start does not replace this callback, so it stays set for later sessions.
void RadioHostSession::setEndedCallback(std::function<void()> ended)
{
    std::lock_guard<std::mutex> guard(lifecycleLock);
    onEnded = std::move(ended);
}

void RadioHostSession::setPauseStepForTesting(std::function<void(std::chrono::milliseconds)> step)
{
    std::lock_guard<std::mutex> guard(lifecycleLock);
    pauseStep = std::move(step);
}

void RadioHostSession::report(const TextCallback& callback, const std::wstring& text) const
{
    if (callback)
        callback(text);
}

void RadioHostSession::pause(int seconds)
{
    constexpr auto step = std::chrono::milliseconds(100);
    // Steps of 100 ms, 80 of them for 8 seconds. The flag is checked before each one, which also
    // ends a pause whose steps are replaced by pauseStep.
    for (int i = 0; i < seconds * 10 && !stopFlag.load(); ++i)
    {
        if (pauseStep)
        {
            pauseStep(step);
            continue;
        }
        std::unique_lock<std::mutex> wait(pauseLock);
        pauseWake.wait_for(wait, step, [this] { return stopFlag.load(); });
    }
}

void RadioHostSession::runCandidateChain()
{
    running = true;
    int failedRuns = 0;
    while (!stopFlag.load())
    {
        const size_t count = candidateUrls.size();
        const size_t c = static_cast<size_t>(candidateIndex % count);
        const std::wstring candidate = candidateUrls[c];
        const std::wstring codec = c < candidateCodecs.size() ? candidateCodecs[c] : primaryCodec;
        platform::setRadioCrashContext(candidate, L"launch radio decoder sandbox", L"Sandboxed Media Foundation");

        // Any result but runStopped counts as a failed run, and the count is not reset within a
        // session.
        const int result = runHostOnce(candidate, codec);
        if (result == runStopped)
            break;
        // Every failed run counts, a crash included, so crashing hosts are not relaunched for ever.
        ++failedRuns;
        if (failedRuns >= maximumRuns)
        {
            report(onStatus, L"RADIO / NO STREAM AFTER " + std::to_wstring(maximumRuns) + L" RUNS");
            break;
        }
        // A crash moves on to the next stream without a pause. With a single candidate the same
        // stream would be run again, so the chain ends.
        if (result == runHostCrashed)
        {
            if (count < 2)
            {
                report(onStatus, L"RADIO / DECODER CRASHED / NO OTHER STREAM");
                break;
            }
            candidateIndex = (c + 1) % count;
            report(onStatus, L"RADIO / DECODER CRASHED / NEXT STREAM");
            continue;
        }
        if (count >= 2)
            candidateIndex = (c + 1) % count;
        // Doubles up to 8: if no run crashes, the six pauses before the seventh run last 1, 2, 4,
        // 8, 8 and 8 seconds.
        const int seconds = std::min(1 << (failedRuns - 1), 8);
        report(onStatus, L"RADIO / RETRY IN " + std::to_wstring(seconds) + L" S");
        pause(seconds);
    }
    // Reset before onEnded, so the callback finds the session inactive. A requested stop does not
    // call it.
    running = false;
    if (!stopFlag.load() && onEnded)
        onEnded();
}
} // namespace lumentide::app
