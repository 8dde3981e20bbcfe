#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>

namespace lumentide::test
{
// A named pipe at the path (what a half-copied album or a prank may hold under a track's name).
bool makeNamedPipe(const juce::File& path);
// A Unix socket's node at the path, as a program that listened there leaves it.
bool makeSocketNode(const juce::File& path);

// Runs read on a thread and says whether it returned within the bound. A reader still blocked on
// the pipe then is woken by opening the pipe for writing, so a failing test ends instead of hanging.
bool returnsWithoutWaitingOnPipe(const juce::File& pipe, const std::function<void()>& read,
                                 std::chrono::milliseconds bound = std::chrono::seconds(5));
} // namespace lumentide::test
