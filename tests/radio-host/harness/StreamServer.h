#pragma once
// A loopback HTTP/ICY server for the host's tests: serves byte streams by path, with a chosen
// status line, optional metadata blocks, and logs every request head it receives.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumentide::radiohost::test
{

struct StreamRoute
{
    std::vector<std::uint8_t> body;
    std::string statusLine = "HTTP/1.0 200 OK";
    std::vector<std::string> headers{"Content-Type: application/octet-stream"};
    // Non-zero: an "icy-metaint" header and a metadata block after every so many body bytes.
    std::uint32_t metaInterval = 0;
    // Bytes/second pacing of the body (0: as fast as the socket takes it).
    std::size_t bytesPerSecond = 0;
    // After this many body bytes the server goes silent but keeps the connection open.
    std::size_t stallAfter = std::numeric_limits<std::size_t>::max();
    // Sent again and again after the body until the client hangs up: a station that never ends.
    std::vector<std::uint8_t> endlessTail;
};

struct RecordedRequest
{
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers; // in the order received

    std::string header(const std::string& name) const;
};

class StreamServer
{
public:
    StreamServer();
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // A path with a query is served only for that exact target; a path without one for any query.
    void serve(const std::string& path, StreamRoute route);
    // Serves the bytes with a plain "200 OK" and returns the URL.
    std::string serveBody(const std::string& path, std::vector<std::uint8_t> body);
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return listenPort; }
    std::vector<RecordedRequest> requests() const;

    // The body with metadata blocks inserted the way the server sends it.
    static std::vector<std::uint8_t> withMetadata(const std::vector<std::uint8_t>& body, std::uint32_t interval);

private:
    void acceptLoop();
    void handle(int connection);

    int listener = -1;
    std::uint16_t listenPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    mutable std::mutex lock;
    std::map<std::string, StreamRoute> routes;
    std::vector<RecordedRequest> log;
    std::vector<std::thread> connections;
};

} // namespace lumentide::radiohost::test
