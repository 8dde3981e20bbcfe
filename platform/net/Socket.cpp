#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumentide::platform::net
{
namespace
{
void setOption(int handle, int option, int value)
{
    ::setsockopt(handle, SOL_SOCKET, option, &value, sizeof(value));
}
} // namespace

Socket::~Socket()
{
    close();
}

bool Socket::open(Kind kind)
{
    close();
    handle = ::socket(AF_INET, (kind == Kind::udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    return handle >= 0;
}

void Socket::enableBroadcast()
{
    setOption(handle, SO_BROADCAST, 1);
}

void Socket::enableAddressReuse()
{
    setOption(handle, SO_REUSEADDR, 1);
}

void Socket::setBufferBytes(int sendAndReceiveBytes)
{
    setOption(handle, SO_SNDBUF, sendAndReceiveBytes);
    setOption(handle, SO_RCVBUF, sendAndReceiveBytes);
}

bool Socket::bindAnyAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return handle >= 0 && ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool Socket::listen(int backlog)
{
    return handle >= 0 && ::listen(handle, backlog) == 0;
}

void Socket::close()
{
    if (handle >= 0)
    {
        ::shutdown(handle, SHUT_RDWR);
        ::close(handle);
    }
    handle = -1;
}
} // namespace lumentide::platform::net
