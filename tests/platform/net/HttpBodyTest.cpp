// Whole-body reads with a cap and an overall time-out, against loopback servers.
#include "StreamServer.h"

#include "platform/net/HttpBody.h"

#include <gtest/gtest.h>

using namespace lumentide::platform::net;
using lumentide::radiohost::test::StreamRoute;
using lumentide::radiohost::test::StreamServer;

namespace
{
HttpRequestOptions quickOptions() { return plainGetOptions("test", "*/*", std::chrono::milliseconds(2000)); }
} // namespace

TEST(HttpBody, AnOversizedBodyAndATrickleEndWithTheirOwnError)
{
    StreamServer server;
    server.serveBody("/small", std::vector<uint8_t>(1000, 'x'));
    server.serveBody("/large", std::vector<uint8_t>(300000, 'x'));
    // One byte of body, then the 4096-byte tail without end, so a reader waiting for the end of
    // the body would never return.
    StreamRoute endless; // a server that never stops sending
    endless.body = {'x'};
    endless.endlessTail = std::vector<uint8_t>(4096, 'y');
    server.serve("/endless", endless);
    // At 200 bytes a second the 100000 bytes would take 500 seconds, so only the overall time-out
    // can end this one.
    StreamRoute trickle; // far below any size cap, and each byte in time for the receive time-out
    trickle.body = std::vector<uint8_t>(100000, 'z');
    trickle.bytesPerSecond = 200;
    server.serve("/trickle", trickle);

    // The cap is inclusive: 1000 bytes under a cap of 1000 are complete.
    const auto small = fetchHttpBody(server.url("/small"), quickOptions(), 1000, std::chrono::seconds(5));
    EXPECT_EQ(small.end, HttpBodyEnd::complete);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.bytes.size(), 1000u);

    // With the cap at 999 the small body is just one byte over, and the endless one shows that the
    // verdict falls once the cap is passed, not at the end of the body.
    for (const char* path : {"/small", "/large", "/endless"})
    {
        const auto capped = fetchHttpBody(server.url(path), quickOptions(), 999, std::chrono::seconds(5));
        EXPECT_EQ(capped.end, HttpBodyEnd::tooLarge) << path;
        EXPECT_EQ(capped.bytes.size(), 999u) << path; // the start, for readers that take one
        EXPECT_TRUE(capped.hasUsableStart()) << path;
    }
    EXPECT_EQ(describeHttpBodyEnd(HttpBodyEnd::tooLarge), "body over its size limit");

    const auto started = std::chrono::steady_clock::now();
    const auto slow =
        fetchHttpBody(server.url("/trickle"), quickOptions(), size_t(1) << 20, std::chrono::milliseconds(700));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(slow.end, HttpBodyEnd::timedOut);
    // Some 140 bytes can arrive in 700 ms, but a timed-out body hands out none of them, unlike one
    // that is too large.
    EXPECT_TRUE(slow.bytes.empty());
    EXPECT_FALSE(slow.hasUsableStart());
    // Here that is 0.7 s plus the 2 s of quickOptions, 2.7 s in all, which leaves some room for a
    // slow machine.
    EXPECT_LT(took, std::chrono::seconds(4)); // the overall time-out plus at most one receive wait
    EXPECT_EQ(describeHttpBodyEnd(HttpBodyEnd::timedOut), "body not complete within its time limit");
}

TEST(HttpBody, NoAnswerAndCancelBeforeTheBody)
{
    StreamServer server;
    server.serveBody("/x", {'a'});
    EXPECT_EQ(fetchHttpBody("file:///etc/passwd", quickOptions(), 10, std::chrono::seconds(1)).end,
              HttpBodyEnd::badUrl);
    // Nothing is expected to listen on this loopback port, so the connection itself fails.
    EXPECT_EQ(fetchHttpBody("http://127.0.0.1:9/", quickOptions(), 10, std::chrono::seconds(1)).end,
              HttpBodyEnd::noAnswer);
    // Set before the call, so the fetch must report the cancel although the server has a body
    // ready that fits the cap.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(fetchHttpBody(server.url("/x"), quickOptions(), 10, std::chrono::seconds(1), &cancel).end,
              HttpBodyEnd::cancelled);
}
