#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace lumentide
{
// A string replaced by one atomic pointer exchange, so a reader on any thread gets a whole value.
class AtomicString
{
public:
    AtomicString() : AtomicString(juce::String()) {}
    explicit AtomicString(const juce::String& initial) : value(std::make_shared<const juce::String>(initial)) {}

    juce::String get() const { return *value.load(std::memory_order_acquire); }
    void set(const juce::String& text)
    {
        value.store(std::make_shared<const juce::String>(text), std::memory_order_release);
    }
    AtomicString& operator=(const juce::String& text)
    {
        set(text);
        return *this;
    }

private:
    std::atomic<std::shared_ptr<const juce::String>> value;
};
} // namespace lumentide
