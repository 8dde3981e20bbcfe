#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Stopping the library's worker threads without ever killing one: JUCE's stopThread cancels a
// thread that outlives its limit, which can take the whole player down. Workers check their exit
// flag, work on their own copies and post results through a weak reference, so one that is late may
// simply be left to finish; its result is dropped.
namespace lumentide::ui
{
// A worker that writes the player's own files for what it was asked: once it is asked to exit
// (stopLibraryWorker), no such write of it begins, and one under way has ended, so that what it was
// stopped for (a source removed, another opened) finds nothing written after it.
class LibraryWorker : public juce::Thread
{
public:
    using juce::Thread::Thread;
    // Runs the write unless the worker was asked to exit; false when it did not run.
    bool writeUnlessStopped(const std::function<void()>& write) const;
    // Asks the worker to exit, once no write of it is under way.
    void stopWrites();

private:
    mutable juce::CriticalSection writing;
};

// The same for the thread running, when it is a LibraryWorker; any other thread only checks its
// exit flag first.
bool writeUnlessStopped(const juce::Thread& thread, const std::function<void()>& write);

// Asks the worker to exit and waits at most `limitMs` for it. The owner's pointer is empty
// afterwards: a finished worker is deleted, a late one is handed to a keeper that deletes it once
// it has finished on its own. Returns whether the worker had ended within the limit.
bool stopLibraryWorker(std::unique_ptr<juce::Thread>& worker, int limitMs);

// Late workers still running (tests read it).
int lateLibraryWorkerCount();
} // namespace lumentide::ui
