#pragma once

#include "platform/net/Socket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumentide::distributed
{
// One follower's room stream on the leader. Frames wait in a queue of their own and a thread of its
// own connects and writes them, so a slow or vanished follower holds up neither the leader's output,
// nor the message thread, nor the other followers. A connect that fails, a send that fails or
// times out, or a queue that overflows breaks the stream, and onBroken reports it once.
class FollowerStream
{
public:
    using SocketHandle = std::shared_ptr<platform::net::Socket>;

    struct Hooks
    {
        std::function<void(const SocketHandle&)> onConnected; // before the reader starts
        std::function<void(const SocketHandle&)> reader;      // runs on a thread of its own
        std::function<void()> onBroken;
    };

    static constexpr size_t maximumQueuedBytes = size_t(64) << 20;
    // Frames a sender may drop (programme state, artwork) are left out behind this much backlog.
    static constexpr size_t busyQueuedBytes = size_t(1) << 20;

    FollowerStream() = default;
    // Ends the stream (a finishing one once its frames are written) and joins its threads; never
    // called on one of them.
    ~FollowerStream();
    FollowerStream(const FollowerStream&) = delete;
    FollowerStream& operator=(const FollowerStream&) = delete;

    // Connects to the address on the stream's thread and writes the first frame ahead of every
    // queued one. Called once.
    void start(const platform::net::Ipv4Endpoint& address, std::vector<uint8_t> firstFrame, int connectTimeoutMs,
               int sendTimeoutMs, Hooks newHooks);
    // Queues one frame, a fixed part and an optional tail; never waits for the network. False when
    // the stream has ended, or is busy and the frame may be dropped, or its queue overflowed.
    bool enqueue(const void* message, size_t length, const void* tail, size_t tailLength, bool dropIfBusy);
    // Ends once the frames already queued are written.
    void finish();
    // Ends now, waking a blocked send; no report follows.
    void close();
    bool hasEnded() const { return ended.load(); }

private:
    void run(platform::net::Ipv4Endpoint address, std::vector<uint8_t> firstFrame, int connectTimeoutMs,
             int sendTimeoutMs);
    void breakStream();

    Hooks hooks;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> queue;
    size_t queuedBytes = 0;
    bool finishing = false;
    bool closing = false;
    bool broken = false;
    SocketHandle socket; // guarded by mutex once connected
    std::atomic<bool> ended{false};
    std::thread writer;
    std::thread readerThread;
};
} // namespace lumentide::distributed
