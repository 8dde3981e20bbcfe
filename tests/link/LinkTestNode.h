/*
 * Starts a LinkNode through a NamespaceThread and collects what its callbacks deliver, so a test
 * can wait for it and inspect it. The callbacks pass through record, which changes the shared
 * Delivered under a mutex and wakes waitFor; snapshot copies it out under the same mutex. State
 * that the callbacks don't report is polled with waitUntil instead.
 */
#pragma once

#include "link/LinkNode.h"
#include "platform/system/Clock.h"
#include "tests/support/NamespaceThread.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumentide::test
{
// A Link node started inside a namespace thread, with what its callbacks delivered.
class LinkTestNode
{
public:
    struct Delivered
    {
        std::vector<distributed::PreparePcm> prepares;
        std::vector<std::pair<uint64_t, std::vector<float>>> blocks;
        std::vector<distributed::PlayAt> playAts;
        std::vector<distributed::RemoteCommand> commands;
        int groupEnded = 0;
        uint64_t groupEndedNs = 0; // when it was told last
        int membershipChanges = 0;
    };

    // A failed start does not throw or fail the test here; it shows in started and startError,
    // which the test has to check.
    LinkTestNode(NamespaceThread& host, std::string name) : where(host)
    {
        distributed::LinkNode::Callbacks callbacks;
        callbacks.onPreparePcm = [this](const distributed::PreparePcm& m)
        { record([&](Delivered& d) { d.prepares.push_back(m); }); };
        callbacks.onPcmBlock = [this](uint64_t position, const float* frames, uint32_t count)
        {
            // Runs before the block is recorded and without the mutex, so a hook that blocks holds
            // this block back while waitFor and snapshot still work.
            if (blockHook)
                blockHook();
            // A frame is two floats, so a count of 480 copies 960 values.
            record([&](Delivered& d)
                   { d.blocks.emplace_back(position, std::vector<float>(frames, frames + 2 * count)); });
        };
        callbacks.onPlayAt = [this](const distributed::PlayAt& m)
        { record([&](Delivered& d) { d.playAts.push_back(m); }); };
        callbacks.onGroupEnded = [this]
        {
            record(
                [](Delivered& d)
                {
                    ++d.groupEnded;
                    d.groupEndedNs = platform::monotonicNanoseconds();
                });
        };
        callbacks.onRemoteCommand = [this](const distributed::RemoteCommand& m)
        { record([&](Delivered& d) { d.commands.push_back(m); }); };
        callbacks.onMembershipChanged = [this] { record([](Delivered& d) { ++d.membershipChanges; }); };
        where.run([&] { started = node.start(std::move(name), std::move(callbacks), startError); });
    }

    // The mutex, condition variable and record are declared after node and so destroyed before it;
    // stopping here comes while the callbacks' targets still exist.
    ~LinkTestNode() { node.stop(); }

    // Runs on the node's namespace thread (calls that open sockets must).
    void inNamespace(const std::function<void()>& job) { where.run(job); }

    // The predicate runs with the mutex held, so it must not call snapshot, which locks it again.
    // Deliveries made before the call count too.
    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds limit = test::loadedMachineLimit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return predicate(delivered); });
    }

    // Polls a condition on the node itself.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = test::loadedMachineLimit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the deadline, so it runs at least once even with a zero
        // limit.
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    Delivered snapshot()
    {
        std::lock_guard lock(mutex);
        return delivered;
    }

    distributed::LinkNode node;
    bool started = false;
    std::string startError;
    std::function<void()> blockHook; // set before blocks arrive

private:
    template <typename Change>
    void record(Change change)
    {
        {
            std::lock_guard lock(mutex);
            change(delivered);
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed.notify_all();
    }

    NamespaceThread& where;
    std::mutex mutex;
    std::condition_variable changed;
    Delivered delivered;
};
} // namespace lumentide::test
