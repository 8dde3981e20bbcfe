/*
 * Lists the IPv4 networks this machine can broadcast on, working out each broadcast address in
 * host byte order from address and mask. An interface with several IPv4 addresses gives an entry
 * for each, and a failing getifaddrs gives an empty list.
 */
#include "platform/net/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace lumentide::platform::net
{
std::vector<BroadcastInterface> ipv4BroadcastInterfaces()
{
    std::vector<BroadcastInterface> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr
            || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_BROADCAST) == 0
            || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        // From the address and mask: an address added without "brd" has no broadcast address set.
        const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        // A full mask leaves no host bits, so the result would be the interface's own address.
        if (mask == 0xFFFFFFFFu)
            continue;
        // With mask 0xFFFFFF00, ~mask is 0xFF, which turns the last byte of the address into 255.
        result.push_back({entry->ifa_name, address | ~mask});
    }
    ::freeifaddrs(list);
    return result;
}
} // namespace lumentide::platform::net
