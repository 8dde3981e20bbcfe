#include "link/LinkSession.h"
#include "platform/system/Clock.h"
#include "tests/link/LinkTestNode.h"
#include "tests/support/RoomNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>

using namespace lumentide::distributed;
using lumentide::platform::net::Ipv4Endpoint;
using lumentide::platform::net::Socket;
using lumentide::test::LinkTestNode;
using lumentide::test::RoomNetwork;
using namespace std::chrono_literals;

namespace
{
Ipv4Endpoint endpoint(const std::string& address, uint16_t port)
{
    Ipv4Endpoint result;
    Ipv4Endpoint::parse(address, port, result);
    return result;
}

bool sees(LinkNode& node, uint64_t peerId)
{
    const auto peers = node.peers();
    return std::any_of(peers.begin(), peers.end(), [&](const LinkNode::Peer& p) { return p.id == peerId; });
}

// Joins follower to leader once the follower has heard it; true when both agree.
bool formRoom(LinkTestNode& leader, LinkTestNode& follower)
{
    if (!follower.waitUntil([&] { return sees(follower.node, leader.node.nodeId()); }, 4000ms))
        return false;
    std::string error;
    const auto before = leader.node.followerCount.load();
    return follower.node.join(error)
           && follower.waitUntil([&] { return follower.node.state == LinkNode::Joined; }, 2000ms)
           && leader.waitUntil([&] { return leader.node.followerCount > before; }, 2000ms);
}

std::vector<float> ramp(uint32_t frames, float start)
{
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = start + static_cast<float>(i);
    return samples;
}

// A PcmBlock with the session given, built by hand (the node always uses its current one).
std::vector<uint8_t> pcmBlock(uint64_t session, uint64_t position, uint32_t frames)
{
    std::vector<uint8_t> bytes(sizeof(BlockHeader) + frames * 8, 0);
    BlockHeader block;
    block.header = makeHeader(PcmBlock, static_cast<uint32_t>(bytes.size()), session);
    block.position = position;
    block.count = frames;
    std::memcpy(bytes.data(), &block, sizeof(block));
    return bytes;
}

// A UDP socket of a scripted peer, sending from its host's address.
struct ScriptedPeer
{
    explicit ScriptedPeer(lumentide::test::NamespaceThread& where) : host(where)
    {
        host.run([&] { udp.open(Socket::Kind::udp); });
    }
    template <typename Record>
    void send(const Record& record, const Ipv4Endpoint& to)
    {
        udp.sendTo(&record, sizeof(record), to);
    }
    lumentide::test::NamespaceThread& host;
    Socket udp;
};
} // namespace

