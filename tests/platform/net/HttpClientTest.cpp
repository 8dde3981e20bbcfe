// The HTTP client against loopback servers (the suite runs in its own network namespace).
#include "StreamServer.h"

#include "platform/net/HttpClient.h"
#include "platform/net/ResponseHead.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <thread>

namespace net = lumentide::platform::net;
using lumentide::platform::net::HttpClient;
using lumentide::platform::net::HttpRequestOptions;
using lumentide::radiohost::test::StreamRoute;
using lumentide::radiohost::test::StreamServer;

TEST(HttpClient, OnlyHttpAndHttpsUrlsWithinTheLimits)
{
    HttpRequestOptions options;
    for (const std::string url : {"http://a/", "HTTPS://a/b?c=d", "hTtP://a:8000/x"})
        EXPECT_TRUE(HttpClient::isFetchableUrl(url, options)) << url;
    // Besides wrong schemes these hold a leading blank, and a line break that would otherwise put
    // a header of its own into the request. The last three are too long: a host of 513 characters,
    // a path of 2049 with its slash, and a query of 2049 without its question mark.
    for (const std::string& url :
         std::vector<std::string>{"httpfoo://a/", "file:///etc/passwd", "ftp://a/", " http://a/", "http://a/\r\nX: y",
                                  "http://" + std::string(513, 'h') + "/", "http://a/" + std::string(2048, 'p'),
                                  "http://a/?" + std::string(2049, 'q')})
        EXPECT_FALSE(HttpClient::isFetchableUrl(url, options)) << url.substr(0, 40);
    // open applies the same check itself, so a caller who skips isFetchableUrl still gets badUrl.
    HttpClient client;
    EXPECT_FALSE(client.open("file:///etc/passwd", options));
    EXPECT_EQ(HttpClient::Failure::badUrl, client.failure());
}

TEST(HttpClient, StatusHeadersAndBody)
{
    StreamServer server;
    StreamRoute missing;
    missing.statusLine = "HTTP/1.1 404 Not Found";
    missing.body = {'n', 'o'};
    server.serve("/missing", missing);
    StreamRoute icy;
    // Shoutcast servers answer with ICY in place of the HTTP version; the client has to take it as
    // a status line.
    icy.statusLine = "ICY 200 OK";
    icy.headers = {"icy-metaint: 8192", "Content-Type: audio/mpeg"};
    icy.body = {'a', 'b', 'c'};
    server.serve("/icy", icy);

    HttpRequestOptions options;
    HttpClient client;
    // By default any status that is no success fails the open. With the requirement off, the same
    // answer opens and its status can be read.
    EXPECT_FALSE(client.open(server.url("/missing"), options));
    EXPECT_EQ(HttpClient::Failure::status, client.failure());
    options.requireSuccessStatus = false;
    ASSERT_TRUE(client.open(server.url("/missing"), options));
    EXPECT_EQ(404, client.status());

    options.requireSuccessStatus = true;
    // The client is reused, so status and headers must now be those of this answer and not the 404
    // before it.
    ASSERT_TRUE(client.open(server.url("/icy"), options));
    EXPECT_EQ(200, client.status());
    // The server sent the name in small letters: header names are looked up regardless of case.
    EXPECT_EQ("8192", client.header("ICY-MetaInt"));
    char body[8] = {};
    // The buffer has room for 8 bytes, but the body ends after 3: readFully returns the short
    // count.
    EXPECT_EQ(3u, client.readFully(body, sizeof body));
    EXPECT_EQ("abc", std::string(body, 3));
    EXPECT_EQ(0u, client.read(body, 1)) << "the end stays the end";
}

TEST(HttpClient, AStalledServerEndsTheReadAtTheTimeOutOrWhenCancelled)
{
    StreamServer server;
    StreamRoute stalled;
    stalled.body = std::vector<uint8_t>(100, 1);
    stalled.stallAfter = 10;
    server.serve("/stall", stalled);

    HttpRequestOptions options;
    options.receiveTimeout = std::chrono::milliseconds(200);
    HttpClient client;
    ASSERT_TRUE(client.open(server.url("/stall"), options));
    uint8_t bytes[100];
    // The server sends 10 of its 100 bytes and then stalls. After 200 ms without data readFully
    // returns what it has, so a short count may mean a time-out as well as the end of the body.
    EXPECT_EQ(10u, client.readFully(bytes, sizeof bytes));

    // A minute rules out the time-out as the reason for the second return, leaving only the cancel
    // flag.
    options.receiveTimeout = std::chrono::seconds(60);
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(client.open(server.url("/stall"), options, &cancel));
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancel = true;
        });
    EXPECT_EQ(10u, client.readFully(bytes, sizeof bytes)) << "cancelled long before the minute";
    // The thread refers to cancel, so it must be joined before the flag goes. The check above is
    // an EXPECT because a failing ASSERT would leave the test without this join.
    canceller.join();
}

