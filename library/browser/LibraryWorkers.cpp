#include "library/browser/LibraryWorkers.h"

#include <vector>

namespace lumentide::ui
{
namespace
{
// Keeps late workers alive until they end. Finished ones are deleted whenever another is handed
// over or counted; at program exit the ones still running are left to the system rather than
// waited for without end.
class LateWorkers
{
public:
    ~LateWorkers()
    {
        const juce::ScopedLock lock(guard);
        for (auto& worker : workers)
            if (worker->isThreadRunning())
                worker.release();
    }

    void keep(std::unique_ptr<juce::Thread> worker)
    {
        const juce::ScopedLock lock(guard);
        deleteFinished();
        workers.push_back(std::move(worker));
    }

    int running()
    {
        const juce::ScopedLock lock(guard);
        deleteFinished();
        return static_cast<int>(workers.size());
    }

private:
    void deleteFinished()
    {
        for (auto it = workers.begin(); it != workers.end();)
            it = (*it)->isThreadRunning() ? std::next(it) : workers.erase(it);
    }

    juce::CriticalSection guard;
    std::vector<std::unique_ptr<juce::Thread>> workers;
};

LateWorkers& lateWorkers()
{
    static LateWorkers keeper;
    return keeper;
}
} // namespace

bool LibraryWorker::writeUnlessStopped(const std::function<void()>& write) const
{
    const juce::ScopedLock held(writing);
    if (threadShouldExit())
        return false;
    write();
    return true;
}

void LibraryWorker::stopWrites()
{
    const juce::ScopedLock held(writing);
    signalThreadShouldExit();
}

bool writeUnlessStopped(const juce::Thread& thread, const std::function<void()>& write)
{
    if (const auto* worker = dynamic_cast<const LibraryWorker*>(&thread))
        return worker->writeUnlessStopped(write);
    if (thread.threadShouldExit())
        return false;
    write();
    return true;
}

bool stopLibraryWorker(std::unique_ptr<juce::Thread>& worker, int limitMs)
{
    if (worker == nullptr)
        return true;
    if (auto* writer = dynamic_cast<LibraryWorker*>(worker.get()))
        writer->stopWrites();
    else
        worker->signalThreadShouldExit();
    worker->notify(); // ends a pause in Thread::wait at once
    const bool ended = worker->waitForThreadToExit(limitMs);
    if (ended)
        worker.reset();
    else
        lateWorkers().keep(std::move(worker));
    return ended;
}

int lateLibraryWorkerCount() { return lateWorkers().running(); }
} // namespace lumentide::ui
