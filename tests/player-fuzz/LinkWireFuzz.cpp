// The Link wire on arbitrary bytes: a node alone, following a leader or leading a follower takes a
// peer's datagrams on its discovery and clock ports and the frames of a follower's room stream, and
// never reads or writes outside a buffer, leaks, or leaves the language's rules. No network: the
// bytes are handed to the node as its receiving threads would hand them, on one thread, with a clock
// of its own so that every run is the same.
//
// Input: the first byte picks the node's role (alone, follower, leader), then records of one
// operation byte, a little-endian u16 length and that many bytes. Operation, low two bits: 0 a
// discovery datagram, 1 a clock datagram, 2 bytes of the room stream (length-prefixed frames, as a
// leader writes them), 3 time passing (the record's first eight bytes, at most about four seconds).
// Bit 2: from a second peer rather than the leader or follower. Bit 3: a follower request's target
// becomes this node's id, which is drawn at random and which the input cannot know.
#include "link/LinkNode.h"
#include "platform/system/Clock.h"
#include "tests/player-fuzz/LinkFuzzCallbacks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace lumentide::distributed;
using namespace lumentide::distributed::fuzz;
using lumentide::platform::net::Ipv4Endpoint;

constexpr uint64_t leaderId = 77, followerId = 5;

std::atomic<uint64_t> fakeNow{0};
uint64_t readFakeClock() { return fakeNow.fetch_add(1000); }

Ipv4Endpoint peer(uint32_t address, uint16_t port) { return {address, port}; }

// What the model asks of the node while it plays, from whatever the bytes left in it.
void query(LinkNode& node)
{
    {
        std::lock_guard lock(node.clockMutex);
        const auto& clock = node.clockModel();
        sink = sink ^ (clock.isPrecise() ? 1u : 0u) ^ static_cast<uint32_t>(clock.offsetNs())
               ^ static_cast<uint32_t>(clock.roundTripNs())
               ^ static_cast<uint32_t>(static_cast<int32_t>(clock.driftPpm() * 1000.0));
    }
    sink = sink ^ (node.isClockLocked() ? 2u : 0u);
    for (const auto& status : node.followerStatus())
        sink = sink ^ static_cast<uint32_t>(status.id);
    for (const auto& p : node.peers())
        touch(p.name.data(), p.name.size());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lumentide::platform::setMonotonicClockForTesting(&readFakeClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fakeNow = 1000000000000ull; // a thousand seconds after boot
    const Ipv4Endpoint first = peer(0x0A000002, LinkNode::discoveryPort);
    const Ipv4Endpoint second = peer(0x0A000003, LinkNode::discoveryPort);

    LinkNode node;
    node.setCallbacksForTesting(fuzzCallbacks());
    const int role = data[0] % 3;
    if (role == 1)
        joinAsFollower(node, leaderId, first);
    else if (role == 2)
    {
        hand(node, LinkNode::Channel::discovery, makeAnnounce(followerId, true, "follower"), first);
        NodeMessage join;
        join.header = makeHeader(Join, sizeof(join), 2);
        join.nodeId = followerId;
        hand(node, LinkNode::Channel::discovery, join, first);
    }

    std::vector<uint8_t> stream;
    bool streamOpen = true;
    size_t at = 1;
    while (at + 3 <= size)
    {
        const uint8_t op = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        std::vector<uint8_t> bytes(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        auto from = (op & 4) != 0 ? second : first;
        switch (op & 3)
        {
        case 0:
            if ((op & 8) != 0 && bytes.size() >= sizeof(FollowerRequestPrefix))
            {
                const uint64_t id = node.nodeId();
                std::memcpy(bytes.data() + offsetof(FollowerRequestPrefix, targetId), &id, sizeof(id));
            }
            node.receiveForTesting(LinkNode::Channel::discovery, bytes.data(), bytes.size(), from);
            break;
        case 1:
            from.port = LinkNode::clockPort;
            node.receiveForTesting(LinkNode::Channel::clock, bytes.data(), bytes.size(), from);
            break;
        case 2:
            // Frames as the follower's receive loop reads them: a prefix out of bounds ends the stream.
            if (!streamOpen)
                break;
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            while (streamOpen && stream.size() >= 4)
            {
                uint32_t prefix = 0;
                std::memcpy(&prefix, stream.data(), 4);
                if (!isAcceptedFramePrefix(prefix))
                    streamOpen = false;
                else if (stream.size() - 4 >= prefix)
                {
                    node.receiveForTesting(LinkNode::Channel::followerStream, stream.data() + 4, prefix, from);
                    stream.erase(stream.begin(), stream.begin() + 4 + prefix);
                }
                else
                    break;
            }
            break;
        default:
        {
            uint64_t step = 0;
            if (!bytes.empty())
                std::memcpy(&step, bytes.data(), std::min<size_t>(bytes.size(), sizeof(step)));
            fakeNow += step & 0xFFFFFFFFull;
            break;
        }
        }
        query(node);
    }
    // Leaving joins the clock request thread, should an Accept have started one.
    node.leave();
    return 0;
}
