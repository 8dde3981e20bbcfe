#pragma once

#include "playback/model/ListeningHistoryFile.h"

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace lumentide::ui
{
// Reads and writes the listening history's file on threads of their own, one read and one save at a
// time, so that neither holds the message thread however large the file is. A job hands its result
// over once: `done` runs on the job's thread as soon as the result can be taken (the owner posts to
// the message thread from there), and the owner takes it then, or waits for it. Message thread.
class ListeningHistoryWorker
{
public:
    // Waits for a job still running: the file is the player's own, read or written whole in seconds.
    ~ListeningHistoryWorker() = default;

    // `gate`, when set, runs on the reading thread before anything is read (tests hold the read there).
    void startRead(juce::File file, juce::int64 maxBytes, std::function<void()> done, std::function<void()> gate = {});
    // A read was started and its result not yet taken.
    bool reading() const { return read.pending(); }
    // The read's result, once; with `wait` after waiting for the thread to end (also one whose result
    // was taken), else none until it has finished.
    std::optional<ListeningHistoryRead> takeRead(bool wait) { return read.take(wait); }

    void startSave(juce::File file, std::vector<ListeningHistoryEntry> entries, juce::int64 maxBytes,
                   std::function<void()> done);
    bool saving() const { return save.pending(); }
    std::optional<ListeningHistorySave> takeSave(bool wait) { return save.take(wait); }

private:
    template <typename Result>
    class Job
    {
    public:
        ~Job()
        {
            if (thread.joinable())
                thread.join();
        }

        void start(std::function<Result()> work, std::function<void()> done)
        {
            if (thread.joinable())
                thread.join(); // the last one's result was taken: it has finished or is about to
            result.reset();
            started = true;
            thread = std::thread(
                [this, work = std::move(work), done = std::move(done)]
                {
                    auto answer = work();
                    {
                        const std::lock_guard lock(guard);
                        result = std::move(answer);
                    }
                    if (done)
                        done();
                });
        }

        bool pending() const { return started; }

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
        bool started = false; // message thread
    };

    Job<ListeningHistoryRead> read;
    Job<ListeningHistorySave> save;
};
} // namespace lumentide::ui