TEST(HttpClient, AHeadEndsAtItsFirstEmptyLineWhateverLineEndsTheServerSends)
{
    struct Case
    {
        std::string bytes;
        long headLength; // -1: not complete yet
        size_t bodyOffset;
    };
    // headLength stops before the line feed of the last header line, so a carriage return there
    // still counts. In the first case 10 + 2 + 14 characters and the CR make 27, and the body
    // starts at 30; with bare line feeds it is 10 + 1 + 14 = 25 and 27. A carriage return alone
    // ends no line, as the last case shows.
    const Case cases[] = {
        {"ICY 200 OK\r\nicy-metaint: 8\r\n\r\nbody", 27, 30},
        {"ICY 200 OK\nicy-metaint: 8\n\nbody", 25, 27},
        {"ICY 200 OK\nicy-metaint: 8\n\r\nbody", 25, 28},
        {"ICY 200 OK\r\nicy-metaint: 8\r\n\nbody", 27, 29},
        {"ICY 200 OK\r\n\r\n", 11, 14},
        {"ICY 200 OK\r\nicy-metaint: 8\r\n", -1, 0},
        {"ICY 200 OK\nicy-metaint: 8\n\r", -1, 0}, // the line feed may still come
        {"ICY 200 OK\rx\r\r", -1, 0},
    };
    for (const auto& c : cases)
    {
        const auto end = net::findHeadEnd(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        ASSERT_EQ(end.has_value(), c.headLength >= 0) << c.bytes;
        if (end)
        {
            EXPECT_EQ(static_cast<long>(end->headLength), c.headLength) << c.bytes;
            EXPECT_EQ(end->bodyOffset, c.bodyOffset) << c.bytes;
        }
    }

    int status = 0;
    std::map<std::string, std::string> headers;
    // Names come out in small letters and trimmed, values trimmed. A line is split at its first
    // colon, which keeps "A: B" whole, and a line without a colon is dropped.
    net::readHeadLines("ICY 200 OK\r\nIcy-MetaInt :  16000 \nicy-name: A: B\r\nno colon", status, headers);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"icy-metaint", "16000"}, {"icy-name", "A: B"}}));
    // The status is the number after the first word, however many blanks lie between. A number too
    // large for an int reads as 0, like a missing one.
    for (const auto& [line, expected] : std::vector<std::pair<std::string, int>>{
             {"HTTP/1.1 404 Not Found", 404}, {"ICY  200", 200}, {"ICY 99999999999 OK", 0}, {"ICY OK", 0}, {"", 0}})
        EXPECT_EQ(net::statusOfLine(line), expected) << line;

    // A Shoutcast server whose lines end with bare line feeds and whose head ends with CR LF.
    juce::StreamingSocket listener;
    // Port 0 lets the system pick a free port, which getBoundPort tells below.
    ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
    std::thread server(
        [&]
        {
            std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
            if (connection == nullptr)
                return;
            char request[4096];
            // With false the read returns as soon as some bytes are there; true would wait for
            // 4096, more than the client sends.
            connection->read(request, sizeof request, false);
            const std::string answer = "ICY 200 OK\nicy-metaint: 8192\ncontent-type: audio/mpeg\n\r\nabc";
            // The connection closes when the lambda returns, which ends the body after its three
            // bytes.
            connection->write(answer.data(), static_cast<int>(answer.size()));
        });
    HttpClient client;
    const bool opened =
        client.open("http://127.0.0.1:" + std::to_string(listener.getBoundPort()) + "/live", HttpRequestOptions{});
    listener.close(); // lets the server go should the client never have come
    server.join();
    // Checked only after the join: an ASSERT that left earlier would destroy a joinable thread,
    // which ends the whole program.
    ASSERT_TRUE(opened);
    EXPECT_EQ(200, client.status());
    EXPECT_EQ("8192", client.header("icy-metaint"));
    char body[8] = {};
    EXPECT_EQ(3u, client.readFully(body, sizeof body));
    EXPECT_EQ("abc", std::string(body, 3));
}
