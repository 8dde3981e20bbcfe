#include "tests/support/RoomNetwork.h"

#include <cstdlib>
#include <unistd.h>

namespace lumentide::test
{
namespace
{
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// For the links made from now on, and in a host's own namespace for all of its links.
constexpr const char* noIpv6ForNewLinks = "sysctl -qw net.ipv6.conf.default.disable_ipv6=1";
constexpr const char* noIpv6 =
    "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 >/dev/null 2>&1";
} // namespace

RoomNetwork::RoomNetwork(int count) : prefix("lt" + std::to_string(::getpid() % 100000))
{
    // IPv4 only, on a bridge that keeps no multicast state: the kernel then has no addresses to
    // check, reports to send or entries to collect for these links. On a busy machine it may be
    // slow to get to such work, and removing a bridge waits for its last collection while holding
    // up every network change on the machine.
    run(noIpv6ForNewLinks);
    ready = run("ip link add " + prefix + "br type bridge mcast_snooping 0 && ip link set " + prefix + "br up");
    for (int i = 0; i < count && ready; ++i)
    {
        auto host = std::make_unique<NamespaceThread>();
        const auto outer = prefix + "h" + std::to_string(i);
        const auto inner = prefix + "n" + std::to_string(i);
        if (host->ok())
            host->shell(noIpv6);
        ready = host->ok()
                && run("ip link add " + outer + " type veth peer name " + inner + " && ip link set " + outer
                       + " master " + prefix + "br && ip link set " + outer + " up && ip link set " + inner + " netns "
                       + std::to_string(host->threadId()))
                && host->shell("ip link set lo up && ip addr add " + address(i) + "/24 dev " + inner
                               + " && ip link set " + inner + " up");
        hosts.push_back(std::move(host));
    }
}

RoomNetwork::~RoomNetwork()
{
    for (size_t i = 0; i < hosts.size(); ++i)
        run("ip link del " + prefix + "h" + std::to_string(i));
    run("ip link del " + prefix + "br");
}

std::string RoomNetwork::address(int index) const { return "198.18.37." + std::to_string(index + 1); }

bool RoomNetwork::setConnected(int index, bool connected)
{
    return run("ip link set " + prefix + "h" + std::to_string(index) + (connected ? " up" : " down"));
}
} // namespace lumentide::test
