#include "playback/prefetch/TrackPreloadService.h"

namespace lumentide::app
{
TrackPreloadService::TrackPreloadService()
    : juce::Thread("Lumentide track prefetch")
{
}

TrackPreloadService::~TrackPreloadService()
{
    signalThreadShouldExit();
    notify();
    stopThread(-1);
}

void TrackPreloadService::run()
{
    while (!threadShouldExit())
        wait(-1);
}
void TrackPreloadService::enqueue(const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        pending = path;
    }
    notify();
}

void TrackPreloadService::clear()
{
    const std::lock_guard<std::mutex> lock(queueLock);
    pending.clear();
}

juce::String TrackPreloadService::pendingTrack() const
{
    const std::lock_guard<std::mutex> lock(queueLock);
    return pending;
}
} // namespace lumentide::app
