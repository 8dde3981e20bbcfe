#pragma once

#include <juce_core/juce_core.h>

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace lumentide::test
{
inline std::string firstLineOf(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Watches a thread of this process from one of its own and counts the looks that found it held by
// the share: asleep in the kernel inside a request to gvfs's FUSE bridge, or in a system call on a
// path or file below the bridge's folder. While the server hangs such a wait lasts until
// it resumes, so a look every millisecond cannot miss one however busy the machine, and a thread
// that is only slow, or waits on anything else, is never counted. The first hold seen calls
// `release` (the server resumes), so a test that finds one ends rather than waits with the thread.
class ShareWaitWatch
{
public:
    ShareWaitWatch(pid_t thread, juce::String shareFolder, std::function<void()> release)
        : task("/proc/self/task/" + std::to_string(thread)),
          below(shareFolder.toStdString() + "/"),
          onFirstHold(std::move(release)),
          watcher([this] { run(); })
    {
    }
    ~ShareWaitWatch()
    {
        stop = true;
        watcher.join();
    }

    uint64_t looks() const { return looked.load(); }
    uint64_t held() const { return heldLooks.load(); }
    std::string lastHold() const
    {
        const std::lock_guard lock(holdLock);
        return hold;
    }

private:
    void run()
    {
        // A watcher that runs first whatever else is runnable (where the system allows it).
        sched_param realTime{};
        realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
        while (!stop)
        {
            if (const auto why = heldBy(); !why.empty())
            {
                {
                    const std::lock_guard lock(holdLock);
                    hold = why;
                }
                if (heldLooks++ == 0 && onFirstHold)
                    onFirstHold();
            }
            ++looked;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // What holds the thread on the share, or nothing.
    std::string heldBy() const
    {
        const auto stat = firstLineOf(task + "/stat");
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()
            || (stat[nameEnd + 2] != 'S' && stat[nameEnd + 2] != 'D'))
            return {};
        const auto wchan = firstLineOf(task + "/wchan");
        if (wchan.find("fuse") != std::string::npos || wchan == "request_wait_answer")
            return "a FUSE request (" + wchan + ")";
        // The message loop's own waits, the usual case, are passed over at once; any other may be a
        // wait on the share (for a lock or a page a request of another thread holds).
        for (const char* idle : {"do_sys_poll", "do_poll", "ep_poll", "do_select", "hrtimer_nanosleep", "futex"})
            if (wchan.rfind(idle, 0) == 0)
                return {};
        std::istringstream call(firstLineOf(task + "/syscall"));
        long number = -1;
        unsigned long first = 0, second = 0;
        if (!(call >> number >> std::hex >> first >> second))
            return {};
        for (const auto argument : {first, second})
        {
            if (argument < 65536)
            {
                std::error_code error;
                const auto target =
                    std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(argument), error).string();
                if (!error && target.rfind(below, 0) == 0)
                    return "system call " + std::to_string(number) + " on " + target;
            }
            else if (const auto path = stringAt(argument); path.rfind(below, 0) == 0)
                return "system call " + std::to_string(number) + " on " + path;
        }
        return {};
    }

    // A C string of this process's memory, read so that a stale address fails rather than faults.
    static std::string stringAt(unsigned long address)
    {
        std::ifstream memory("/proc/self/mem", std::ios::binary);
        memory.seekg(static_cast<std::streamoff>(address));
        std::string text;
        std::getline(memory, text, '\0');
        return memory ? text.substr(0, 4096) : std::string();
    }

    const std::string task, below;
    const std::function<void()> onFirstHold;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> looked{0}, heldLooks{0};
    mutable std::mutex holdLock;
    std::string hold;
    std::thread watcher;
};
} // namespace lumentide::test
