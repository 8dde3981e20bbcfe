// The HTTP client against loopback servers (the suite runs in its own network namespace).
#include "StreamServer.h"

#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

#include <thread>

using lumentide::platform::net::HttpClient;
using lumentide::platform::net::HttpRequestOptions;
using lumentide::radiohost::test::StreamRoute;
using lumentide::radiohost::test::StreamServer;

TEST(HttpClient, OnlyHttpAndHttpsUrlsWithinTheLimits)
{
    HttpRequestOptions options;
    for (const std::string url : {"http://a/", "HTTPS://a/b?c=d", "hTtP://a:8000/x"})
        EXPECT_TRUE(HttpClient::isFetchableUrl(url, options)) << url;
    for (const std::string& url :
         std::vector<std::string>{"httpfoo://a/", "file:///etc/passwd", "ftp://a/", " http://a/", "http://a/\r\nX: y",
                                  "http://" + std::string(513, 'h') + "/", "http://a/" + std::string(2048, 'p'),
                                  "http://a/?" + std::string(2049, 'q')})
        EXPECT_FALSE(HttpClient::isFetchableUrl(url, options)) << url.substr(0, 40);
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
    icy.statusLine = "ICY 200 OK";
    icy.headers = {"icy-metaint: 8192", "Content-Type: audio/mpeg"};
    icy.body = {'a', 'b', 'c'};
    server.serve("/icy", icy);

    HttpRequestOptions options;
    HttpClient client;
    EXPECT_FALSE(client.open(server.url("/missing"), options));
    EXPECT_EQ(HttpClient::Failure::status, client.failure());
    options.requireSuccessStatus = false;
    ASSERT_TRUE(client.open(server.url("/missing"), options));
    EXPECT_EQ(404, client.status());

    options.requireSuccessStatus = true;
    ASSERT_TRUE(client.open(server.url("/icy"), options));
    EXPECT_EQ(200, client.status());
    EXPECT_EQ("8192", client.header("ICY-MetaInt"));
    char body[8] = {};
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
    EXPECT_EQ(10u, client.readFully(bytes, sizeof bytes));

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
    canceller.join();
}