TEST(LinkRoom, DiscoveryMembershipClockAndRoomStream)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    LinkTestNode leader(network.host(0), "leader"), follower(network.host(1), "follower");
    ASSERT_TRUE(leader.started) << leader.startError;
    ASSERT_TRUE(follower.started) << follower.startError;

    // Each hears the other within about two seconds (announcements every second).
    const auto heard = std::chrono::steady_clock::now();
    ASSERT_TRUE(follower.waitUntil([&] { return sees(follower.node, leader.node.nodeId()); }, 2500ms));
    ASSERT_TRUE(leader.waitUntil([&] { return sees(leader.node, follower.node.nodeId()); }, 2500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - heard, 2500ms);
    const auto peers = follower.node.peers();
    ASSERT_EQ(peers.size(), 1u) << "its own announcement is ignored";
    EXPECT_EQ(peers[0].name, "leader");
    EXPECT_EQ(peers[0].address, network.address(0));
    EXPECT_TRUE(peers[0].available);

    std::string error;
    ASSERT_TRUE(follower.node.join(error)) << error;
    EXPECT_EQ(follower.node.joined, 1);
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.state == LinkNode::Joined; }, 1000ms));
    EXPECT_EQ(leader.node.state, LinkNode::Leading);
    EXPECT_EQ(leader.node.followerCount, 1u);
    EXPECT_FALSE(follower.node.join(error));
    EXPECT_EQ(error, "already grouped");
    EXPECT_FALSE(leader.node.join(error));
    EXPECT_EQ(error, "already grouped");

    // Locked within about a second; both clocks are the same here, so the offset is within the round trip.
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.isClockLocked(); }, 1500ms));
    {
        std::lock_guard lock(follower.node.clockMutex);
        const auto& clock = follower.node.clockModel();
        EXPECT_LE(std::llabs(clock.offsetNs()), static_cast<long long>(clock.roundTripNs()) + 50000);
    }

    // A room stream: prepare, blocks, Ready gates PlayAt, End.
    leader.inNamespace([&] { leader.node.startPcmSession(48000, true); });
    EXPECT_EQ(leader.node.state, LinkNode::Syncing);
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    auto delivered = follower.snapshot();
    EXPECT_EQ(delivered.prepares[0].sampleRate, 48000u);
    EXPECT_EQ(delivered.prepares[0].dspFlag, 1);
    EXPECT_EQ(follower.node.sessionCounter.load(), leader.node.sessionCounter.load());

    const auto frames = ramp(256, 0.5f);
    leader.node.sendPcmBlock(0, frames.data(), 256);
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.blocks.size() == 1; }));
    EXPECT_EQ(follower.snapshot().blocks[0].second, frames);

    EXPECT_FALSE(leader.node.allFollowersReady());
    EXPECT_FALSE(leader.node.sendPlayAt(123));
    EXPECT_EQ(leader.node.state, LinkNode::Syncing);
    follower.node.sendReady(256);
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.allFollowersReady(); }, 1000ms));
    const uint64_t start = lumentide::platform::monotonicNanoseconds() + 1000000000ull;
    ASSERT_TRUE(leader.node.sendPlayAt(start));
    EXPECT_EQ(leader.node.state, LinkNode::Armed);
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.playAts.size() == 1; }));
    const auto playAt = follower.snapshot().playAts[0];
    EXPECT_EQ(playAt.leaderStartNs, start);
    EXPECT_LT(std::llabs(static_cast<long long>(playAt.localStartNs - start)), 2000000LL);

    // A new room stream re-keys the follower; a frame of the old one is then dropped.
    const uint64_t oldSession = leader.node.sessionCounter.load();
    leader.inNamespace([&] { leader.node.startPcmSession(44100, false); });
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 2; }));
    EXPECT_EQ(follower.node.sessionCounter.load(), oldSession + 1);
    EXPECT_FALSE(leader.node.allFollowersReady()) << "ready is per room stream";
    const auto stale = pcmBlock(oldSession, 99, 1);
    EXPECT_TRUE(leader.node.sendToFollowers(stale.data(), stale.size(), false, true));
    leader.node.sendPcmBlock(7, frames.data(), 1);
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.blocks.size() == 2; }));
    EXPECT_EQ(follower.snapshot().blocks[1].first, 7u) << "the old session's block never arrives";

    EXPECT_TRUE(leader.node.sendEnd());
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.groupEnded == 1; }));

    // The follower leaves; the leader is alone again.
    follower.node.leave();
    EXPECT_EQ(follower.node.state, LinkNode::Alone);
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 0; }, 1000ms));
    EXPECT_EQ(leader.node.state, LinkNode::Alone);
    EXPECT_FALSE(leader.node.sendToFollowers(stale.data(), stale.size(), false, false));
}

TEST(LinkRoom, OnlyTheLeaderReachesAFollower)
{
    RoomNetwork network(3);
    ASSERT_TRUE(network.ok());
    LinkTestNode leader(network.host(0), "leader"), follower(network.host(1), "follower");
    ASSERT_TRUE(leader.started && follower.started);
    ASSERT_TRUE(formRoom(leader, follower));
    ScriptedPeer intruder(network.host(2));

    // A third host's session connection is closed at once: no prepare, no re-keying.
    const uint64_t session = follower.node.sessionCounter.load();
    Socket rogue;
    intruder.host.run([&] { rogue = connectSession(endpoint(network.address(1), LinkNode::sessionPort), 1500); });
    ASSERT_TRUE(rogue.isOpen());
    PreparePcm prepare;
    prepare.header = makeHeader(PreparePcmType, sizeof(prepare), 999);
    sendFrame(rogue, &prepare, sizeof(prepare));
    uint8_t byte = 0;
    EXPECT_TRUE(rogue.waitReadable(2000));
    EXPECT_LE(rogue.receive(&byte, 1), 0) << "closed by the follower";
    EXPECT_EQ(follower.node.sessionCounter.load(), session);
    EXPECT_TRUE(follower.snapshot().prepares.empty());

    // A spoofed Leave with the follower's id from another address changes nothing.
    NodeMessage leave;
    leave.header = makeHeader(Leave, sizeof(leave), 5);
    leave.nodeId = follower.node.nodeId();
    intruder.send(leave, endpoint(network.address(0), LinkNode::discoveryPort));

    // Follower requests count only from the follower's own address with the current session.
    RemoteCommand command;
    command.prefix.header = makeHeader(RemoteCommandType, sizeof(command), leader.node.sessionCounter.load());
    command.prefix.senderId = follower.node.nodeId();
    command.prefix.targetId = leader.node.nodeId();
    command.action = 3;
    intruder.send(command, endpoint(network.address(0), LinkNode::discoveryPort));
    ScriptedPeer followerHost(network.host(1));
    auto oldSession = command;
    oldSession.prefix.header.session -= 1;
    followerHost.send(oldSession, endpoint(network.address(0), LinkNode::discoveryPort));
    auto wrongTarget = command;
    wrongTarget.prefix.targetId += 1;
    followerHost.send(wrongTarget, endpoint(network.address(0), LinkNode::discoveryPort));
    command.action = 4;
    followerHost.send(command, endpoint(network.address(0), LinkNode::discoveryPort));
    ASSERT_TRUE(leader.waitFor([](auto& d) { return !d.commands.empty(); }));
    std::this_thread::sleep_for(200ms);
    const auto commands = leader.snapshot().commands;
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].action, 4);
    EXPECT_EQ(leader.node.followerCount, 1u);
    EXPECT_EQ(leader.node.state, LinkNode::Leading);

    // The real leader still opens the room stream.
    leader.inNamespace([&] { leader.node.startPcmSession(48000, false); });
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 1; }));
}

