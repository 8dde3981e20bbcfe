// The room stream's framing read back through a connected socket pair: what sendFrame writes,
// readFrame returns whole, and it stops at a prefix out of bounds or a frame the stream cuts short.
#include "link/LinkSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace lumentide::distributed;
using lumentide::platform::net::Socket;

namespace
{
std::vector<uint8_t> prefixed(uint32_t prefix, size_t bytes)
{
    std::vector<uint8_t> out(4 + bytes, 0x5A);
    std::memcpy(out.data(), &prefix, 4);
    return out;
}
} // namespace

TEST(LinkSessionFrames, AFrameIsReadWholeAndTheStreamEndsAtItsFirstFault)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> tail; // after two good frames
        size_t frames;             // whole frames read
    };
    const Case cases[] = {
        {"nothing more", {}, 2},
        {"a prefix below a message header", prefixed(19, 19), 2},
        {"a prefix above the largest frame", prefixed(16777217, 8), 2},
        {"a frame cut short", prefixed(40, 39), 2},
        {"half a prefix", {40, 0}, 2},
        {"a third frame", prefixed(20, 20), 3},
    };
    for (const auto& c : cases)
    {
        Socket leader, follower;
        ASSERT_TRUE(Socket::connectedPair(leader, follower));
        const std::vector<uint8_t> first(20, 1), second(300000, 2), tail(7, 3);
        std::thread writer(
            [&]
            {
                // A block's fixed part and its payload go out as one frame.
                EXPECT_TRUE(sendFrame(leader, first.data(), first.size()));
                EXPECT_TRUE(sendFrame(leader, second.data(), second.size() - tail.size(), tail.data(), tail.size()));
                EXPECT_TRUE(sendAll(leader, c.tail.data(), c.tail.size()));
                leader.close();
            });
        std::vector<uint8_t> frame;
        size_t frames = 0;
        while (readFrame(follower, frame))
        {
            ++frames;
            const size_t expected = frames == 1 ? 20 : frames == 2 ? 300000 : 20;
            EXPECT_EQ(frame.size(), expected) << c.what;
            if (frames == 2 && frame.size() == expected)
            {
                EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.end() - 7), std::vector<uint8_t>(299993, 2));
                EXPECT_EQ(std::vector<uint8_t>(frame.end() - 7, frame.end()), tail);
            }
        }
        writer.join();
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}
