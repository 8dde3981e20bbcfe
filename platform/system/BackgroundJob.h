#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace lumentide::platform
{
// One job at a time on a thread of its own, whose result is handed over once: `done` runs on the
// job's thread as soon as the result can be taken (the owner posts to its own thread from there), and
// the owner takes it then, or waits for it. What the job was given goes before its result can be
// taken, so that once the owner has the result nothing it shared with the job is still held there.
// Started and taken on the owner's thread only. The destructor waits for a job still running: jobs
// here read or write a file of the player's own.
template <typename Result>
class BackgroundJob
{
public:
    BackgroundJob() = default;
    ~BackgroundJob()
    {
        if (thread.joinable())
            thread.join();
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Only once the last job's result was taken: it has finished then, or is about to.
    void start(std::function<Result()> work, std::function<void()> done)
    {
        if (thread.joinable())
            thread.join();
        result.reset();
        started = true;
        thread = std::thread(
            [this, work = std::move(work), done = std::move(done)]() mutable
            {
                auto answer = work();
                work = nullptr;
                {
                    const std::lock_guard lock(guard);
                    result = std::move(answer);
                }
                if (done)
                    done();
            });
    }

    // A job was started and its result not yet taken.
    bool pending() const { return started; }

    // The result, once; with `wait` after waiting for the thread to end (also one whose result was
    // taken), else none until the job has finished.
    std::optional<Result> take(bool wait)
    {
        if (wait && thread.joinable())
            thread.join();
        if (!started)
            return std::nullopt;
        const std::lock_guard lock(guard);
        if (!result)
            return std::nullopt;
        started = false;
        return std::exchange(result, std::nullopt);
    }

private:
    std::thread thread;
    std::mutex guard; // the result, written by the job's thread
    std::optional<Result> result;
    bool started = false; // owner's thread
};
} // namespace lumentide::platform
