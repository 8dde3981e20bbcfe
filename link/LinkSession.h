#pragma once

#include "platform/net/Socket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The TCP framing both ends of a room stream share.
namespace lumentide::distributed
{
// Repeats send until every byte is written; false on the first call that writes nothing.
bool sendAll(platform::net::Socket& socket, const void* bytes, size_t count, bool more = false);
// The u32 length prefix, then the message; a message may come in two parts (a block's fixed
// part and its payload) so that it need not be copied together first.
bool sendFrame(platform::net::Socket& socket, const void* message, size_t length, const void* tail = nullptr,
               size_t tailLength = 0);
// A TCP socket with TCP_NODELAY connected within the time given; invalid on failure.
platform::net::Socket connectSession(const platform::net::Ipv4Endpoint& address, int timeoutMilliseconds);
// Reads one length-prefixed frame into the buffer; false when the prefix is out of bounds or a
// read fails, which ends the receive loop.
bool readFrame(platform::net::Socket& socket, std::vector<uint8_t>& buffer);
} // namespace lumentide::distributed
