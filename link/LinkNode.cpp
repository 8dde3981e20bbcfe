#include "link/LinkNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumentide::distributed
{
namespace
{
bool bindAnyAddress(int fd, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

void enable(int fd, int option)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on));
}

void closeSocket(int& fd)
{
    if (fd >= 0)
    {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = -1;
}
} // namespace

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

    discoverySocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (discoverySocket < 0)
        return fail("UDP socket failed");
    enable(discoverySocket, SO_BROADCAST);
    enable(discoverySocket, SO_REUSEADDR);
    if (!bindAnyAddress(discoverySocket, discoveryPort))
        return fail("UDP bind 49550 failed");

    clockSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (clockSocket < 0)
        return fail("Clock UDP socket failed");
    enable(clockSocket, SO_REUSEADDR);
    const int bufferBytes = 65536;
    ::setsockopt(clockSocket, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
    ::setsockopt(clockSocket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    if (!bindAnyAddress(clockSocket, clockPort))
        return fail("Clock UDP bind 49552 failed");

    listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return fail("TCP socket failed");
    enable(listenSocket, SO_REUSEADDR);
    if (!bindAnyAddress(listenSocket, sessionPort) || ::listen(listenSocket, 4) != 0)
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
    closeSocket(listenSocket);
    closeSocket(clockSocket);
    closeSocket(discoverySocket);
}
} // namespace lumentide::distributed
