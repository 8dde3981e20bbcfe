#include "link/LinkNode.h"

namespace lumentide::distributed
{
LinkNode::~LinkNode()
{
    stop();
}

bool LinkNode::start(std::string name, Callbacks newCallbacks, std::string& error)
{
    if (running.exchange(1) != 0)
        return true;
    nodeName = std::move(name);
    callbacks = std::move(newCallbacks);

    auto fail = [&](const char* text) {
        error = text;
        stop();
        return false;
    };
    using Kind = platform::net::Socket::Kind;

    if (!discoverySocket.open(Kind::udp))
        return fail("UDP socket failed");
    discoverySocket.enableBroadcast();
    discoverySocket.enableAddressReuse();
    if (!discoverySocket.bindAnyAddress(discoveryPort))
        return fail("UDP bind 49550 failed");

    if (!clockSocket.open(Kind::udp))
        return fail("Clock UDP socket failed");
    clockSocket.enableAddressReuse();
    clockSocket.setBufferBytes(65536);
    if (!clockSocket.bindAnyAddress(clockPort))
        return fail("Clock UDP bind 49552 failed");

    if (!listenSocket.open(Kind::tcp))
        return fail("TCP socket failed");
    listenSocket.enableAddressReuse();
    if (!listenSocket.bindAnyAddress(sessionPort) || !listenSocket.listen(4))
        return fail("TCP listen 49551 failed");
    return true;
}

void LinkNode::stop()
{
    if (running.exchange(0) == 0)
        return;
    closeSockets();
    joined = 0;
    state = Alone;
}

void LinkNode::closeSockets()
{
    listenSocket.close();
    clockSocket.close();
    discoverySocket.close();
}
} // namespace lumentide::distributed