TEST(LinkRoom, AnUnreachableFollowerDelaysNothingButItsOwnConnection)
{
    RoomNetwork network(3);
    ASSERT_TRUE(network.ok());
    LinkTestNode leader(network.host(0), "leader"), follower(network.host(1), "follower");
    ASSERT_TRUE(leader.started && follower.started);
    ASSERT_TRUE(formRoom(leader, follower));

    // A scripted follower joins, then drops off the network.
    ScriptedPeer ghost(network.host(2));
    NodeMessage join;
    join.header = makeHeader(Join, sizeof(join), 2);
    join.nodeId = 77;
    ghost.send(join, endpoint(network.address(0), LinkNode::discoveryPort));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }, 1000ms));
    ASSERT_TRUE(network.setConnected(2, false));

    // Clock answers keep coming while the leader waits on the ghost's connection.
    Socket probe;
    follower.inNamespace([&] { probe.open(Socket::Kind::udp); });
    auto started = std::chrono::steady_clock::now();
    auto session =
        std::async(std::launch::async, [&] { leader.inNamespace([&] { leader.node.startPcmSession(48000, false); }); });
    uint64_t worst = 0;
    int answers = 0;
    while (session.wait_for(20ms) != std::future_status::ready)
    {
        ClockRequestMessage request;
        request.header = makeHeader(ClockRequest, sizeof(request), 1);
        request.t1 = lumentide::platform::monotonicNanoseconds();
        probe.sendTo(&request, sizeof(request), endpoint(network.address(0), LinkNode::clockPort));
        uint8_t reply[256];
        size_t received = 0;
        Ipv4Endpoint from;
        if (probe.receiveFrom(reply, sizeof(reply), 1000, received, from))
        {
            ++answers;
            worst = std::max(worst, lumentide::platform::monotonicNanoseconds() - request.t1);
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 2500ms) << "connecting is bounded";
    EXPECT_GT(answers, 10);
    EXPECT_LT(worst, 100000000u) << "clock answers were held up";
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    const auto status = leader.node.followerStatus();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_TRUE(status[0].connected);
    EXPECT_FALSE(status[1].connected);
    EXPECT_FALSE(leader.node.sendPlayAt(1)) << "the ghost never becomes ready";
    EXPECT_EQ(leader.node.state, LinkNode::Syncing);
}

