// A leader's room stream on arbitrary bytes, read by the Link session's own frame reader over a
// pair of connected stream sockets, each frame handed to a follower node as its session thread
// hands it on. Whatever the bytes, the reader returns exactly the frames the stream holds, in
// order, and stops at the first length prefix out of bounds or a frame cut short by the end of the
// stream; the node never reads or writes outside a buffer.
//
// Input: the stream, as a leader writes it: frames of a little-endian u32 length and that many
// bytes.
#include "link/LinkMessages.h"
#include "link/LinkNode.h"
#include "link/LinkSession.h"
#include "platform/system/Clock.h"
#include "tests/player-fuzz/LinkFuzzCallbacks.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using namespace lumentide::distributed;
using namespace lumentide::distributed::fuzz;
using lumentide::platform::net::Ipv4Endpoint;
using lumentide::platform::net::Socket;

std::atomic<uint64_t> fakeNow{0};
uint64_t readFakeClock() { return fakeNow.fetch_add(1000); }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::signal(SIGPIPE, SIG_IGN);
    lumentide::platform::setMonotonicClockForTesting(&readFakeClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fakeNow = 1000000000000ull;
    Socket leader, follower;
    if (!Socket::connectedPair(leader, follower))
        std::abort();
    std::thread writer(
        [&leader, data, size]
        {
            // The reader may stop early and close its end: the send then fails.
            sendAll(leader, data, size);
            leader.close();
        });

    const Ipv4Endpoint from{0x0A000002, LinkNode::discoveryPort};
    LinkNode node;
    node.setCallbacksForTesting(fuzzCallbacks());
    joinAsFollower(node, 77, from);

    std::vector<uint8_t> frame;
    size_t at = 0;
    while (readFrame(follower, frame))
    {
        uint32_t prefix = 0;
        if (size - at < 4)
            std::abort();
        std::memcpy(&prefix, data + at, 4);
        if (!isAcceptedFramePrefix(prefix) || size - at - 4 < prefix || frame.size() != prefix
            || std::memcmp(frame.data(), data + at + 4, prefix) != 0)
            std::abort();
        at += 4 + size_t(prefix);
        node.receiveForTesting(LinkNode::Channel::followerStream, frame.data(), frame.size(), from);
    }
    // It stopped where the stream holds no further whole frame within bounds.
    if (size - at >= 4)
    {
        uint32_t prefix = 0;
        std::memcpy(&prefix, data + at, 4);
        if (isAcceptedFramePrefix(prefix) && size - at - 4 >= prefix)
            std::abort();
    }
    follower.close();
    writer.join();
    node.leave();
    return 0;
}
