#pragma once

#include "tests/support/WaitUntil.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace lumentide::test
{
// Runs the framework's message loop on the calling (message) thread for a while.
void runMessageLoop(int milliseconds);

// Runs the message loop until the condition holds or the time is up; returns the condition.
bool runMessageLoopUntil(const std::function<bool()>& condition,
                         int timeoutMilliseconds = static_cast<int>(loadedMachineLimit.count()));

// Runs the message loop until every message posted before the call has been handled.
bool handlePostedMessages();

// Counts the change messages a broadcaster delivers (message thread).
class ChangeCounter final : public juce::ChangeListener
{
public:
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace lumentide::test
