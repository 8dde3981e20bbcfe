#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <thread>

namespace lumentide::platform
{
// Threads their owner starts and never waits for while it lives, which end with it all the same: the
// destructor raises the flag their work watches (a transfer takes it as its cancel flag) and joins
// them. A thread left running would go on using what the process's exit destroys under it. Started
// and stopped on the owner's thread.
class StoppableThreads
{
public:
    StoppableThreads() = default;
    ~StoppableThreads() { stopAll(); }
    StoppableThreads(const StoppableThreads&) = delete;
    StoppableThreads& operator=(const StoppableThreads&) = delete;

    // Runs work on a thread of its own with the stop flag; std::system_error when no thread can be
    // made. The threads that have ended are joined here.
    void start(std::function<void(const std::atomic<bool>& stop)> work);
    // Raises the stop flag for good and waits for every thread.
    void stopAll();

private:
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> ended{false};
    };
    std::atomic<bool> stopping{false};
    std::list<Worker> workers; // a node stays in place while its thread runs
};
} // namespace lumentide::platform
