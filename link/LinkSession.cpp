/*
 * Moves whole messages over TCP, which keeps no message boundaries, by putting a 32-bit length
 * before each one. Reads and writes loop until the full count has passed or the socket fails.
 */
#include "link/LinkSession.h"

#include "link/LinkMessages.h"

namespace lumentide::distributed
{
namespace
{
// One receive may return only part of the data, so a 4-byte prefix can arrive as 1 and then 3
// bytes. Zero or less ends the read.
bool receiveAll(platform::net::Socket& socket, void* buffer, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0)
    {
        const long got = socket.receive(bytes, count);
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}
} // namespace

bool sendAll(platform::net::Socket& socket, const void* bytes, size_t count, bool more)
{
    const auto* next = static_cast<const uint8_t*>(bytes);
    while (count > 0)
    {
        const long sent = socket.send(next, count, more);
        if (sent < 1)
            return false;
        next += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendFrame(platform::net::Socket& socket, const void* message, size_t length, const void* tail, size_t tailLength)
{
    // The prefix does not count itself: a 32-byte message with a 4096-byte tail has prefix 4128
    // and puts 4132 bytes on the wire.
    const auto prefix = static_cast<uint32_t>(length + tailLength);
    return sendAll(socket, &prefix, sizeof(prefix), true) && sendAll(socket, message, length, tailLength > 0)
           && (tailLength == 0 || sendAll(socket, tail, tailLength));
}

platform::net::Socket connectSession(const platform::net::Ipv4Endpoint& address, int timeoutMilliseconds)
{
    platform::net::Socket socket;
    if (!socket.open(platform::net::Socket::Kind::tcp))
        return {};
    socket.enableNoDelay();
    if (!socket.connectWithin(address, timeoutMilliseconds))
        return {};
    return socket;
}

bool readFrame(platform::net::Socket& socket, std::vector<uint8_t>& buffer)
{
    uint32_t prefix = 0;
    // The prefix is checked before the resize, so an unacceptable length never reaches the
    // allocation.
    if (!receiveAll(socket, &prefix, sizeof(prefix)) || !isAcceptedFramePrefix(prefix))
        return false;
    buffer.resize(prefix);
    return receiveAll(socket, buffer.data(), prefix);
}
} // namespace lumentide::distributed
