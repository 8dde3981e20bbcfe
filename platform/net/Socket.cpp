/*
 * Wraps one socket descriptor, with -1 standing for none, and turns the results of system calls
 * into booleans, byte counts or an empty Socket. A socket is opened first, then given its options
 * and bound or connected before data flows. Timed waits share one poll helper, and addresses pass
 * through one pair of converters, so callers see host byte order only. Moving hands the descriptor
 * over, which leaves a single object to close it. The class takes no lock of its own.
 */
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace lumentide::platform::net
{
namespace
{
// The result is dropped, so a caller cannot tell whether the option took effect.
void setOption(int handle, int level, int option, int value)
{
    ::setsockopt(handle, level, option, &value, sizeof(value));
}

sockaddr_in toAddress(const Ipv4Endpoint& endpoint)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Ipv4Endpoint fromAddress(const sockaddr_in& address)
{
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// A negative time waits without limit, as poll defines it.
bool waitFor(int handle, short events, int timeoutMilliseconds)
{
    pollfd entry{handle, events, 0};
    for (;;)
    {
        const int result = ::poll(&entry, 1, timeoutMilliseconds);
        if (result < 0 && errno == EINTR)
            continue;
        // Errors and hang-ups count as ready too, so the caller's next system call must find out
        // which it was.
        return result > 0;
    }
}
} // namespace

Socket::~Socket() { close(); }

// Leaving -1 behind keeps the source's destructor from closing the descriptor this object now
// owns.
Socket::Socket(Socket&& other) noexcept : handle(std::exchange(other.handle, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test a self-move would close the socket it is meant to keep.
    if (this != &other)
    {
        close();
        handle = std::exchange(other.handle, -1);
    }
    return *this;
}

bool Socket::open(Kind kind)
{
    close();
    handle = ::socket(AF_INET, (kind == Kind::udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    return handle >= 0;
}

bool Socket::connectedPair(Socket& first, Socket& second)
{
    int handles[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0)
        return false;
    // Move assignment closes whatever the two arguments held before; on failure above they are
    // left untouched.
    first = Socket(handles[0]);
    second = Socket(handles[1]);
    return true;
}

void Socket::enableBroadcast() { setOption(handle, SOL_SOCKET, SO_BROADCAST, 1); }

void Socket::enableAddressReuse() { setOption(handle, SOL_SOCKET, SO_REUSEADDR, 1); }

void Socket::setBufferBytes(int sendAndReceiveBytes)
{
    setOption(handle, SOL_SOCKET, SO_SNDBUF, sendAndReceiveBytes);
    setOption(handle, SOL_SOCKET, SO_RCVBUF, sendAndReceiveBytes);
}

void Socket::enableNoDelay() { setOption(handle, IPPROTO_TCP, TCP_NODELAY, 1); }

void Socket::setSendTimeout(int milliseconds)
{
    // 2500 ms becomes 2 s and 500000 µs. Zero means no limit to the system, not an immediate
    // failure.
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

bool Socket::bindAnyAddress(uint16_t port)
{
    // Port 0 lets the system pick a free port.
    const auto address = toAddress({INADDR_ANY, port});
    return handle >= 0 && ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool Socket::listen(int backlog) { return handle >= 0 && ::listen(handle, backlog) == 0; }

Socket Socket::accept(Ipv4Endpoint& from)
{
    if (handle < 0)
        return {};
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    const int accepted = ::accept4(handle, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (accepted < 0)
        return {};
    // Written only on success; after a failure the caller's value is unchanged.
    from = fromAddress(address);
    return Socket(accepted);
}

bool Socket::connectWithin(const Ipv4Endpoint& to, int timeoutMilliseconds)
{
    if (handle < 0)
        return false;
    // Non-blocking mode makes connect return at once with EINPROGRESS, so the wait can be bounded
    // by poll. The saved flags are put back at the end, whatever the outcome, so later sends and
    // receives behave as before.
    const int flags = ::fcntl(handle, F_GETFL, 0);
    ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    const auto address = toAddress(to);
    bool connected = ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && errno == EINPROGRESS && waitFor(handle, POLLOUT, timeoutMilliseconds))
    {
        // A refused connection also ends the wait, so being writable proves nothing; SO_ERROR
        // holds the real outcome.
        int error = 0;
        socklen_t size = sizeof(error);
        connected = ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::fcntl(handle, F_SETFL, flags);
    return connected;
}

bool Socket::sendTo(const void* bytes, size_t count, const Ipv4Endpoint& to)
{
    if (handle < 0)
        return false;
    const auto address = toAddress(to);
    const auto sent =
        ::sendto(handle, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return sent == static_cast<ssize_t>(count);
}

bool Socket::receiveFrom(void* buffer, size_t capacity, int timeoutMilliseconds, size_t& received, Ipv4Endpoint& from)
{
    if (handle < 0 || !waitFor(handle, POLLIN, timeoutMilliseconds))
        return false;
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    // The system may discard a datagram after poll has reported it; MSG_DONTWAIT then fails the
    // call instead of blocking past the time. An empty datagram is a success with received 0.
    const auto count = ::recvfrom(handle, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), &size);
    if (count < 0)
        return false;
    received = static_cast<size_t>(count);
    from = fromAddress(address);
    return true;
}

long Socket::send(const void* bytes, size_t count, bool more)
{
    if (handle < 0)
        return -1;
    for (;;)
    {
        // The count can be smaller than asked for, so a caller with more to send must go on from
        // there.
        const auto sent = ::send(handle, bytes, count, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (sent < 0 && errno == EINTR)
            continue;
        return static_cast<long>(sent);
    }
}

long Socket::receive(void* buffer, size_t capacity)
{
    if (handle < 0)
        return -1;
    for (;;)
    {
        const auto count = ::recv(handle, buffer, capacity, 0);
        // Only an interrupted call is repeated; 0 is the peer's orderly end and is passed on.
        if (count < 0 && errno == EINTR)
            continue;
        return static_cast<long>(count);
    }
}

bool Socket::waitReadable(int timeoutMilliseconds)
{
    return handle >= 0 && waitFor(handle, POLLIN, timeoutMilliseconds);
}

void Socket::shutdown()
{
    // The handle is kept, so close() is still needed to release the descriptor.
    if (handle >= 0)
        ::shutdown(handle, SHUT_RDWR);
}

void Socket::close()
{
    if (handle >= 0)
    {
        ::shutdown(handle, SHUT_RDWR);
        ::close(handle);
    }
    // Makes a second close() do nothing, rather than close a number the system may have given to
    // something else.
    handle = -1;
}
} // namespace lumentide::platform::net
