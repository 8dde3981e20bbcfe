#include "platform/net/Socket.h"

#include <gtest/gtest.h>

using lumentide::platform::net::Socket;

namespace
{
// A port no other test of this program binds.
constexpr uint16_t testPort = 49571;
} // namespace

TEST(Socket, APortIsSharedOnlyWhereAddressReuseAllowsIt)
{
    {
        Socket first, second;
        ASSERT_TRUE(first.open(Socket::Kind::udp));
        ASSERT_TRUE(first.bindAnyAddress(testPort));
        ASSERT_TRUE(second.open(Socket::Kind::udp));
        EXPECT_FALSE(second.bindAnyAddress(testPort)) << "taken, and neither allows reuse";
    }
    {
        Socket first, second;
        for (auto* socket : {&first, &second})
        {
            ASSERT_TRUE(socket->open(Socket::Kind::udp));
            socket->enableAddressReuse();
            socket->enableBroadcast();
            socket->setBufferBytes(65536);
        }
        EXPECT_TRUE(first.bindAnyAddress(testPort));
        EXPECT_TRUE(second.bindAnyAddress(testPort)) << "both allow reuse";
    }
    // One listener per TCP port even with reuse; the port is free again once it closes.
    Socket listener, rival;
    for (auto* socket : {&listener, &rival})
    {
        ASSERT_TRUE(socket->open(Socket::Kind::tcp));
        socket->enableAddressReuse();
    }
    ASSERT_TRUE(listener.bindAnyAddress(testPort) && listener.listen(4));
    EXPECT_FALSE(rival.bindAnyAddress(testPort) && rival.listen(4));
    listener.close();
    listener.close(); // idempotent
    EXPECT_FALSE(listener.isOpen());
    ASSERT_TRUE(rival.open(Socket::Kind::tcp)); // reopening closes the old one
    rival.enableAddressReuse();
    EXPECT_TRUE(rival.bindAnyAddress(testPort) && rival.listen(4));
}

TEST(Socket, AClosedSocketRefusesWithoutTouchingTheSystem)
{
    Socket socket;
    EXPECT_FALSE(socket.isOpen());
    socket.enableAddressReuse(); // no effect
    EXPECT_FALSE(socket.bindAnyAddress(testPort));
    EXPECT_FALSE(socket.listen(1));
}
