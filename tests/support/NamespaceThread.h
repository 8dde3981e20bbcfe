#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace lumentide::test
{
// A thread living in a network namespace of its own: sockets opened by the jobs it runs, and
// the threads those jobs start, belong to that namespace.
class NamespaceThread
{
public:
    NamespaceThread();
    ~NamespaceThread();
    NamespaceThread(const NamespaceThread&) = delete;
    NamespaceThread& operator=(const NamespaceThread&) = delete;

    bool ok() const { return isolated; }
    pid_t threadId() const { return tid; }
    // Runs the job on the thread and waits for it.
    void run(const std::function<void()>& job);
    // Runs a shell command inside the namespace; true when it exits 0.
    bool shell(const std::string& command);
    // Starts a program inside the namespace, as spawn does; its process id, or -1. The caller waits
    // for it.
    pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);

private:
    void loop();

    std::mutex mutex;
    std::condition_variable wake;
    std::queue<std::function<void()>> jobs;
    bool quit = false;
    bool isolated = false;
    pid_t tid = 0;
    std::thread thread;
};
} // namespace lumentide::test
