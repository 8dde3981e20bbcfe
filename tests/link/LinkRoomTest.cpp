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
    if (!follower.waitUntil([&] { return sees(follower.node, leader.node.nodeId()); }))
        return false;
    std::string error;
    const auto before = leader.node.followerCount.load();
    return follower.node.join(error) && follower.waitUntil([&] { return follower.node.state == LinkNode::Joined; })
           && leader.waitUntil([&] { return leader.node.followerCount > before; });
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
    void announce(uint64_t id, const std::string& to, bool available)
    {
        AnnounceMessage announce;
        announce.header = makeHeader(Announce, sizeof(announce), 0);
        announce.nodeId = id;
        announce.available = available ? 1 : 0;
        send(announce, endpoint(to, LinkNode::discoveryPort));
    }
    // Announces itself to the node at the address, then asks to join it.
    void join(uint64_t id, const std::string& leaderAddress)
    {
        announce(id, leaderAddress, true);
        NodeMessage join;
        join.header = makeHeader(Join, sizeof(join), 2);
        join.nodeId = id;
        send(join, endpoint(leaderAddress, LinkNode::discoveryPort));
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

    // Each hears the other within about two seconds (announcements every second), with no
    // default route: the limited broadcast cannot leave, the bridge's own broadcast does.
    EXPECT_TRUE(network.host(0).shell("test -z \"$(ip route show default)\""));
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
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.state == LinkNode::Joined; }));
    EXPECT_EQ(leader.node.state, LinkNode::Leading);
    EXPECT_EQ(leader.node.followerCount, 1u);
    EXPECT_FALSE(follower.node.join(error));
    EXPECT_EQ(error, "already grouped");
    EXPECT_FALSE(leader.node.join(error));
    EXPECT_EQ(error, "already grouped");

    // Locked within about a second; both clocks are the same here, so the offset is within the round trip.
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.isClockLocked(); }));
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
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.allFollowersReady(); }));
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
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 0; }));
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

TEST(LinkRoom, AnUnreachableFollowerDelaysNothingAndLeavesTheRoom)
{
    RoomNetwork network(3);
    ASSERT_TRUE(network.ok());
    LinkTestNode leader(network.host(0), "leader"), follower(network.host(1), "follower");
    ASSERT_TRUE(leader.started && follower.started);
    ASSERT_TRUE(formRoom(leader, follower));

    // A scripted follower joins, then drops off the network.
    ScriptedPeer ghost(network.host(2));
    ghost.join(77, network.address(0));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }));
    ASSERT_TRUE(network.setConnected(2, false));

    // The room stream starts at once; the ghost's connection is tried on a thread of its own and
    // its failure takes it out of the room, leaving the follower's stream untouched. Reaching a host
    // that is gone takes seconds: the start returns with the ghost still in the room.
    uint64_t inRoomAfterStart = 0;
    leader.inNamespace(
        [&]
        {
            leader.node.startPcmSession(48000, false);
            inRoomAfterStart = leader.node.followerCount;
        });
    EXPECT_EQ(inRoomAfterStart, 2u) << "the start waited for the ghost's connection";
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    EXPECT_FALSE(leader.node.sendPlayAt(1)) << "the ghost is not ready";
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 1; }));
    const auto status = leader.node.followerStatus();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].id, follower.node.nodeId());
    EXPECT_TRUE(status[0].connected);
    EXPECT_EQ(leader.node.state, LinkNode::Syncing);
    follower.node.sendReady(0);
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.allFollowersReady(); }));
    EXPECT_TRUE(leader.node.sendPlayAt(1));
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.playAts.size() == 1; }));
    EXPECT_EQ(follower.snapshot().prepares.size(), 1u) << "dropping the ghost did not restart the stream";
}

