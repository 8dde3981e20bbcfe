#pragma once

#include "platform/net/Ipv4Endpoint.h"

#include <cstddef>
#include <cstdint>

namespace lumentide::platform::net
{
// An IPv4 socket of this process, closed (shut down first) by close() or the destructor.
// Sends never raise SIGPIPE. Another thread blocked in it is woken by shutdown(); close only
// after that thread has returned, so the descriptor number is never reused under it.
class Socket
{
public:
    enum class Kind
    {
        udp,
        tcp
    };

    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;

    // Opens a socket of the kind, not inherited by child processes; false when the system refuses.
    // An open socket is closed first.
    bool open(Kind kind);
    bool isOpen() const { return handle >= 0; }

    // Two stream sockets joined to each other inside this process, without a network: what one
    // sends the other receives, as over a connected TCP socket. False when the system refuses.
    static bool connectedPair(Socket& first, Socket& second);

    // Options are hints: a refusal is not an error.
    void enableBroadcast();
    void enableAddressReuse();
    void setBufferBytes(int sendAndReceiveBytes);
    void enableNoDelay();
    // A blocking send that cannot go on for this long fails.
    void setSendTimeout(int milliseconds);

    // Binds to every interface at the port; false when taken or refused.
    bool bindAnyAddress(uint16_t port);
    bool listen(int backlog);

    // Waits for a connection; an invalid socket when accept fails (also after shutdown).
    Socket accept(Ipv4Endpoint& from);
    // Connects, waiting at most the time given; false on refusal or time-out.
    bool connectWithin(const Ipv4Endpoint& to, int timeoutMilliseconds);

    // One datagram; false when not all of it was sent.
    bool sendTo(const void* bytes, size_t count, const Ipv4Endpoint& to);
    // Waits up to the time for one datagram and reads at most capacity bytes of it. False on
    // time-out or error.
    bool receiveFrom(void* buffer, size_t capacity, int timeoutMilliseconds, size_t& received, Ipv4Endpoint& from);

    // Stream calls: the byte count, or 0 or less when the peer closed or the call failed. With
    // more set, the bytes wait for the next send (one segment for a prefix and its message).
    long send(const void* bytes, size_t count, bool more = false);
    long receive(void* buffer, size_t capacity);
    // Waits up to the time for bytes to read (or the end of the stream); false on time-out.
    bool waitReadable(int timeoutMilliseconds);

    // Wakes every call blocked in this socket; the descriptor stays open.
    void shutdown();
    // Idempotent.
    void close();

private:
    explicit Socket(int existing) : handle(existing) {}
    int handle = -1;
};
} // namespace lumentide::platform::net
