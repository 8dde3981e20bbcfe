#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace lumentide::platform::ipc
{
// The reading end of a one-connection pipe from a child process: a Unix domain stream socket in
// the user's private runtime folder ($XDG_RUNTIME_DIR/lumentide, else lumentide-<uid> in the temp
// folder, mode 0700), named like a Windows pipe without its "\\.\pipe\" prefix. This side listens;
// the first connection from the expected process is kept, the listener closed and its path removed.
//
// cancel() may come from any thread and wakes a blocked wait or read at once; everything else is
// the owning thread's, and only the owner closes (so a descriptor is never closed under a call).
class InboundPipe
{
public:
    enum class Wait
    {
        connected,
        cancelled,
        timedOut,
        watchEnded, // the watched descriptor polled readable (the child ended) with no connection queued
        failed
    };

    InboundPipe() = default;
    ~InboundPipe();
    InboundPipe(const InboundPipe&) = delete;
    InboundPipe& operator=(const InboundPipe&) = delete;

    // Makes the folder if needed, then listens on name with this receive buffer size; false when the
    // folder is not private to this user, the path is too long or the system refuses.
    bool create(const std::string& name, int receiveBufferBytes);
    const std::string& path() const { return socketPath; }

    // Blocks until the process expectedPeer connects (others are refused), cancel(), the watch
    // descriptor (-1 for none) polls readable, or timeoutMs passes (negative: no limit).
    Wait waitForConnection(int expectedPeer, int watchHandle, int timeoutMs);

    // Bytes read (> 0), 0 once the writer closed its end, -1 on failure, cancel or time-out
    // (timeoutMs negative: no limit).
    long read(void* destination, std::size_t capacity, int timeoutMs = -1);

    void cancel();
    bool isCancelled() const { return cancelled.load(); }

    // Owner only: closes the sockets and removes the path when still there.
    void close();

    // The private folder the pipes live in (not created here).
    static std::string runtimeFolder();

private:
    // 1 ready, 0 timed out, -1 cancelled or failed.
    int waitReadable(int descriptor, int extraDescriptor, int timeoutMs, bool& extraReady);

    int listener = -1;
    int connection = -1;
    int wakeHandle = -1;
    std::atomic<bool> cancelled{false};
    std::string socketPath;
};
} // namespace lumentide::platform::ipc
