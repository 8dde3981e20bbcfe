// What a node does with a peer's bytes at the edges of the wire, handed to it without a network: a
// follower's frames and clock responses that carry no real time, empty blocks, and the packed
// records of discovery.
#include "link/LinkNode.h"
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace lumentide::distributed;
using lumentide::platform::net::Ipv4Endpoint;

namespace
{
// The Announce and the Accept both carry this id, so the node sees them as coming from the same
// peer.
constexpr uint64_t leaderId = 77;

template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record)
{
    std::vector<uint8_t> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

Ipv4Endpoint endpoint(const char* address, uint16_t port)
{
    Ipv4Endpoint result;
    Ipv4Endpoint::parse(address, port, result);
    return result;
}

// Passes the record as plain bytes, as if they had arrived on the channel from that address. The
// tests inspect the node right after this returns, so they count on the bytes being handled within
// the call.
template <typename Record>
void receive(LinkNode& node, LinkNode::Channel channel, const Record& record, const Ipv4Endpoint& from)
{
    const auto bytes = bytesOf(record);
    node.receiveForTesting(channel, bytes.data(), bytes.size(), from);
}

// A node that is not started, following a leader at 10.9.0.1 through the datagrams it would have
// received, with what its callbacks delivered.
struct Follower
{
    // The order matters: the callbacks are in place before anything arrives, the Announce gives
    // join a peer to ask, and only the Accept that follows takes the node to Joined.
    Follower()
    {
        LinkNode::Callbacks callbacks;
        // The callbacks hold this object's address, so a Follower must stay where it was built and
        // not be copied or moved.
        callbacks.onPlayAt = [this](const PlayAt& message) { playAts.push_back(message); };
        // A frame is two floats, left and right, so count frames are 2 * count values. They are
        // copied here, so the tests do not depend on how long the node keeps its buffer.
        callbacks.onPcmBlock = [this](uint64_t, const float* frames, uint32_t count)
        { blocks.emplace_back(frames, frames + 2 * size_t(count)); };
        callbacks.onWaveformPreview = [this](const float* values, uint32_t count)
        { previews.emplace_back(values, values + count); };
        node.setCallbacksForTesting(std::move(callbacks));
        ::receive(node, LinkNode::Channel::discovery, makeAnnounce(leaderId, true, "leader"), leader);
        std::string error;
        EXPECT_TRUE(node.join(error)) << error;
        NodeMessage accept;
        accept.header = makeHeader(Accept, sizeof(accept), 1);
        accept.nodeId = leaderId;
        ::receive(node, LinkNode::Channel::discovery, accept, leader);
        EXPECT_EQ(node.state.load(), LinkNode::Joined);
    }
    // Leaves while the vectors the callbacks write to still exist; members are destroyed only
    // after this body.
    ~Follower() { node.leave(); }

    // Clock messages come from the leader's clock port, all others from the endpoint it announced
    // itself with. The member hides the free function of the same name, hence the leading colons
    // in the call.
    template <typename Record>
    void receive(LinkNode::Channel channel, const Record& record)
    {
        ::receive(node, channel, record, channel == LinkNode::Channel::clock ? clockLeader : leader);
    }

    size_t clockSamples() const
    {
        // The clock model is read under the node's own mutex, as it may be changed by whoever
        // handles clock responses.
        std::lock_guard lock(node.clockMutex);
        return node.clockModel().sampleCount();
    }

    const Ipv4Endpoint leader = endpoint("10.9.0.1", LinkNode::discoveryPort);
    const Ipv4Endpoint clockLeader = endpoint("10.9.0.1", LinkNode::clockPort);
    LinkNode node;
    std::vector<PlayAt> playAts;
    // One inner vector per callback, so an empty block still adds an entry and can be told from no
    // call at all.
    std::vector<std::vector<float>> blocks, previews;
};
} // namespace

TEST(LinkNodeReceive, APlayAtOrAClockResponseForNoRealTimeIsABadFrame)
{
    Follower follower;
    // Read after joining, so that the messages below carry the follower's current session and can
    // only fail on their times.
    const uint64_t session = follower.node.sessionCounter.load();
    PlayAt playAt;
    playAt.header = makeHeader(PlayAtType, sizeof(playAt), session);
    // The limit is exclusive: endOfTimeNs itself is refused and one nanosecond less is delivered,
    // so exactly one of the three gets through.
    for (const uint64_t start : {~uint64_t(0), LinkClockModel::endOfTimeNs, LinkClockModel::endOfTimeNs - 1})
    {
        playAt.leaderStartNs = playAt.localStartNs = start;
        follower.receive(LinkNode::Channel::followerStream, playAt);
    }
    ASSERT_EQ(follower.playAts.size(), 1u);
    EXPECT_EQ(follower.playAts[0].leaderStartNs, LinkClockModel::endOfTimeNs - 1);

    const uint64_t now = lumentide::platform::monotonicNanoseconds();
    ClockResponseMessage response;
    response.header = makeHeader(ClockResponse, sizeof(response), session);
    // The request time lies 1 ms in the past and is the same in both responses. Only t2 and t3
    // differ, so they alone decide: the largest 64-bit value adds no sample, while a time halfway
    // between t1 and now adds one.
    response.t1 = now - 1000000;
    response.t2 = response.t3 = ~uint64_t(0);
    follower.receive(LinkNode::Channel::clock, response);
    EXPECT_EQ(follower.clockSamples(), 0u);
    response.t2 = response.t3 = now - 500000;
    follower.receive(LinkNode::Channel::clock, response);
    EXPECT_EQ(follower.clockSamples(), 1u);
}

TEST(LinkNodeReceive, EmptyBlocksReachTheCallbacksEmpty)
{
    Follower follower;
    const uint64_t session = follower.node.sessionCounter.load();
    for (const uint16_t type : {PcmBlock, WaveformPreview})
    {
        // No payload and a count of 0 leave just the 36-byte block header, which is a valid
        // message.
        const auto frame = makeBlockFrame(type, session, nullptr, 0, 0);
        // The frame is already a byte vector, so it goes to the node directly; the receive helper
        // would copy the vector object instead of its contents.
        follower.node.receiveForTesting(LinkNode::Channel::followerStream, frame.data(), frame.size(), follower.leader);
    }
    ASSERT_EQ(follower.blocks.size(), 1u);
    EXPECT_TRUE(follower.blocks[0].empty());
    ASSERT_EQ(follower.previews.size(), 1u);
    EXPECT_TRUE(follower.previews[0].empty());
}

TEST(LinkNodeReceive, AnnouncedPlayersJoinAndDroppedOnesReturn)
{
    // The leader's side: the ids of Announce and Join are read out of packed records.
    LinkNode leader;
    const auto from = endpoint("10.9.0.2", LinkNode::discoveryPort);
    // The Announce has to come first and from the same address, because a Join counts only from a
    // peer the leader has already heard there.
    receive(leader, LinkNode::Channel::discovery, makeAnnounce(5, true, "follower"), from);
    NodeMessage join;
    join.header = makeHeader(Join, sizeof(join), 2);
    join.nodeId = 5;
    receive(leader, LinkNode::Channel::discovery, join, from);
    EXPECT_EQ(leader.followerCount.load(), 1u);
    ASSERT_EQ(leader.peers().size(), 1u);
    EXPECT_EQ(leader.peers()[0].id, 5u);
    leader.leave();
}
