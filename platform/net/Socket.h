#pragma once

#include <cstdint>

namespace lumentide::platform::net
{
// An IPv4 socket of this process, closed (shut down first) by close() or the destructor.
class Socket
{
public:
    enum class Kind
    {
        udp,
        tcp
    };

    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Opens a socket of the kind, not inherited by child processes; false when the system refuses.
    // An open socket is closed first.
    bool open(Kind kind);
    bool isOpen() const { return handle >= 0; }

    // Options are hints: a refusal is not an error.
    void enableBroadcast();
    void enableAddressReuse();
    void setBufferBytes(int sendAndReceiveBytes);

    // Binds to every interface at the port; false when taken or refused.
    bool bindAnyAddress(uint16_t port);
    bool listen(int backlog);

    // Idempotent.
    void close();

private:
    int handle = -1;
};
} // namespace lumentide::platform::net
