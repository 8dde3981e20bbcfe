/*
 * Reads the start of the queued track on a service thread and holds the bytes until the queue
 * changes. A change swaps path, entry and buffer under queueLock, raises generation and wakes
 * run(), which makes at most one pass per generation. readPass compares generation between chunks,
 * so a newer change cuts an older read short, and it publishes its result under the same lock.
 */
#include "playback/prefetch/TrackPreloadService.h"

#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/system/MemoryAdvice.h"
#include "platform/system/ThreadName.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace lumentide::app
{
namespace
{
constexpr int64_t megabyte = 1048576;
constexpr int64_t chunkBytes = megabyte;
// Passed to stopThread, which ends the thread by force once the time is over.
constexpr int stopLimitMs = 2500;

struct FreeDeleter
{
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

// These are upper limits; readPass lowers them to the file's size.
int64_t readTarget(bool network, bool dsd)
{
    if (dsd)
        return (network ? 2 : 8) * megabyte;
    return (network ? 4 : 256) * megabyte;
}

// Pauses keep a network read below about 250 MB/s and a local DSD read below about 1 GB/s.
int pauseBetweenChunksMs(bool network, bool dsd) { return network ? 4 : (dsd ? 1 : 0); }
} // namespace

// The thread is not started here. A track queued before the start is still read, as wakeEvent
// stays signalled until run() waits on it.
TrackPreloadService::TrackPreloadService() : juce::Thread("Lumentide track prefetch") {}

TrackPreloadService::~TrackPreloadService()
{
    // The exit flag goes up before the wake-up, so the woken thread finds it and leaves. The
    // buffer is freed only after stopThread, since a pass could still be storing into it.
    signalThreadShouldExit();
    ++generation;
    wakeEvent.signal();
    stopThread(stopLimitMs);
    std::free(buffer);
}

void TrackPreloadService::enqueue(const juce::String& path)
{
    changeQueue(path, {path, 0, 0, classifyFormat(path), false});
}

void TrackPreloadService::clear() { changeQueue({}, {}); }

// The held bytes are freed here, on the caller's thread, before it returns.
void TrackPreloadService::changeQueue(const juce::String& path, PrefetchEntry next)
{
    // Taken out under the lock but freed after it, so queries do not wait for a large block to be
    // released.
    void* held = nullptr;
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        queuedPath = path;
        std::swap(entry, next);
        std::swap(held, buffer);
        bufferBytes = 0;
    }
    std::free(held);
    // Raised after the path has changed. The other way round, a pass could pair the new generation
    // with the old path, and the wake-up for the new track would be skipped as already handled.
    ++generation;
    wakeEvent.signal();
}

juce::String TrackPreloadService::pendingTrack() const
{
    const std::lock_guard<std::mutex> lock(queueLock);
    return queuedPath;
}

PrefetchEntry TrackPreloadService::currentEntry() const
{
    const std::lock_guard<std::mutex> lock(queueLock);
    return entry;
}

size_t TrackPreloadService::heldBufferBytes() const
{
    const std::lock_guard<std::mutex> lock(queueLock);
    return buffer != nullptr ? bufferBytes : 0;
}

// Both counters start at 0, so this is also true before the first queue change.
bool TrackPreloadService::hasSettled() const { return settledGeneration.load() == generation.load(); }

void TrackPreloadService::setChunkHookForTesting(std::function<void(const juce::String&, int64_t)> hook)
{
    const std::lock_guard<std::mutex> lock(queueLock);
    chunkHook = std::move(hook);
}

void TrackPreloadService::failNextAllocationForTesting(Allocation kind)
{
    refusedAllocations.fetch_or(1u << static_cast<unsigned>(kind));
}

bool TrackPreloadService::allocationRefused(Allocation kind)
{
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    // fetch_and clears the bit and returns the old value in one step, so a requested failure is
    // used up once.
    return (refusedAllocations.fetch_and(~bit) & bit) != 0;
}

void TrackPreloadService::run()
{
    platform::showCurrentThreadName(getThreadName().toStdString());
    while (!threadShouldExit())
    {
        // Every queue change and the destructor signal it: with nothing pending the thread sleeps.
        wakeEvent.wait(-1);
        if (threadShouldExit())
            break;
        const uint64_t current = generation.load();
        // Several quick changes can be covered by one pass; a signal left over from them finds its
        // generation already handled.
        if (current == lastPassGeneration)
            continue;
        // Noted before reading, so a pass that fails is not repeated until the queue changes
        // again.
        lastPassGeneration = current;
        // Memory that cannot be had ends the pass only; the thread goes on serving the queue.
        try
        {
            readPass(current);
        }
        catch (const std::bad_alloc&)
        {
        }
        // Dropped and failed passes settle too. If generation has moved on meanwhile, hasSettled()
        // stays false until the next pass ends.
        settledGeneration.store(current);
    }
}

void TrackPreloadService::readPass(uint64_t passGeneration)
{
    juce::String path;
    std::function<void(const juce::String&, int64_t)> hook;
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        path = queuedPath;
        hook = chunkHook;
    }
    // Only regular files are read: a folder has nothing to read, and opening a pipe or a device
    // could block this thread past its stop limit.
    platform::PathStatus status;
    if (path.isEmpty() || !platform::pathStatus(path, status) || !status.isRegularFile)
        return;

    const bool network = platform::paths::isNetworkPath(path);
    const auto extension = platform::paths::lowerExtension(path);
    const bool dsd = extension == ".dsf" || extension == ".dff";
    const int64_t target = std::min<int64_t>(readTarget(network, dsd), static_cast<int64_t>(status.size));

    Block kept;
    // An empty file gets no buffer and skips the loop, yet still ends with an entry and a
    // manifest, with hasData false.
    if (target > 0)
    {
        if (allocationRefused(Allocation::readBuffer))
            return;
        kept.reset(static_cast<char*>(std::malloc(static_cast<size_t>(target))));
        if (kept == nullptr)
            return;
        platform::preferLargePages(kept.get(), static_cast<size_t>(target));
    }
    juce::FileInputStream in{juce::File(path)};
    if (in.failedToOpen())
        return;
    if (allocationRefused(Allocation::scratchBlock))
        return;
    // aligned_alloc expects a size that is a multiple of the alignment; 1048576 is one of 32.
    const Block scratch(static_cast<char*>(std::aligned_alloc(32, static_cast<size_t>(chunkBytes))));
    if (scratch == nullptr)
        return;

    const int pauseMs = pauseBetweenChunksMs(network, dsd);
    int64_t done = 0;
    while (done < target && !threadShouldExit() && generation.load() == passGeneration)
    {
        // At most one chunk, so the value fits an int: a target of 2.5 MB is read as 1, 1 and 0.5
        // MB.
        const int chunk = static_cast<int>(std::min(target - done, chunkBytes));
        const int got = in.read(kept.get() + done, chunk);
        if (got <= 0)
            break;
        int64_t counted = got;
        if (got < chunk)
        {
            // Counted but not kept, as a short read leaves the rest of the chunk's place unused.
            const int rest = in.read(scratch.get(), chunk - got);
            if (rest > 0)
                counted += rest;
        }
        done += counted;
        if (hook)
            hook(path, done);
        if (pauseMs > 0 && done < target)
            juce::Thread::sleep(pauseMs);
    }
    // An overtaken pass publishes nothing, and kept frees its bytes on return.
    if (threadShouldExit() || generation.load() != passGeneration)
        return;

    platform::PathStatus after;
    // Asked again because the file may have changed during the read; 0 if its status cannot be
    // had.
    const int64_t size = platform::pathStatus(path, after) ? static_cast<int64_t>(after.size) : 0;
    const PrefetchEntry completed{path, done, size, classifyFormat(path), done > 0};
    Block previous;
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        // The queue can change between the generation check above and taking the lock, so the path
        // is compared once more.
        if (queuedPath != path)
            return;
        // A buffer can already be here when the same path was queued again. previous is declared
        // outside the lock, so the old block is freed after the lock is released.
        previous.reset(static_cast<char*>(buffer));
        buffer = kept.release();
        bufferBytes = static_cast<size_t>(target);
        entry = completed;
    }
    // Written without the lock, so slow file access does not hold up queue changes or queries.
    writeManifest(completed);
}
} // namespace lumentide::app
