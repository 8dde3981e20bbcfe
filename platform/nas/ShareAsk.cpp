/*
 * Measures how long a thread's work has waited on a share, so that a waiter can give it up.
 * runUnwaited sets a thread-local ShareAsk through ScopedShareAsk; ShareCall, ShareQuiet and
 * noteShareAnswer find it there and update its atomics, which watchShareSilence checks from a
 * timer. Dropping the ask signals the other way: readInPieces looks for it before each piece.
 */
#include "platform/nas/ShareAsk.h"

#include "platform/system/ThreadName.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace lumentide::platform
{
namespace
{
// Not owning: ScopedShareAsk holds the shared pointer behind it. Null on a thread that works for
// no ask.
thread_local ShareAsk* threadAsk = nullptr;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A read on a share is asked in pieces no larger than this: one answer of a share on a slow link.
constexpr size_t readPiece = 64 * 1024;
} // namespace

int64_t ShareAsk::silenceMs() const
{
    // The time is stored before a wait is counted: a wait seen counted has its start time.
    if (calls.load() == 0 || quiet.load() != 0)
        return 0;
    // An answer may be noted between the two time readings, which would make the difference
    // negative.
    return std::max<int64_t>(0, nowMs() - heardAtMs.load());
}

void ShareAsk::enterCall()
{
    // Only the outermost call starts the clock. If it begins at 1000 and a nested one at 2500, the
    // silence at 4000 is 3000, not 1500.
    if (calls.load() == 0)
        heardAtMs = nowMs();
    ++calls;
}

void ShareAsk::leaveCall()
{
    heardAtMs = nowMs();
    --calls;
}

void ShareAsk::answered() { heardAtMs = nowMs(); }

void ShareAsk::enterQuiet() { ++quiet; }

void ShareAsk::leaveQuiet()
{
    // The time is renewed before the count falls; otherwise a reader could take the whole quiet
    // stretch for silence.
    heardAtMs = nowMs();
    --quiet;
}

ScopedShareAsk::ScopedShareAsk(std::shared_ptr<ShareAsk> ask) : own(std::move(ask)), previous(threadAsk)
{
    threadAsk = own.get();
}

// Putting the previous ask back lets scopes nest; it happens before own is released.
ScopedShareAsk::~ScopedShareAsk() { threadAsk = previous; }

ShareCall::ShareCall() : ask(threadAsk)
{
    if (ask != nullptr)
        ask->enterCall();
}

ShareCall::~ShareCall()
{
    if (ask != nullptr)
        ask->leaveCall();
}

ShareQuiet::ShareQuiet() : ask(threadAsk)
{
    if (ask != nullptr)
        ask->enterQuiet();
}

ShareQuiet::~ShareQuiet()
{
    if (ask != nullptr)
        ask->leaveQuiet();
}

void noteShareAnswer()
{
    if (threadAsk != nullptr)
        threadAsk->answered();
}

bool shareWorkDropped() { return threadAsk != nullptr && threadAsk->dropped(); }

size_t readInPieces(std::FILE* file, void* into, size_t count, bool& failed)
{
    failed = false;
    auto* bytes = static_cast<char*>(into);
    size_t done = 0;
    while (done < count)
    {
        if (shareWorkDropped())
        {
            failed = true;
            break;
        }
        if (shareReadPieceHookForTesting)
            shareReadPieceHookForTesting();
        // A count of 150000 is read as 65536, 65536 and 18928 bytes.
        const size_t want = std::min(readPiece, count - done);
        size_t got = 0;
        {
            const ShareCall call;
            got = std::fread(bytes + done, 1, want, file);
        }
        done += got;
        // fread comes back short at the end of the file or on an error, and ferror tells which.
        if (got < want)
        {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    return done;
}

bool runUnwaited(const char* name, std::function<void()> work) { return runUnwaited(name, nullptr, std::move(work)); }

bool runUnwaited(const char* name, std::shared_ptr<ShareAsk> ask, std::function<void()> work)
{
    try
    {
        std::thread(
            [name, ask = std::move(ask), work = std::move(work)]() mutable
            {
                showCurrentThreadName(name);
                const ScopedShareAsk asking(std::move(ask));
                work();
            })
            .detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

void watchShareSilence(std::shared_ptr<ShareAsk> ask, std::function<void()> silent)
{
    // With a limit of 3000 and 1200 of silence the next check comes after 1800 ms; with no silence
    // it comes after the full 3000.
    const int64_t left = shareAnswerLimitMs.load() - ask->silenceMs();
    juce::Timer::callAfterDelay(static_cast<int>(std::clamp<int64_t>(left, 1, shareAnswerLimitMs.load())),
                                [ask, silent = std::move(silent)]() mutable
                                {
                                    if (ask->dropped())
                                        return;
                                    if (!ask->silent())
                                    {
                                        // The share has answered since, or nothing waits on it, so
                                        // a new check is set. This repeats until the ask is
                                        // dropped or falls silent, so a waiter that has its result
                                        // must drop the ask.
                                        watchShareSilence(std::move(ask), std::move(silent));
                                        return;
                                    }
                                    silent();
                                });
}
} // namespace lumentide::platform