TEST(LinkRoom, SendingRules)
{
    RoomNetwork network(4);
    ASSERT_TRUE(network.ok());
    LinkTestNode leader(network.host(0), "leader"), first(network.host(1), "first");
    ASSERT_TRUE(leader.started && first.started);
    ASSERT_TRUE(formRoom(leader, first));
    // Started once the first has joined, so the leader is the only available peer it hears.
    LinkTestNode third(network.host(3), "third");
    ASSERT_TRUE(third.started);

    // The second follower is scripted: it accepts the room stream, then hangs up.
    ScriptedPeer second(network.host(2));
    Socket listener, accepted;
    second.host.run(
        [&]
        {
            listener.open(Socket::Kind::tcp);
            listener.enableAddressReuse();
            listener.bindAnyAddress(LinkNode::sessionPort);
            listener.listen(4);
        });
    NodeMessage join;
    join.header = makeHeader(Join, sizeof(join), 2);
    join.nodeId = 2;
    second.send(join, endpoint(network.address(0), LinkNode::discoveryPort));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }, 1000ms));
    ASSERT_TRUE(formRoom(leader, third));

    leader.inNamespace([&] { leader.node.startPcmSession(48000, false); });
    Ipv4Endpoint from;
    accepted = listener.accept(from);
    ASSERT_TRUE(accepted.isOpen());
    ASSERT_TRUE(first.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    ASSERT_TRUE(third.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    accepted.close();

    // Fail-fast: the first send that fails at the second follower never reaches the third.
    const auto frames = ramp(16, 0.0f);
    uint64_t failedAt = 0;
    for (uint64_t position = 1; position < 100 && failedAt == 0; ++position)
    {
        auto block = pcmBlock(leader.node.sessionCounter.load(), position, 16);
        if (!leader.node.sendToFollowers(block.data(), block.size(), false, true))
            failedAt = position;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(failedAt, 0u);
    ASSERT_TRUE(first.waitFor([&](auto& d) { return d.blocks.size() == failedAt; }));
    ASSERT_TRUE(third.waitFor([&](auto& d) { return d.blocks.size() == failedAt - 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(third.snapshot().blocks.size(), failedAt - 1);
    EXPECT_EQ(first.snapshot().blocks.back().first, failedAt);

    // Without fail-fast the others still get it, and it counts as delivered.
    auto next = pcmBlock(leader.node.sessionCounter.load(), 500, 16);
    EXPECT_TRUE(leader.node.sendToFollowers(next.data(), next.size(), false, false));
    ASSERT_TRUE(third.waitFor([&](auto& d) { return d.blocks.size() == failedAt; }));

    // A droppable message returns at once while a blocked send holds the send lock.
    std::promise<void> release;
    auto released = release.get_future().share();
    third.blockHook = [released] { released.wait(); };
    leader.node.sendPcmBlock(600, frames.data(), 16); // parks the third follower's receiver
    const uint32_t bigFrames = (maximumFrameBytes - sizeof(BlockHeader)) / 8;
    const auto big = ramp(bigFrames, 0.0f);
    auto sending = std::async(std::launch::async, [&] { leader.node.sendPcmBlock(700, big.data(), bigFrames); });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(sending.wait_for(0ms), std::future_status::timeout) << "the big block is still being sent";
    TransportFlagsMessage flags;
    flags.header = makeHeader(TransportFlags, sizeof(flags), leader.node.sessionCounter.load());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(leader.node.sendToFollowers(&flags, sizeof(flags), true, false));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
    release.set_value();
    sending.wait();

    // A leader that leaves dissolves the room: each follower is told.
    leader.node.leave();
    EXPECT_EQ(leader.node.state, LinkNode::Alone);
    EXPECT_EQ(leader.node.followerCount, 0u);
    EXPECT_TRUE(first.waitFor([](auto& d) { return d.groupEnded == 1; }));
    EXPECT_TRUE(third.waitFor([](auto& d) { return d.groupEnded == 1; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(first.node.joined, 1) << "followers stay joined until they leave";
}

TEST(LinkNode, StartStopAndJoinAlone)
{
    lumentide::test::NamespaceThread host;
    ASSERT_TRUE(host.ok());
    host.shell("ip link set lo up");
    {
        LinkNode never;
        never.stop();
        never.stop();
    }
    LinkTestNode first(host, "first");
    ASSERT_TRUE(first.started);
    std::string error;
    EXPECT_FALSE(first.node.join(error));
    EXPECT_EQ(error, "no Lumentide peer discovered");
    EXPECT_EQ(first.node.state, LinkNode::Alone);

    // A second player in the same namespace cannot listen on the session port.
    LinkTestNode second(host, "second");
    EXPECT_FALSE(second.started);
    EXPECT_EQ(second.startError, "TCP listen 49551 failed");
    EXPECT_FALSE(second.node.isRunning());

    first.node.stop();
    first.node.stop();
    EXPECT_FALSE(first.node.isRunning());
    LinkTestNode third(host, "third");
    EXPECT_TRUE(third.started) << "the ports are free again";
}
