/*
 * Runs playlist file changes in order, either directly in make or on one worker thread that starts
 * with the first queued change. make and the outcomes run on the message thread, which keeps the
 * count in `unfinished`; `waiting` and `stopping` are shared between the threads under `guard`.
 */
#include "library/lists/PlaylistChanges.h"

#include "platform/files/FileStatus.h"
#include "platform/system/ThreadName.h"

#include <juce_events/juce_events.h>

namespace lumentide::ui
{
std::function<void()> PlaylistChanges::gateForTesting;

std::shared_ptr<PlaylistChanges> PlaylistChanges::shared()
{
    static std::weak_ptr<PlaylistChanges> current;
    auto queue = current.lock();
    if (queue == nullptr)
    {
        queue = std::make_shared<PlaylistChanges>();
        current = queue;
    }
    return queue;
}

PlaylistChanges::~PlaylistChanges()
{
    {
        const std::lock_guard lock(guard);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

bool PlaylistChanges::changedAtOnce(const juce::File& playlist)
{
    platform::PathStatus status;
    return !platform::pathStatus(playlist.getFullPathName(), status)
           || status.size <= static_cast<uint64_t>(atOnceBytes);
}

void PlaylistChanges::make(Change change, bool atOnce)
{
    // A small change queues too while an earlier one has its outcome pending, even if that file
    // work is done; otherwise its outcome would overtake the earlier one.
    if (atOnce && unfinished == 0)
    {
        if (const auto outcome = change())
            outcome();
        return;
    }
    ++unfinished;
    {
        const std::lock_guard lock(guard);
        waiting.push_back({std::move(change), gateForTesting});
    }
    if (!thread.joinable())
        thread = std::thread([this, self = weak_from_this()] { run(self); });
    wake.notify_one();
}

void PlaylistChanges::run(const std::weak_ptr<PlaylistChanges>& self)
{
    platform::showCurrentThreadName("Lumentide Playlists");
    for (;;)
    {
        Waiting next;
        {
            std::unique_lock lock(guard);
            // Stopping does not end the loop by itself: with two changes left, both still run, and
            // the next pass finds the queue empty and returns.
            wake.wait(lock, [this] { return stopping || !waiting.empty(); });
            if (waiting.empty())
                return;
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        if (next.gate)
            next.gate();
        // The change runs right here on the worker, as the capture is built; only its outcome
        // travels to the message thread.
        juce::MessageManager::callAsync(
            [self, outcome = next.change()]
            {
                const auto queue = self.lock();
                if (queue == nullptr)
                    return;
                // Counted down first, so an outcome that asks for a further change can have it
                // made at once when nothing else is pending.
                --queue->unfinished;
                if (outcome)
                    outcome();
            });
    }
}
} // namespace lumentide::ui
