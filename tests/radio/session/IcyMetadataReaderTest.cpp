// The title reader on its own connection to loopback ICY servers (the suite runs in its own
// network namespace).
#include "SessionHarness.h"
#include "StreamServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>

using lumentide::app::RadioHostSession;
using lumentide::app::RadioHostSessionTestAccess;
using lumentide::radiohost::test::StreamRoute;
using lumentide::radiohost::test::StreamServer;
using lumentide::test::wide;

namespace
{
// The tests send this same number as icy-metaint. If header and body disagreed, the reader would
// take an audio byte for a block length.
constexpr uint32_t interval = 1000;

// interval audio bytes, then a metadata block for each text ("" sends the empty block).
std::vector<uint8_t> icyBody(const std::vector<std::string>& texts)
{
    std::vector<uint8_t> body;
    for (const auto& text : texts)
    {
        body.insert(body.end(), interval, 0x55);
        if (text.empty())
        {
            // A length byte of 0 is the whole block; audio follows straight after it.
            body.push_back(0);
            continue;
        }
        std::string block = "StreamTitle='" + text + "';";
        // The length byte counts units of 16 bytes, so the text is zero-padded to a full unit:
        // "Solo" gives 19 characters, padded to 32 and announced as 2. One byte announces at most
        // 255 units, so a block must not exceed 4080 bytes.
        block.resize((block.size() + 15) / 16 * 16, '\0');
        body.push_back(static_cast<uint8_t>(block.size() / 16));
        body.insert(body.end(), block.begin(), block.end());
    }
    body.insert(body.end(), interval / 2, 0x55); // the stream then ends
    return body;
}

// Collects the reported artist and title pairs. The callback holds a pointer to this object, which
// must therefore outlive the reader; the lock covers sessions that report from a thread of their
// own.
struct Titles
{
    std::mutex lock;
    std::vector<std::pair<std::wstring, std::wstring>> seen;

    RadioHostSession::MetadataCallback callback()
    {
        return [this](const std::wstring& artist, const std::wstring& title)
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.emplace_back(artist, title);
        };
    }
};

std::vector<std::pair<std::wstring, std::wstring>> read(StreamServer& server, StreamRoute route)
{
    server.serve("/live", std::move(route));
    RadioHostSession session;
    Titles titles;
    RadioHostSessionTestAccess::readTitles(session, wide(server.url("/live")), titles.callback());
    // Copied without the lock, which relies on readTitles having made its last callback before it
    // returns.
    return titles.seen;
}
} // namespace

TEST(IcyMetadataReader, OneTitlePerChangeWithTheRequestItsServersExpect)
{
    for (const std::string status : {"HTTP/1.0 200 OK", "ICY 200 OK", "HTTP/1.1 404 Not Found"})
    {
        StreamServer server;
        StreamRoute route;
        route.statusLine = status;
        route.headers = {"Content-Type: audio/mpeg", "icy-metaint: " + std::to_string(interval)};
        // Six blocks give three reports. The repeated title is dropped, and the empty block does
        // not make the reader forget it, so its third appearance is silent too. The lone byte E9
        // is not valid UTF-8 and must arrive as U+00E9. "Solo" has no " - ", so all of it becomes
        // the title and the artist stays empty.
        route.body = icyBody(
            {"Artist One - First", "Artist One - First", "", "Artist One - First", "Caf\xE9 Band - Second", "Solo"});
        const auto seen = read(server, route);
        const std::vector<std::pair<std::wstring, std::wstring>> expected{
            {L"Artist One", L"First"}, {L"Caf\u00e9 Band", L"Second"}, {L"", L"Solo"}};
        EXPECT_EQ(expected, seen) << status << ": the status is not examined";

        const auto requests = server.requests();
        // A reader that reconnected at the end of the stream would show up here; the server is new
        // for each status, so earlier rounds do not count.
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("GET /live HTTP/1.1", requests[0].requestLine);
        EXPECT_EQ("Lumentide/9.19", requests[0].header("User-Agent"));
        EXPECT_EQ("1", requests[0].header("Icy-MetaData"));
        EXPECT_EQ("*/*", requests[0].header("Accept"));
        EXPECT_EQ("close", requests[0].header("Connection"));
    }
}

