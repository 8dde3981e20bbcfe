/*
 * Answers HTTP requests on a loopback port from a table of routes. The constructor starts one
 * accepting thread, which gives each connection a thread of its own; that thread reads one request
 * head, logs it, sends the matching route or a 404 and closes. The routes, the log and the list of
 * threads are shared under one mutex, held only for lookups and copies and never while sending.
 * The destructor raises the stopping flag, which the sending loops check, and joins all the
 * threads.
 */
#include "StreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace lumentide::radiohost::test
{

namespace
{
// The lambda takes unsigned char because tolower is undefined for negative values other than EOF.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Repeats until everything is out, as send may take only a part. A length of 0 succeeds without a
// call.
bool sendAll(int connection, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0)
    {
        // Without MSG_NOSIGNAL a client that hangs up would raise SIGPIPE and end the test
        // process.
        const ssize_t sent = ::send(connection, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}
} // namespace

// Names match in any letter case and the first match wins. A missing header gives an empty string,
// the same as one with an empty value.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name))
            return value;
    return {};
}

// Port 0 in the zeroed address makes the system choose a free port, which getsockname then reads
// back. The thread starts last, when the listener and the port are set.
StreamServer::StreamServer()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback listener failed");
    listenPort = ntohs(address.sin_port);
    acceptThread = std::thread([this] { acceptLoop(); });
}

StreamServer::~StreamServer()
{
    // The flag goes up before the shutdown, so that the accept call it wakes is taken as the end
    // and not as a passing failure.
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    // Once this thread is joined, no further connection threads can be added.
    acceptThread.join();
    ::close(listener);
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The threads are taken out under the lock but joined without it, because a handler needs
        // the same lock to log its request.
        running.swap(connections);
    }
    for (auto& thread : running)
        thread.join();
}

void StreamServer::serve(const std::string& path, StreamRoute route)
{
    std::lock_guard<std::mutex> guard(lock);
    // Replaces an earlier route for the path. A handler already answering keeps its own copy of
    // the old one.
    routes[path] = std::move(route);
}

std::string StreamServer::serveBody(const std::string& path, std::vector<std::uint8_t> body)
{
    StreamRoute route;
    route.body = std::move(body);
    serve(path, std::move(route));
    return url(path);
}

std::string StreamServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(listenPort) + path;
}

std::vector<RecordedRequest> StreamServer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return log;
}

// With 10 body bytes and an interval of 4 the output is 4 bytes, a titled block (33), 4 bytes, an
// empty block (1) and the last 2 bytes: 44 in all.
std::vector<std::uint8_t> StreamServer::withMetadata(const std::vector<std::uint8_t>& body, std::uint32_t interval)
{
    if (interval == 0)
        return body;
    std::vector<std::uint8_t> out;
    bool withText = true;
    for (std::size_t offset = 0; offset < body.size(); offset += interval)
    {
        const std::size_t take = std::min<std::size_t>(interval, body.size() - offset);
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                   body.begin() + static_cast<std::ptrdiff_t>(offset + take));
        // A short last piece is not followed by a block, since the interval was not filled.
        if (take < interval)
            break;
        // Alternate a titled block with an empty one, as servers do between title changes.
        if (withText)
        {
            std::string text = "StreamTitle='Artist - Title';";
            text.resize(32, '\0');
            // The length byte counts units of 16 bytes: 2 stands for the 32 bytes that follow, the
            // 29 characters of text padded with zeros.
            out.push_back(2);
            out.insert(out.end(), text.begin(), text.end());
        }
        else
        {
            out.push_back(0);
        }
        withText = !withText;
    }
    return out;
}

void StreamServer::acceptLoop()
{
    while (!stopping)
    {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
        {
            if (stopping)
                return;
            continue;
        }
        std::lock_guard<std::mutex> guard(lock);
        // Finished threads stay in the list until the destructor joins them.
        connections.emplace_back([this, connection] { handle(connection); });
    }
}

// Reading the head ends at the blank line, at 64 KiB, or when the client closes or sends nothing
// for 10 seconds. A head without its blank line is logged as an empty request.
void StreamServer::handle(int connection)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0)
            break;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    std::size_t lineStart = 0;
    const std::size_t headEnd = head.find("\r\n\r\n");
    while (headEnd != std::string::npos && lineStart < headEnd)
    {
        // A line end is always found, because the blank line's own CRLF closes the last header.
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        if (request.requestLine.empty())
            request.requestLine = line;
        else if (const auto colon = line.find(':'); colon != std::string::npos)
            request.headers.emplace_back(line.substr(0, colon),
                                         line.substr(colon + 1 + (line[colon + 1] == ' ' ? 1 : 0)));
        lineStart = lineEnd + 2;
    }
    StreamRoute route;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Logged before the first byte of the answer goes out, so a client that has its response
        // can count on finding the request in the log.
        log.push_back(request);
        // Skips the four characters of "GET " and stops at the next space: "GET /x?a=1 HTTP/1.1"
        // gives "/x?a=1", and the fall-back below tries "/x".
        std::string path = request.requestLine.size() > 4 ? request.requestLine.substr(4) : std::string();
        path = path.substr(0, path.find(' '));
        // A route for the exact target (with its query) comes before one for the path alone.
        auto it = routes.find(path);
        if (it == routes.end())
            it = routes.find(path.substr(0, path.find('?')));
        if (it != routes.end())
        {
            // Copied so that a slow body can be sent without holding the lock.
            route = it->second;
            found = true;
        }
    }
    std::string response;
    if (!found)
    {
        response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        sendAll(connection, reinterpret_cast<const std::uint8_t*>(response.data()), response.size());
    }
    else
    {
        response = route.statusLine + "\r\n";
        for (const auto& line : route.headers)
            response += line + "\r\n";
        if (route.metaInterval != 0)
            response += "icy-metaint: " + std::to_string(route.metaInterval) + "\r\n";
        response += "\r\n";
        // The blocks go in before the stall and pacing are worked out, so both count metadata
        // bytes too.
        auto body = withMetadata(route.body, route.metaInterval);
        const bool stall = route.stallAfter < body.size();
        if (stall)
            body.resize(route.stallAfter);
        bool ok = sendAll(connection, reinterpret_cast<const std::uint8_t*>(response.data()), response.size());
        // Twenty slices a second: 100 bytes/second sends 5 bytes every 50 ms. The minimum of 1
        // keeps the loop moving for very small rates.
        const std::size_t step =
            route.bytesPerSecond == 0 ? body.size() : std::max<std::size_t>(1, route.bytesPerSecond / 20);
        for (std::size_t offset = 0; ok && offset < body.size() && !stopping; offset += step)
        {
            ok = sendAll(connection, body.data() + offset, std::min(step, body.size() - offset));
            if (route.bytesPerSecond != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The tail is not paced; it goes out as fast as the client takes it.
        while (ok && !stall && !route.endlessTail.empty() && !stopping)
            ok = sendAll(connection, route.endlessTail.data(), route.endlessTail.size());
        // Silent until the client gives up (or the server ends).
        for (char byte = 0; ok && stall && !stopping;)
        {
            // The 100 ms limit lets the loop see the stopping flag. Bytes from the client are read
            // and ignored; only its hang-up ends the wait.
            pollfd waiting{connection, POLLIN, 0};
            if (::poll(&waiting, 1, 100) > 0 && ::recv(connection, &byte, 1, 0) <= 0)
                break;
        }
    }
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}

} // namespace lumentide::radiohost::test
