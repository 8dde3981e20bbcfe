// The exit-code table, run on the real host.
#include "Fixtures.h"
#include "HostRun.h"
#include "StreamServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumentide::radiohost::test;

namespace
{
// A loopback port with nobody listening on it.
std::uint16_t closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind pick a free one. getsockname then writes the chosen
    // port back into this structure, and closing the socket leaves nobody listening there.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}
} // namespace

TEST(HostExitCodes, BadArgumentsEndBeforeThePipeIsTouched)
{
    // The cases are no arguments at all, an option without its value, a pipe without a URL, and
    // rates that are zero or just past either end of the range.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--url", "http://127.0.0.1:1/", "--pipe"},
        {"--pipe", "LumentideRadio_x"},
        {"--url", "http://127.0.0.1:1/", "--rate", "0"},
        {"--url", "http://127.0.0.1:1/", "--rate", "7999"},
        {"--url", "http://127.0.0.1:1/", "--rate", "384001"},
    };
    for (const auto& arguments : cases)
    {
        const HostResult result = runHost(arguments);
        // back() must not be called on an empty vector, so the case without arguments gets its own
        // label.
        EXPECT_EQ(2, result.exitCode) << (arguments.empty() ? "no arguments" : arguments.back());
        EXPECT_FALSE(result.connected);
    }
}

TEST(HostExitCodes, NoPipeAfterTheRetriesIsPipeUnavailable)
{
    HostRunOptions options;
    options.createPipe = false;
    // Probe mode does not look at the rate, so 0 passes the argument check.
    const HostResult result = runHost({"--url", "http://127.0.0.1:1/", "--probe", "--rate", "0"}, options);
    EXPECT_EQ(3, result.exitCode);
}

TEST(HostExitCodes, APipeOthersCouldReachIsNotUsed)
{
    // A runtime folder that other users may enter could hold a stranger's socket.
    HostRunOptions options;
    // The mode is octal: 0755 lets the group and all others read and enter the folder. The exit
    // code is the same as for a pipe that does not exist.
    options.runtimeFolderMode = 0755;
    EXPECT_EQ(3, runHost({"--url", "http://127.0.0.1:1/", "--probe"}, options).exitCode);
}

TEST(HostExitCodes, UnreachableRefusedAndUnsupportedSourcesFailToOpen)
{
    StreamServer server;
    server.serveBody("/garbage", randomBytes(64 * 1024, 7));
    StreamRoute missing;
    missing.statusLine = "HTTP/1.0 404 Not Found";
    server.serve("/gone", missing);

    // The file case names a real MP3 fixture, so it fails for its scheme and not for a missing
    // file. "httpx" would get past a check that only compares the first four letters with "http".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"unreachable", "http://127.0.0.1:" + std::to_string(closedPort()) + "/stream"},
        {"not found", server.url("/gone")},
        {"garbage", server.url("/garbage")},
        {"file scheme", "file://" + fixturePath("m44.mp3")},
        {"other scheme", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/garbage"},
        {"scheme look-alike", "httpx://127.0.0.1:" + std::to_string(server.port()) + "/garbage"},
    };
    for (const auto& [label, url] : cases)
    {
        // The hint decides which decoding path is tried first, so each source is run with all
        // three. The outcome must be the same whichever path meets the failure.
        for (const char* hint : {"mp3", "flac", ""})
        {
            const HostResult result = runHost({"--url", url, "--codec", hint});
            EXPECT_EQ(10, result.exitCode) << label << " " << hint;
            // Exactly one record means that no codec or format was announced before the error.
            // Stopping here also protects the index below.
            ASSERT_EQ(1u, result.records.size()) << label;
            EXPECT_EQ(Error, result.records[0].type);
            EXPECT_EQ(1u, result.records[0].b) << label; // OPEN SOURCE
        }
    }
    // Other schemes are refused before any request: the server saw only its own two paths.
    for (const auto& request : server.requests())
        EXPECT_TRUE(request.requestLine.find("GET /garbage ") == 0 || request.requestLine.find("GET /gone ") == 0)
            << request.requestLine;
}

TEST(HostExitCodes, AShoutcastHeadWithoutAStatusCodeIsRefused)
{
    StreamServer server;
    // 4294967496 is no status, though read as an int it wraps around to 200.
    for (const char* statusLine : {"ICY", "ICY ", "ICY OK", "ICY 4294967496 OK"})
    {
        StreamRoute route;
        // The body is a FLAC file that decodes elsewhere in these tests, so only the status line
        // can be the reason for the refusal.
        route.body = fixtureBytes("f44.flac");
        route.statusLine = statusLine;
        server.serve("/icy", route);
        const HostResult result = runHost({"--url", server.url("/icy"), "--codec", "flac"});
        EXPECT_EQ(10, result.exitCode) << "'" << statusLine << "'";
        ASSERT_EQ(1u, result.records.size()) << "'" << statusLine << "'";
        EXPECT_EQ(Error, result.records[0].type);
        EXPECT_EQ(1u, result.records[0].b); // OPEN SOURCE
    }
}

TEST(HostExitCodes, MoreThanTwoChannelsHaveNoUsableOutput)
{
    StreamServer server;
    for (const char* name : {"a6ch.aac", "o6ch.opus"})
    {
        StreamRoute route;
        route.body = fixtureBytes(name);
        server.serve(std::string("/") + name, route);
        // The "opus" hint is also given for the AAC file, where it is wrong. Both files must still
        // end with the same error.
        const HostResult result = runHost({"--url", server.url(std::string("/") + name), "--codec", "opus"});
        EXPECT_EQ(11, result.exitCode) << name;
        // Unlike a source that fails to open, this one may have other records before the error, so
        // only the last one is examined. back() needs at least one record.
        ASSERT_FALSE(result.records.empty()) << name;
        EXPECT_EQ(Error, result.records.back().type);
        EXPECT_EQ(6u, result.records.back().b); // PCM AUTO
        EXPECT_TRUE(result.ofType(Audio).empty());
    }
}

TEST(HostExitCodes, AnyFailedRecordWriteIsPipeWriteFailed)
{
    StreamServer server;
    server.serveBody("/flac", fixtureBytes("f44.flac"));
    server.serveBody("/mp3", fixtureBytes("m44.mp3"));
    server.serveBody("/aac", fixtureBytes("a44.aac"));

    HostRunOptions options;
    // Five records reach past the announcements into the audio on every path. FLAC sends three
    // control records first, AAC two and hinted MP3 one, which leaves two, three and four audio
    // records before the pipe closes.
    options.closeAfterRecords = 5;
    // The three entries take different routes through the host: FLAC found by sniffing, MP3 chosen
    // by its hint, and AAC through the general decoder. Each has to report the failed write in the
    // same way.
    for (const auto& [path, hint] :
         std::vector<std::pair<std::string, std::string>>{{"/flac", ""}, {"/mp3", "mp3"}, {"/aac", "aac"}})
    {
        const HostResult result = runHost({"--url", server.url(path), "--codec", hint}, options);
        EXPECT_EQ(12, result.exitCode) << path;
    }
}
