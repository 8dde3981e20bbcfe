#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lumentide::app
{
// What one prefetch pass learnt of a track.
struct PrefetchEntry
{
    juce::String path;
    int64_t cached = 0; // bytes read
    int64_t size = 0;   // file size in bytes
    juce::String format;
    bool hasData = false; // cached > 0
};

// Reads the beginning of the track that plays next, so its bytes have passed through the disk and the
// system's file cache before playback reaches it. Holds one queued track; the bytes of the last
// completed read are kept until the next queue change, and each completed read leaves a small
// manifest in the "cache" folder of the data folder (written only, never read back).
class TrackPreloadService : public juce::Thread
{
public:
    TrackPreloadService();
    ~TrackPreloadService() override;

    void run() override;

    // Message thread: the one track to read ahead next, or none. Both discard the held bytes.
    void enqueue(const juce::String& path);
    void clear();

    // The label of a path's extension: upper-case without the dot ("M4A"), empty without one.
    static juce::String classifyFormat(const juce::String& path);
    // "<16 hex digits of the path's 64-bit FNV-1a>.prefetch" in the manifest folder.
    static juce::File manifestFileFor(const juce::String& path);

    // ---- queries, any thread ----------------------------------------------------------------------
    juce::String pendingTrack() const;
    PrefetchEntry currentEntry() const;
    size_t heldBufferBytes() const;
    // True once the pass for the latest queue change has ended (read, skipped or dropped).
    bool hasSettled() const;

    // ---- test hooks -------------------------------------------------------------------------------
    // Called on the service thread after every chunk with the path and the bytes read so far.
    void setChunkHookForTesting(std::function<void(const juce::String&, int64_t)> hook);
    enum class Allocation
    {
        readBuffer,
        scratchBlock
    };
    // The next allocation of that kind fails, as if the memory were exhausted.
    void failNextAllocationForTesting(Allocation kind);

private:
    void changeQueue(const juce::String& path, PrefetchEntry next);
    void writeManifest(const PrefetchEntry& completed);
    void readPass(uint64_t passGeneration);
    bool allocationRefused(Allocation kind);

    juce::WaitableEvent wakeEvent;
    mutable std::mutex queueLock;
    juce::String queuedPath;
    PrefetchEntry entry;
    std::atomic<uint64_t> generation{0};
    void* buffer = nullptr;
    size_t bufferBytes = 0;

    uint64_t lastPassGeneration = 0;                             // service thread only
    std::atomic<uint64_t> settledGeneration{0};                  // written by the service thread
    std::function<void(const juce::String&, int64_t)> chunkHook; // under queueLock
    std::atomic<unsigned> refusedAllocations{0};
};
} // namespace lumentide::app
