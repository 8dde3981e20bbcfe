/*
 * Keeps each started thread in a list with a flag it sets on finishing, so that a later start can
 * join it, while stopAll raises the shared stop flag and joins the rest.
 */
#include "platform/system/StoppableThreads.h"

#include <utility>

namespace lumentide::platform
{
void StoppableThreads::start(std::function<void(const std::atomic<bool>& stop)> work)
{
    for (auto worker = workers.begin(); worker != workers.end();)
        if (worker->ended.load())
        {
            worker->thread.join();
            worker = workers.erase(worker);
        }
        else
            ++worker;
    // The node comes first because the thread writes to its ended flag.
    auto& worker = workers.emplace_back();
    try
    {
        worker.thread = std::thread(
            [&stop = stopping, &ended = worker.ended, work = std::move(work)]
            {
                work(stop);
                ended = true;
            });
    }
    catch (...)
    {
        // A node without a thread would make the join in stopAll throw.
        workers.pop_back();
        throw;
    }
}

void StoppableThreads::stopAll()
{
    stopping = true;
    for (auto& worker : workers)
        worker.thread.join();
    workers.clear();
}
} // namespace lumentide::platform
