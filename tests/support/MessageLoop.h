#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace lumentide::test
{
// Runs the framework's message loop on the calling (message) thread for a while.
void runMessageLoop(int milliseconds);

// Runs the message loop until the condition holds or the time is up; returns the condition.
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 5000);
} // namespace lumentide::test
