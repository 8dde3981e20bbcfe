#pragma once

#include <juce_core/juce_core.h>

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
};
} // namespace lumentide::app