TEST(LinkRoom, OnlyAnnouncedPlayersJoinAndSilentOnesAreDroppedAndTold)
{
    RoomNetwork network(3);
    ASSERT_TRUE(network.ok());
    LinkTestNode leader(network.host(0), "leader"), follower(network.host(1), "follower");
    ASSERT_TRUE(leader.started && follower.started);
    ASSERT_TRUE(follower.waitUntil([&] { return sees(leader.node, follower.node.nodeId()); }));

    // Joins from ids never announced, or announced from another address, are ignored.
    ScriptedPeer forger(network.host(2));
    for (uint64_t id = 1000; id < 3000; ++id)
    {
        NodeMessage join;
        join.header = makeHeader(Join, sizeof(join), 2);
        join.nodeId = id;
        forger.send(join, endpoint(network.address(0), LinkNode::discoveryPort));
    }
    NodeMessage stolen;
    stolen.header = makeHeader(Join, sizeof(stolen), 2);
    stolen.nodeId = follower.node.nodeId();
    forger.send(stolen, endpoint(network.address(0), LinkNode::discoveryPort));
    // Then it announces itself: once the leader lists it, the joins sent before have been handled
    // (the leader takes the host's datagrams in order; one the queue dropped is sent again).
    ASSERT_TRUE(leader.waitUntil(
        [&]
        {
            forger.announce(4242, network.address(0), true);
            return sees(leader.node, 4242);
        }));
    EXPECT_EQ(leader.node.followerCount, 0u);
    EXPECT_EQ(leader.node.state, LinkNode::Alone);

    // A scripted follower that takes no room stream is dropped at once; the real one plays on.
    ASSERT_TRUE(formRoom(leader, follower));
    ScriptedPeer ghost(network.host(2));
    ghost.host.run([&] { ghost.udp.bindAnyAddress(LinkNode::discoveryPort); });
    ghost.join(88, network.address(0));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }));
    leader.inNamespace([&] { leader.node.startPcmSession(48000, false); });
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 1; }));
    EXPECT_EQ(leader.node.followersDropped.load(), 1u);
    ASSERT_TRUE(follower.waitFor([](auto& d) { return d.prepares.size() == 1; }));

    // Still believing it follows, it is told it is out: the leader's Leave.
    ghost.announce(88, network.address(0), false);
    uint8_t buffer[2048];
    size_t received = 0;
    Ipv4Endpoint from;
    MessageHeader header;
    bool told = false;
    while (!told && ghost.udp.receiveFrom(buffer, sizeof(buffer), 2000, received, from))
    {
        NodeMessage leave;
        std::memcpy(&leave, buffer, std::min(received, sizeof(leave)));
        told = checkMessage(buffer, received, header) && header.type == Leave && leave.nodeId == leader.node.nodeId();
    }
    EXPECT_TRUE(told);

    // Back as a player it joins again; once its announcements are five seconds old it is dropped.
    ghost.join(88, network.address(0));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 1; }, 7000ms));
    EXPECT_EQ(leader.node.followersDropped.load(), 2u);
    EXPECT_EQ(leader.node.followerStatus()[0].id, follower.node.nodeId());
}

