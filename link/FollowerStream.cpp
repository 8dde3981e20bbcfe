/*
 * Writes length-prefixed frames to one follower from a background thread, so that enqueue does no
 * network work. start launches run, which connects, sends the first frame, starts the reader and
 * then drains the queue until the stream is closed, finished or broken. The three end flags, the
 * byte count and the socket handle are shared under one mutex. Whoever sets a flag from outside
 * must also wake the writer, which may be waiting on the condition variable or blocked in a send.
 */
#include "link/FollowerStream.h"

#include "link/LinkSession.h"

#include <cstring>

namespace lumentide::distributed
{
void FollowerStream::start(const platform::net::Ipv4Endpoint& address, std::vector<uint8_t> firstFrame,
                           int connectTimeoutMs, int sendTimeoutMs, Hooks newHooks)
{
    // Set before the thread exists, because run reads the hooks without taking the mutex.
    hooks = std::move(newHooks);
    writer = std::thread([this, address, first = std::move(firstFrame), connectTimeoutMs, sendTimeoutMs]() mutable
                         { run(address, std::move(first), connectTimeoutMs, sendTimeoutMs); });
}

FollowerStream::~FollowerStream()
{
    {
        // A finishing stream still writes what it holds (an End); its send time-out bounds the wait.
        std::lock_guard lock(mutex);
        if (!finishing)
        {
            closing = true;
            if (socket != nullptr)
                socket->shutdown();
        }
        wake.notify_all();
    }
    // The order matters: the writer assigns readerThread, so whether there is a reader to join is
    // settled only once the writer has been joined.
    for (auto* thread : {&writer, &readerThread})
        if (thread->joinable())
            thread->join();
}

bool FollowerStream::enqueue(const void* message, size_t length, const void* tail, size_t tailLength, bool dropIfBusy)
{
    std::vector<uint8_t> frame(sizeof(uint32_t) + length + tailLength);
    // The prefix leaves out its own four bytes: a 36-byte fixed part with a 4096-byte tail gives a
    // prefix of 4132 and a frame of 4136.
    const auto prefix = static_cast<uint32_t>(length + tailLength);
    std::memcpy(frame.data(), &prefix, sizeof(prefix));
    std::memcpy(frame.data() + sizeof(prefix), message, length);
    if (tailLength > 0)
        std::memcpy(frame.data() + sizeof(prefix) + length, tail, tailLength);
    {
        std::lock_guard lock(mutex);
        if (closing || finishing || broken)
            return false;
        // Only the backlog counts, not this frame: with exactly 1 MiB waiting a droppable frame is
        // still taken.
        if (dropIfBusy && queuedBytes > busyQueuedBytes)
            return false;
        if (queuedBytes + frame.size() > maximumQueuedBytes)
        {
            // A follower this far behind cannot catch up; it leaves the room rather than hold it.
            broken = true;
            // The shutdown fails a send in progress. onBroken is left to the writer, so the caller
            // of enqueue never finds itself inside that callback.
            if (socket != nullptr)
                socket->shutdown();
            wake.notify_all();
            return false;
        }
        queuedBytes += frame.size();
        queue.push_back(std::move(frame));
    }
    wake.notify_all();
    return true;
}

void FollowerStream::finish()
{
    std::lock_guard lock(mutex);
    finishing = true;
    wake.notify_all();
}

void FollowerStream::close()
{
    std::lock_guard lock(mutex);
    closing = true;
    if (socket != nullptr)
        socket->shutdown();
    wake.notify_all();
}

void FollowerStream::breakStream()
{
    bool report = false;
    {
        std::lock_guard lock(mutex);
        report = !closing;
        broken = true;
        if (socket != nullptr)
            socket->shutdown();
    }
    // Called with the mutex released, so the callback may itself use enqueue or close.
    if (report && hooks.onBroken)
        hooks.onBroken();
}

void FollowerStream::run(platform::net::Ipv4Endpoint address, std::vector<uint8_t> firstFrame, int connectTimeoutMs,
                         int sendTimeoutMs)
{
    auto connected = connectSession(address, connectTimeoutMs);
    if (connected.isOpen())
        connected.setSendTimeout(sendTimeoutMs);
    if (!connected.isOpen() || !sendFrame(connected, firstFrame.data(), firstFrame.size()))
    {
        breakStream();
        ended = true;
        return;
    }
    auto handle = std::make_shared<platform::net::Socket>(std::move(connected));
    {
        std::lock_guard lock(mutex);
        socket = handle;
        // A close made during the connect found no socket to shut down, so its flag is honoured
        // here.
        if (closing || broken)
            handle->shutdown();
    }
    if (hooks.onConnected)
        hooks.onConnected(handle);
    if (hooks.reader)
        readerThread = std::thread([this, handle] { hooks.reader(handle); });

    for (;;)
    {
        std::vector<uint8_t> frame;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return closing || broken || finishing || !queue.empty(); });
            // Closing abandons what is queued; finishing ends the loop only when the queue is
            // empty, so an End queued before finish() still goes out.
            if (closing || (queue.empty() && finishing))
                break;
            if (broken)
            {
                // breakStream takes the same mutex, which is not recursive.
                lock.unlock();
                breakStream();
                break;
            }
            frame = std::move(queue.front());
            queue.pop_front();
            // Deducted before the send, so the frame being written no longer counts towards the
            // limits.
            queuedBytes -= frame.size();
        }
        if (!sendAll(*handle, frame.data(), frame.size()))
        {
            breakStream();
            break;
        }
    }
    // Wakes a reader blocked on the same socket, so that the destructor can join it.
    handle->shutdown();
    ended = true;
}
} // namespace lumentide::distributed
