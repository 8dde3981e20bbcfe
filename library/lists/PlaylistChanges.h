#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lumentide::ui
{
// The changes asked of playlist files, made one at a time in the order asked, for the whole player:
// the library's windows and the now-playing panel. A change of a large playlist (each reads and
// rewrites the whole file) is made on the queue's thread; any change asked while another is still
// under way waits its turn behind it there; any other is made at once. A change gives back what then
// runs on the message thread (its box, its view shown again), in the same order; the asker's own
// safe pointer in it drops what concerns a view that is gone. Message thread, but for the changes.
class PlaylistChanges : public std::enable_shared_from_this<PlaylistChanges>
{
public:
    using Outcome = std::function<void()>;
    using Change = std::function<Outcome()>;

    // The queue the askers share while any of them holds it.
    static std::shared_ptr<PlaylistChanges> shared();
    // Makes the changes still waiting, each a few hundred ms at most, then ends the thread; their
    // outcomes are dropped.
    ~PlaylistChanges();

    // At once when `atOnce` and nothing asked before is still under way, else in turn on the queue's
    // thread. The change touches files only; its outcome the views.
    void make(Change change, bool atOnce);
    // A change asked has not had its outcome yet.
    bool underWay() const { return unfinished > 0; }

    // A playlist up to this size (or none) is changed at once.
    static constexpr juce::int64 atOnceBytes = 256 * 1024;
    static bool changedAtOnce(const juce::File& playlist);

    // Runs on the queue's thread before each change asked while it was set (tests hold it there).
    static std::function<void()> gateForTesting;

private:
    struct Waiting
    {
        Change change;
        std::function<void()> gate;
    };
    void run(const std::weak_ptr<PlaylistChanges>& self);

    std::mutex guard; // what waits, and stopping
    std::condition_variable wake;
    std::deque<Waiting> waiting;
    bool stopping = false;
    std::thread thread;
    int unfinished = 0; // message thread
};
} // namespace lumentide::ui
