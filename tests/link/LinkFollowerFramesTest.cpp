#include "link/LinkSession.h"
#include "tests/link/LinkTestNode.h"
#include "tests/support/RoomNetwork.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace lumentide::distributed;
using lumentide::platform::net::Ipv4Endpoint;
using lumentide::platform::net::Socket;
using lumentide::test::LinkTestNode;
using lumentide::test::RoomNetwork;
using namespace std::chrono_literals;

namespace
{
constexpr uint64_t scriptedLeaderId = 4242;

// A leader played by the test: it announces, accepts the follower and opens room streams whose
// frames it writes by hand.
class ScriptedLeader
{
public:
    ScriptedLeader(lumentide::test::NamespaceThread& where, const std::string& followerAddress) : host(where)
    {
        Ipv4Endpoint::parse(followerAddress, LinkNode::sessionPort, follower);
        host.run(
            [&]
            {
                udp.open(Socket::Kind::udp);
                udp.enableBroadcast();
                udp.enableAddressReuse();
                udp.bindAnyAddress(LinkNode::discoveryPort);
            });
        AnnounceMessage announce;
        announce.header = makeHeader(Announce, sizeof(announce), 0);
        announce.nodeId = scriptedLeaderId;
        announce.available = 1;
        std::strcpy(announce.name, "scripted");
        // Straight to the follower: the bridge has no default route for the limited broadcast.
        udp.sendTo(&announce, sizeof(announce), {follower.address, LinkNode::discoveryPort});
    }

    // Answers the follower's Join.
    bool acceptJoin()
    {
        uint8_t buffer[2048];
        size_t received = 0;
        Ipv4Endpoint from;
        MessageHeader header;
        while (udp.receiveFrom(buffer, sizeof(buffer), 2000, received, from))
        {
            if (!checkMessage(buffer, received, header) || header.type != Join)
                continue;
            NodeMessage accept;
            accept.header = makeHeader(Accept, sizeof(accept), 1);
            accept.nodeId = scriptedLeaderId;
            return udp.sendTo(&accept, sizeof(accept), from);
        }
        return false;
    }

    // A new room stream: connect and prepare with the session given.
    bool open(uint64_t session)
    {
        host.run([&] { stream = connectSession(follower, 1500); });
        PreparePcm prepare;
        prepare.header = makeHeader(PreparePcmType, sizeof(prepare), session);
        prepare.sampleRate = 48000;
        return stream.isOpen() && sendFrame(stream, &prepare, sizeof(prepare));
    }

    void sendBlock(uint64_t session, uint64_t position, uint32_t frames, uint32_t claimedFrames)
    {
        std::vector<uint8_t> bytes(sizeof(BlockHeader) + frames * 8, 0);
        BlockHeader block;
        block.header = makeHeader(PcmBlock, static_cast<uint32_t>(bytes.size()), session);
        block.position = position;
        block.count = claimedFrames;
        std::memcpy(bytes.data(), &block, sizeof(block));
        sendFrame(stream, bytes.data(), bytes.size());
    }

    // A raw prefix followed by that many bytes (an End header padded with zeros, failing the checks).
    void sendRawFrame(uint32_t prefix, size_t bytesAfter)
    {
        sendAll(stream, &prefix, sizeof(prefix));
        std::vector<uint8_t> bytes(bytesAfter, 0);
        const auto header = makeHeader(End, 20, 0);
        std::memcpy(bytes.data(), &header, std::min(bytesAfter, sizeof(header)));
        sendAll(stream, bytes.data(), bytes.size());
    }

    Socket stream;

private:
    lumentide::test::NamespaceThread& host;
    Ipv4Endpoint follower;
    Socket udp;
};
} // namespace

TEST(LinkFollower, FramesFromAScriptedLeader)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    LinkTestNode follower(network.host(1), "follower");
    ASSERT_TRUE(follower.started);
    ScriptedLeader leader(network.host(0), network.address(1));
    ASSERT_TRUE(follower.waitUntil([&] { return !follower.node.peers().empty(); }));
    std::string error;
    ASSERT_TRUE(follower.node.join(error)) << error;
    ASSERT_TRUE(leader.acceptJoin());
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.state == LinkNode::Joined; }));

    ASSERT_TRUE(leader.open(50));
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    EXPECT_EQ(follower.node.sessionCounter.load(), 50u);

    // Skipped without ending the loop: a type-27 frame, a block whose count does not fit, a
    // block of another session, and a frame of exactly the largest length with bad content.
    TransportFlagsMessage flags;
    flags.header = makeHeader(TransportFlags, sizeof(flags), 50);
    sendFrame(leader.stream, &flags, sizeof(flags));
    leader.sendBlock(50, 1, 4, 5);
    leader.sendBlock(49, 2, 4, 4);
    leader.sendRawFrame(maximumFrameBytes, maximumFrameBytes);
    leader.sendBlock(50, 3, 4, 4);
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.blocks.size() == 1; }));
    EXPECT_EQ(follower.snapshot().blocks[0].first, 3u);

    // A prefix of 19 ends the loop: nothing after it is read.
    leader.sendRawFrame(19, 19);
    leader.sendBlock(50, 4, 4, 4);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(follower.snapshot().blocks.size(), 1u);

    // The next room stream replaces the connection; one past the largest prefix ends it too.
    ASSERT_TRUE(leader.open(51));
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 2; }));
    leader.sendBlock(51, 5, 4, 4);
    leader.sendRawFrame(maximumFrameBytes + 1, 64);
    leader.sendBlock(51, 6, 4, 4);
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.blocks.size() == 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(follower.snapshot().blocks.size(), 2u);
    EXPECT_EQ(follower.snapshot().blocks[1].first, 5u);

    // End from the leader tells the follower once.
    ASSERT_TRUE(leader.open(52));
    const auto end = makeHeader(End, 20, 52);
    sendFrame(leader.stream, &end, sizeof(end));
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.groupEnded == 1; }));
}
