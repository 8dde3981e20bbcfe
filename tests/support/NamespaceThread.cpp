/*
 * Runs jobs one at a time on a thread that has asked for a network namespace of its own. Callers
 * queue a job under the mutex, wake the thread and block until the job is done; shell and spawn
 * use the same queue, so that thread starts their children.
 */
#include "tests/support/NamespaceThread.h"

#include "platform/system/ThreadId.h"
#include "tests/support/Spawn.h"

#include <future>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace lumentide::test
{
NamespaceThread::NamespaceThread()
{
    std::promise<void> started;
    thread = std::thread(
        [this, &started]
        {
            isolated = ::unshare(CLONE_NEWNET) == 0;
            tid = static_cast<pid_t>(platform::currentThreadId());
            // Comes after isolated and tid are written, so both can be read once the constructor
            // returns.
            started.set_value();
            loop();
        });
    started.get_future().wait();
}

NamespaceThread::~NamespaceThread()
{
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    wake.notify_all();
    thread.join();
}

void NamespaceThread::loop()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return quit || !jobs.empty(); });
            // quit alone does not end the loop: jobs still queued are run first.
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop();
        }
        job();
    }
}

void NamespaceThread::run(const std::function<void()>& job)
{
    std::promise<void> done;
    {
        std::lock_guard lock(mutex);
        // Capturing by reference works because run does not return before done is set. A job must
        // not call run itself, as it would wait for its own thread.
        jobs.push(
            [&]
            {
                job();
                done.set_value();
            });
    }
    wake.notify_all();
    done.get_future().wait();
}

bool NamespaceThread::shell(const std::string& command)
{
    bool succeeded = false;
    run([&] { succeeded = std::system(command.c_str()) == 0; });
    return succeeded;
}

pid_t NamespaceThread::spawn(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& environment)
{
    // A child starts in the network namespace of the thread that starts it.
    pid_t pid = -1;
    run([&] { pid = test::spawn(argv, environment); });
    return pid;
}
} // namespace lumentide::test