TEST(IcyMetadataReader, EndsQuietlyWithoutAnIntervalOrAServer)
{
    StreamServer server;
    for (const std::string header : {"", "icy-metaint: 0", "icy-metaint: nonsense"})
    {
        StreamRoute route;
        if (!header.empty())
            route.headers = {header};
        // The body does hold a title after 1000 bytes, so an empty result shows that no interval
        // was assumed.
        route.body = icyBody({"A - B"});
        EXPECT_TRUE(read(server, route).empty()) << header;
    }

    RadioHostSession session;
    Titles titles;
    RadioHostSessionTestAccess::readTitles(session, L"http://127.0.0.1:1/closed", titles.callback());
    RadioHostSessionTestAccess::readTitles(session, L"file:///etc/passwd", titles.callback());
    EXPECT_TRUE(titles.seen.empty());
}

TEST(IcyMetadataReader, OnlyAConnectionThatBroughtANewTitleIsFollowedAtOnce)
{
    // The loop waits longer after every connection this reports false for, as after a failed open.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> body;
        std::wstring lastTitle;
        bool newTitle;
    };
    std::vector<uint8_t> audioOnly = icyBody({"", "", ""});
    const Case cases[] = {
        {"an interval, then the end", {}, L"", false},
        {"audio without titles", audioOnly, L"", false},
        {"the title already reported", icyBody({"A - B"}), L"A - B", false},
        {"a new title", icyBody({"A - B"}), L"", true},
        {"the old title, then a new one", icyBody({"A - B", "C - D"}), L"A - B", true},
    };
    for (const auto& c : cases)
    {
        StreamServer server;
        StreamRoute route;
        route.headers = {"icy-metaint: " + std::to_string(interval)};
        route.body = c.body;
        server.serve("/live", route);
        RadioHostSession session;
        Titles titles;
        // One title that differs from lastTitle is enough for true, even after a repeat of the old
        // one. lastTitle is the unsplit "artist - title" text.
        EXPECT_EQ(c.newTitle, RadioHostSessionTestAccess::readTitles(session, wide(server.url("/live")),
                                                                     titles.callback(), c.lastTitle))
            << c.what;
    }
    RadioHostSession session;
    Titles titles;
    EXPECT_FALSE(RadioHostSessionTestAccess::readTitles(session, L"http://127.0.0.1:1/closed", titles.callback()));
}

TEST(IcyMetadataReader, StopDoesNotWaitForAStalledTitleServer)
{
    StreamServer server;
    StreamRoute route;
    route.headers = {"icy-metaint: " + std::to_string(interval)};
    route.body = icyBody({"A - B"});
    // 1010 bytes are the audio, the length byte and "StreamTit", so the reader is left waiting for
    // the rest of the block.
    route.stallAfter = interval + 10; // inside the first metadata block
    server.serve("/stall", route);

    lumentide::test::ScriptedHost host;
    lumentide::test::SessionEvents events;
    RadioHostSession session;
    Titles titles;
    // The stand-in host reads its script from the URL's query; the server ignores it.
    const std::wstring url = wide(server.url("/stall") + "?" + host.logStep() + ";format=48000,2;stream=4800");
    ASSERT_TRUE(session.start(url, events.pcm(), events.status(), titles.callback(), {}, {}, L"", events.decoder(),
                              events.format()));
    // Stopping before the request arrives would not test a reader that is already waiting on the
    // server.
    lumentide::test::waitUntil([&] { return !server.requests().empty(); });
    session.stop();
    EXPECT_FALSE(session.isRunning());
    EXPECT_TRUE(titles.seen.empty());
}
