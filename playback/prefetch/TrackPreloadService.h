#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace lumentide::app
{
// The prefetch thread for upcoming tracks. This build starts the thread, which waits for work;
// reading ahead is not part of it yet.
class TrackPreloadService : public juce::Thread
{
public:
    TrackPreloadService();
    ~TrackPreloadService() override;

    void run() override;

    // Message thread: the one track to read ahead next, or none.
    void enqueue(const juce::String& path);
    void clear();
    juce::String pendingTrack() const;

private:
    mutable std::mutex queueLock;
    juce::String pending;
};
} // namespace lumentide::app
