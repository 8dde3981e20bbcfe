// What the server sees of each path's request.
#include "Fixtures.h"
#include "HostRun.h"
#include "StreamServer.h"

#include <gtest/gtest.h>

using namespace lumentide::radiohost::test;

namespace
{
// Keeps the order of arrival, so comparing the result checks order as well as content. Host is
// left out because it names the address of the test server, not a choice of the host.
std::vector<std::string> headerLines(const RecordedRequest& request)
{
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers)
        if (name != "Host")
            lines.push_back(name + ": " + value);
    return lines;
}
} // namespace

TEST(RequestHeaders, EachPathSendsItsOwnUserAgentAndHeaders)
{
    StreamServer server;
    server.serveBody("/radio", fixtureBytes("m44.mp3"));
    // Sniffer, MP3 path; then, with no hint, sniffer and the general decoder.
    ASSERT_EQ(0, runHost({"--url", server.url("/radio?station=1"), "--codec", "mp3"}).exitCode);
    // Without a hint the run still starts with the sniffer's request, so the two runs make two
    // requests each.
    ASSERT_EQ(0, runHost({"--url", server.url("/radio?station=1")}).exitCode);

    const auto requests = server.requests();
    // Exactly four: a retry or an extra probe would shift the indexes used below.
    ASSERT_EQ(4u, requests.size());
    for (const auto& request : requests)
        EXPECT_EQ("GET /radio?station=1 HTTP/1.1", request.requestLine);

    // The whole list is compared, so an added, missing or moved header fails. Adjacent literals
    // join, which makes the three Accept lines one entry.
    const std::vector<std::string> streamHeaders{
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) Lumentide/9.36 Radio",
        "Accept: audio/flac, audio/x-flac, application/flac, audio/ogg, application/ogg, audio/opus, audio/vorbis, "
        "audio/mpeg, audio/aac, application/octet-stream, */*",
        "Accept-Language: it-IT,it;q=0.9,en;q=0.7",
        "Cache-Control: no-cache",
        "Pragma: no-cache",
        "Icy-MetaData: 0",
        "Connection: keep-alive",
    };
    EXPECT_EQ(streamHeaders, headerLines(requests[0]));
    // The hint of the first run must not change what the sniffer sends.
    EXPECT_EQ(streamHeaders, headerLines(requests[2]));

    // Shorter than the sniffer's list: it has no Accept-Language and accepts only MPEG types and
    // the generic ones.
    const std::vector<std::string> mp3Headers{
        "User-Agent: Lumentide Radio Decoder Host/9.25l",
        "Accept: audio/mpeg, audio/mp3, application/octet-stream, */*",
        "Cache-Control: no-cache",
        "Pragma: no-cache",
        "Icy-MetaData: 0",
        "Connection: keep-alive",
    };
    EXPECT_EQ(mp3Headers, headerLines(requests[1]));

    // Only the user agent is pinned for the general decoder; its other headers are free to differ.
    EXPECT_EQ("Lumentide/9.25 Radio Decoder", requests[3].header("User-Agent"));
}

TEST(RequestHeaders, RedirectsAreFollowedOnlyToHttp)
{
    StreamServer server;
    server.serveBody("/flac", fixtureBytes("f44.flac"));
    // A relative target, to be resolved against the server's own address.
    StreamRoute moved;
    moved.statusLine = "HTTP/1.1 302 Found";
    moved.headers = {"Location: /flac", "Content-Length: 0"};
    server.serve("/moved", moved);
    StreamRoute toFile;
    toFile.statusLine = "HTTP/1.1 302 Found";
    // fixturePath makes the file first, so the refusal cannot come from a missing target.
    toFile.headers = {"Location: file://" + fixturePath("m44.mp3"), "Content-Length: 0"};
    server.serve("/to-file", toFile);

    const HostResult followed = runHost({"--url", server.url("/moved")});
    EXPECT_EQ(0, followed.exitCode);
    // The three seconds of f44.flac, 132300 frames, show that the redirect led to the full body.
    EXPECT_EQ(3u * 44100u, followed.audioFrames());

    // The refusal has to hold whichever hint steers the run, with the same exit code and not a
    // single audio record.
    for (const char* hint : {"", "mp3", "flac"})
    {
        const HostResult refused = runHost({"--url", server.url("/to-file"), "--codec", hint});
        EXPECT_EQ(10, refused.exitCode) << hint;
        EXPECT_TRUE(refused.ofType(Audio).empty()) << hint;
    }
}
