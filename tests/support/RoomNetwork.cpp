#include "tests/support/RoomNetwork.h"

#include <cstdlib>
#include <unistd.h>

namespace lumentide::test
{
namespace
{
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
} // namespace

RoomNetwork::RoomNetwork(int count) : prefix("lt" + std::to_string(::getpid() % 100000))
{
    ready = run("ip link add " + prefix + "br type bridge && ip link set " + prefix + "br up");
    for (int i = 0; i < count && ready; ++i)
    {
        auto host = std::make_unique<NamespaceThread>();
        const auto outer = prefix + "h" + std::to_string(i);
        const auto inner = prefix + "n" + std::to_string(i);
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
