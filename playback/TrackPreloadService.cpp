/*
 * Runs a thread that sleeps until told to exit; the destructor wakes it and waits without a time
 * limit.
 */
#include "playback/TrackPreloadService.h"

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
} // namespace lumentide::app