TEST(LinkRoom, AFollowerDroppedAsItLeavesHasLeftTheRoomWhenItsLeaveComes)
{
    RoomNetwork network(4);
    ASSERT_TRUE(network.ok());
    LinkTestNode leader(network.host(0), "leader"), follower(network.host(1), "follower");
    ASSERT_TRUE(leader.started && follower.started);
    ASSERT_TRUE(formRoom(leader, follower));
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.isClockLocked(); }));

    // A scripted follower's room stream breaks at once, as one does when its player goes, since
    // nothing takes the connection: it is dropped before its Leave comes in.
    ScriptedPeer leaver(network.host(2));
    leaver.join(99, network.address(0));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }));
    const int told = leader.snapshot().membershipChanges;
    leader.inNamespace([&] { leader.node.startPcmSession(48000, false); });
    ASSERT_TRUE(leader.waitFor([&](auto& d) { return d.membershipChanges == told + 1; }));
    ASSERT_EQ(leader.node.followersDropped.load(), 1u);
    const uint64_t epoch = leader.node.membershipEpoch, session = leader.node.sessionCounter;

    NodeMessage leave;
    leave.header = makeHeader(Leave, sizeof(leave), 3);
    leave.nodeId = 99;
    // Its id from another host takes no one out; once the leader lists the forger's announcement
    // after it, it has been handled.
    ScriptedPeer forger(network.host(3));
    forger.send(leave, endpoint(network.address(0), LinkNode::discoveryPort));
    ASSERT_TRUE(leader.waitUntil(
        [&]
        {
            forger.announce(4242, network.address(0), true);
            return sees(leader.node, 4242);
        }));
    EXPECT_EQ(leader.node.membershipEpoch, epoch);

    // From its own address, still announcing as a player does, its Leave changes the room's members.
    leaver.announce(99, network.address(0), false);
    leaver.send(leave, endpoint(network.address(0), LinkNode::discoveryPort));
    ASSERT_TRUE(leader.waitFor([&](auto& d) { return d.membershipChanges == told + 2; }));
    EXPECT_EQ(leader.node.membershipEpoch, epoch + 1);
    EXPECT_EQ(leader.node.sessionCounter, session + 1);
    EXPECT_EQ(leader.node.followerCount, 1u);
    EXPECT_EQ(leader.node.state, LinkNode::Leading);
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
    second.join(2, network.address(0));
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }));
    ASSERT_TRUE(formRoom(leader, third));

    leader.inNamespace([&] { leader.node.startPcmSession(48000, false); });
    Ipv4Endpoint from;
    accepted = listener.accept(from);
    ASSERT_TRUE(accepted.isOpen());
    ASSERT_TRUE(first.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    ASSERT_TRUE(third.waitFor([](auto& d) { return d.prepares.size() == 1; }));
    accepted.close();

    // The hang-up fails the second's next send: it is dropped, and the others get every block.
    const auto frames = ramp(16, 0.0f);
    for (uint64_t position = 1; position <= 20; ++position)
    {
        leader.node.sendPcmBlock(position, frames.data(), 16);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(leader.waitUntil([&] { return leader.node.followerCount == 2; }));
    EXPECT_EQ(leader.node.followersDropped.load(), 1u);
    ASSERT_TRUE(first.waitFor([](auto& d) { return d.blocks.size() == 20; }));
    ASSERT_TRUE(third.waitFor([](auto& d) { return d.blocks.size() == 20; }));
    EXPECT_EQ(third.snapshot().blocks.back().first, 20u);

    // A follower that stops reading holds up neither the sender nor the others.
    std::promise<void> release;
    auto released = release.get_future().share();
    third.blockHook = [released] { released.wait(); };
    leader.node.sendPcmBlock(600, frames.data(), 16); // parks the third follower's receiver
    // Eight blocks of a megabyte: more than the socket buffers hold.
    const uint32_t bigFrames = 131072;
    const auto big = ramp(bigFrames, 0.0f);
    ASSERT_TRUE(third.waitFor([](auto& d) { return d.blocks.size() == 20; }));
    // The sends end while the third follower is still parked, and the first gets every block meanwhile.
    auto sends = std::async(std::launch::async,
                            [&]
                            {
                                for (uint64_t i = 0; i < 8; ++i)
                                    leader.node.sendPcmBlock(700 + i, big.data(), bigFrames);
                            });
    const bool sent = sends.wait_for(lumentide::test::loadedMachineLimit) == std::future_status::ready;
    const bool firstGotThem = sent && first.waitFor([](auto& d) { return d.blocks.size() == 29; });
    release.set_value();
    ASSERT_TRUE(sent) << "the sender waited for a follower that stopped reading";
    ASSERT_TRUE(firstGotThem);
    ASSERT_TRUE(third.waitFor([](auto& d) { return d.blocks.size() == 29; }));
    EXPECT_EQ(leader.node.followerCount, 2u);

    // A leader that leaves dissolves the room: each follower is told.
    leader.node.leave();
    EXPECT_EQ(leader.node.state, LinkNode::Alone);
    EXPECT_EQ(leader.node.followerCount, 0u);
    EXPECT_TRUE(first.waitFor([](auto& d) { return d.groupEnded == 1; }));
    EXPECT_TRUE(third.waitFor([](auto& d) { return d.groupEnded == 1; }));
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

TEST(LinkNode, AloneItWaitsForDatagramsAboutOnceASecondAndStillStopsAtOnce)
{
    using namespace std::chrono_literals;
    lumentide::test::NamespaceThread host;
    ASSERT_TRUE(host.ok());
    host.shell("ip link set lo up");
    LinkTestNode alone(host, "alone");
    ASSERT_TRUE(alone.started);
    std::this_thread::sleep_for(300ms);

    // Polling every 100 and 50 ms, the two threads waited some 60 times in 2 s.
    const uint64_t before = alone.node.receiveWaits.load();
    std::this_thread::sleep_for(2s);
    EXPECT_LE(alone.node.receiveWaits.load() - before, 6u);

    // Their waits have no time-out to run out: stop() itself has to wake them.
    const auto stopping = std::chrono::steady_clock::now();
    alone.node.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
    EXPECT_FALSE(alone.node.isRunning());
}
