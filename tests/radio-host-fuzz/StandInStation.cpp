// HttpPullStream without a network (see StandInStation.h). Only what the host's readers call is
// defined; the transfer's own private members are never reached.
#include "tests/radio-host-fuzz/StandInStation.h"

#include "radio-host/HttpPullStream.h"

#include <algorithm>
#include <utility>

namespace lumentide::radiohost
{

namespace
{
standin::Station station;
// One request at a time: the paths close a connection before they open the next.
std::size_t served = 0;
std::size_t nextChunk = 0;
} // namespace

void standin::setStation(Station next)
{
    station = std::move(next);
    served = 0;
    nextChunk = 0;
}

std::size_t standin::bytesServed() { return served; }

HttpPullStream::HttpPullStream() = default;

HttpPullStream::~HttpPullStream() { close(); }

std::string HttpPullStream::header(const std::string& name) const { return head.header(name); }

bool HttpPullStream::open(const std::string&, const HttpRequestOptions&)
{
    close();
    lastFailure = Failure::None;
    served = 0;
    nextChunk = 0;
    const std::string& text = station.head;
    if (text.rfind("ICY ", 0) == 0)
    {
        // Shoutcast's head reaches the host as the first bytes of an HTTP/0.9 body.
        pending.bytes.assign(text.begin(), text.end());
        statusCode = head.takeIcyHead(pending) == ResponseHead::IcyHead::complete ? head.status() : 0;
    }
    else
    {
        // Line by line, each with its end, as libcurl hands them over.
        for (std::size_t start = 0; start < text.size();)
        {
            const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
            if (!head.takeLine(text.data() + start, end - start, false))
                break;
            start = end;
        }
        statusCode = head.isDone() ? head.status() : 0;
    }
    if (statusCode < 200 || statusCode > 299)
    {
        close();
        lastFailure = Failure::Status;
        return false;
    }
    // No transfer handle: easy only marks the stream open.
    easy = this;
    return true;
}

std::size_t HttpPullStream::read(void* dst, std::size_t n)
{
    if (dst == nullptr || n == 0 || easy == nullptr)
        return 0;
    if (pending.available() == 0)
    {
        if (served >= station.body.size())
            return 0;
        std::size_t chunk = station.body.size() - served;
        if (!station.chunks.empty())
            chunk = std::min(chunk, std::max<std::size_t>(1, station.chunks[nextChunk++ % station.chunks.size()]));
        pending.bytes.insert(pending.bytes.end(), station.body.begin() + static_cast<std::ptrdiff_t>(served),
                             station.body.begin() + static_cast<std::ptrdiff_t>(served + chunk));
        served += chunk;
    }
    return pending.take(dst, n);
}

void HttpPullStream::close()
{
    easy = nullptr;
    pending.release();
    head.clear();
    statusCode = 0;
    finished = paused = outOfMemory = false;
}

} // namespace lumentide::radiohost
