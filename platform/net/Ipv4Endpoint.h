#pragma once

#include <cstdint>
#include <string>

namespace lumentide::platform::net
{
// An IPv4 address (host byte order) and port.
struct Ipv4Endpoint
{
    uint32_t address = 0;
    uint16_t port = 0;

    static constexpr uint32_t broadcastAddress = 0xFFFFFFFFu;

    // Dotted-quad text of the address.
    std::string addressText() const;
    // Parses dotted-quad text; false leaves the endpoint unchanged.
    static bool parse(const std::string& text, uint16_t port, Ipv4Endpoint& endpoint);

    bool operator==(const Ipv4Endpoint&) const = default;
};
} // namespace lumentide::platform::net
