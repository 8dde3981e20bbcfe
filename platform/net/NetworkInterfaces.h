#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::platform::net
{
// An IPv4 interface that is up and can broadcast (loopback excluded), with its directed broadcast
// address in host byte order.
struct BroadcastInterface
{
    std::string name;
    uint32_t broadcast = 0;
};

// Read afresh on each call; empty when the system cannot list them.
std::vector<BroadcastInterface> ipv4BroadcastInterfaces();
} // namespace lumentide::platform::net
