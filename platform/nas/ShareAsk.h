#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

// The one bound of every share read a user's action waits on: the share's silence. A share that
// stops answering (a NAS that hangs or drops off the network) holds the thread that asks it in the
// kernel, where nothing can end that thread until the share's client gives up, a minute or more
// later; a share that answers slowly goes on answering. So work that asks a share runs on a thread
// nothing waits for, and is watched for how long it has waited on the share since the share last
// answered: past shareAnswerLimitMs the work is given up (its caller fails as it fails for any other
// reason, and tells it), and whatever the work brings back later is not taken.
namespace lumentide::platform
{
// How long a share may leave a call unanswered before it counts as not answering (tests lengthen it
// where a slow answer on a loaded machine is not what they check, or shorten it).
inline std::atomic<int> shareAnswerLimitMs{3000};
// What the user is told of work that a share left unanswered for that long.
inline constexpr const char* shareNotAnsweringText = "The network or NAS is not answering.";

// What one piece of work that asks a share shares with whoever waits for it.
class ShareAsk
{
public:
    // Any thread: the work is let go (a newer request took its place, its waiter gave up or took its
    // result). Its reads stop at their next piece; its calls already waiting end when the share
    // answers, and nothing is taken from them.
    void drop() { isDropped = true; }
    bool dropped() const { return isDropped.load(); }
    // Any thread: how long the work has waited on the share since the share last answered; 0 while
    // it waits on nothing (between calls, or while it works on what it read).
    int64_t silenceMs() const;
    bool silent() const { return silenceMs() >= shareAnswerLimitMs.load(); }

    // The working thread's side (through ShareCall, ShareQuiet and noteShareAnswer).
    void enterCall();
    void leaveCall();
    void answered();
    void enterQuiet();
    void leaveQuiet();

private:
    std::atomic<int> calls{0}, quiet{0};
    std::atomic<int64_t> heardAtMs{0};
    std::atomic<bool> isDropped{false};
};

// While it lives, the calling thread works for `ask`: its share calls count on it.
class ScopedShareAsk
{
public:
    explicit ScopedShareAsk(std::shared_ptr<ShareAsk> ask);
    ~ScopedShareAsk();
    ScopedShareAsk(const ScopedShareAsk&) = delete;
    ScopedShareAsk& operator=(const ScopedShareAsk&) = delete;

private:
    std::shared_ptr<ShareAsk> own;
    ShareAsk* previous;
};

// A stretch that may wait on a share: an open, a read, a stat, a listing, or a whole piece of share
// work. On a thread that works for an ask the wait counts on it, and its end as the share's answer;
// elsewhere it does nothing. Calls nest.
class ShareCall
{
public:
    ShareCall();
    ~ShareCall();
    ShareCall(const ShareCall&) = delete;
    ShareCall& operator=(const ShareCall&) = delete;

private:
    ShareAsk* ask;
};

// A stretch of work inside a share call that does not wait on the share (decoding what was read):
// it counts as no silence, and the share counts as answered when it ends.
class ShareQuiet
{
public:
    ShareQuiet();
    ~ShareQuiet();
    ShareQuiet(const ShareQuiet&) = delete;
    ShareQuiet& operator=(const ShareQuiet&) = delete;

private:
    ShareAsk* ask;
};

// The share answered the calling thread's work (bytes came in, a listing gave entries).
void noteShareAnswer();
// The calling thread's work was let go: it stops.
bool shareWorkDropped();

// Reads up to `count` bytes from the file into `into` in pieces, each a share call that the share's
// answer ends: a slow share that goes on sending is never taken as silent. Fewer at the file's end;
// `failed` set, with fewer, on a read error or when the thread's work was let go.
size_t readInPieces(std::FILE* file, void* into, size_t count, bool& failed);
// Called on the reading thread before each piece is read (tests stand in for a slow share); set it
// only while nothing reads.
inline std::function<void()> shareReadPieceHookForTesting;

// Runs the work on a thread of its own, named as given, that nothing ever waits for: one held by a
// share ends by itself once the share answers, or with the process. The work must hold what it uses.
// False, with the work not run, when no thread can be made.
bool runUnwaited(const char* name, std::function<void()> work);
// The same, the thread working for `ask` (its share calls count on it).
bool runUnwaited(const char* name, std::shared_ptr<ShareAsk> ask, std::function<void()> work);

// Message thread: `silent` runs once the ask has waited on the share for shareAnswerLimitMs since the
// share last answered, unless the ask was dropped first (which its waiter does once it has the work's
// result). The function must check that what it touches is still there.
void watchShareSilence(std::shared_ptr<ShareAsk> ask, std::function<void()> silent);
} // namespace lumentide::platform
