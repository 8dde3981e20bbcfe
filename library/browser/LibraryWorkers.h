#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Stopping the library's worker threads without ever killing one: JUCE's stopThread cancels a
// thread that outlives its limit, which can take the whole player down. Workers check their exit
// flag, work on their own copies and post results through a weak reference, so one that is late may
// simply be left to finish; its result is dropped.
namespace lumentide::ui
{
// Asks the worker to exit and waits at most `limitMs` for it. The owner's pointer is empty
// afterwards: a finished worker is deleted, a late one is handed to a keeper that deletes it once
// it has finished on its own. Returns whether the worker had ended within the limit.
bool stopLibraryWorker(std::unique_ptr<juce::Thread>& worker, int limitMs);

// Late workers still running (tests read it).
int lateLibraryWorkerCount();
} // namespace lumentide::ui
