#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::test
{
// What the program writes to the framework's log while the object lives.
struct CaughtLog : juce::Logger
{
    CaughtLog() { juce::Logger::setCurrentLogger(this); }
    ~CaughtLog() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override { lines.add(message); }
    juce::StringArray lines;
};
} // namespace lumentide::test
