#pragma once

#include "platform/net/HttpClient.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace lumentide::platform::net
{
// How one body read ended.
enum class HttpBodyEnd
{
    complete,
    badUrl,
    noAnswer, // no connection or no response head in time
    status,   // an answer outside 200-299 where one was required
    tooLarge, // more bytes than the cap
    timedOut, // the whole exchange outlasted the overall time-out (a slow trickle)
    cutShort, // the transfer broke or stalled before its end
    cancelled
};

struct HttpBody
{
    HttpBodyEnd end = HttpBodyEnd::noAnswer;
    int status = 0;
    std::vector<char> bytes; // what arrived: the first maxBytes for tooLarge, nothing for timedOut

    bool complete() const { return end == HttpBodyEnd::complete; }
    // Bytes a reader that takes a body's start may use: the whole, the part up to the cap, or what
    // came before the transfer broke; never what a trickle sent before the time ran out.
    bool hasUsableStart() const
    {
        return end == HttpBodyEnd::complete || end == HttpBodyEnd::tooLarge || end == HttpBodyEnd::cutShort;
    }
};

// One GET read whole: at most maxBytes (the reading stops there), all of it within overall (opening
// included) or nothing.
HttpBody fetchHttpBody(const std::string& url, const HttpRequestOptions& options, size_t maxBytes,
                       std::chrono::milliseconds overall, const std::atomic<bool>* cancel = nullptr);

// A plain GET: one time-out for the connection and for each wait on bytes, any status accepted,
// paths and queries up to 4096 characters.
HttpRequestOptions plainGetOptions(const std::string& userAgent, const std::string& accept,
                                   std::chrono::milliseconds timeout);

// A short English description of how a read ended, for logs and error texts.
std::string describeHttpBodyEnd(HttpBodyEnd end);
} // namespace lumentide::platform::net
