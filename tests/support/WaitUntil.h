#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumentide::test
{
// Long enough for a machine whose cores other work keeps busy; a wait ends as soon as its state shows.
constexpr std::chrono::milliseconds loadedMachineLimit{60000};

// Polls the condition (off the message thread) until it holds or the limit passes; returns it.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = loadedMachineLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace lumentide::test
