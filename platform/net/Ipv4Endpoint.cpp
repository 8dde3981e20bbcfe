/*
 * Converts between an address held as a host-order number and its dotted text, swapping byte order
 * because inet_ntop and inet_pton work in network order.
 */
#include "platform/net/Ipv4Endpoint.h"

#include <arpa/inet.h>

namespace lumentide::platform::net
{
std::string Ipv4Endpoint::addressText() const
{
    in_addr value{};
    value.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &value, text, sizeof(text)) != nullptr ? std::string(text) : std::string();
}

bool Ipv4Endpoint::parse(const std::string& text, uint16_t newPort, Ipv4Endpoint& endpoint)
{
    in_addr value{};
    if (::inet_pton(AF_INET, text.c_str(), &value) != 1)
        return false;
    // Written only after inet_pton has accepted the whole text, so a failed parse changes nothing.
    endpoint.address = ntohl(value.s_addr);
    endpoint.port = newPort;
    return true;
}
} // namespace lumentide::platform::net
