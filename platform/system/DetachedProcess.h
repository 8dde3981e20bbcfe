#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::platform
{
// Starts the program (looked up on PATH when the first argument has no separator) with exactly
// these arguments, no shell involved, and reaps it in the background. False when it could not start.
bool startDetachedProcess(const juce::StringArray& arguments);
} // namespace lumentide::platform
