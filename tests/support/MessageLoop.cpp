/*
 * Drives the JUCE message loop from a test in short slices, so that posted messages are handled
 * while the test waits for a condition.
 */
#include "tests/support/MessageLoop.h"

#include <atomic>
#include <memory>

namespace lumentide::test
{
void runMessageLoop(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMilliseconds);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        runMessageLoop(5);
    }
    return true;
}

bool handlePostedMessages()
{
    // The queue is handled in order: the marker comes after everything posted before it.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    // The lambda shares ownership of the flag, so a marker handled after a timeout still writes to
    // live memory.
    juce::MessageManager::callAsync([handled] { *handled = true; });
    return runMessageLoopUntil([&] { return handled->load(); });
}
} // namespace lumentide::test
