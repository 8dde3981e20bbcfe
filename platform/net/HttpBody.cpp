/*
 * Reads a whole HTTP answer into memory through one HttpClient and records how the read ended.
 * fetchHttpBody opens the client and appends chunks until the stream ends, the size cap is passed
 * or the overall deadline is reached. plainGetOptions prepares options for a simple request, and
 * describeHttpBodyEnd puts the outcome into words.
 */
#include "platform/net/HttpBody.h"

namespace lumentide::platform::net
{
HttpBody fetchHttpBody(const std::string& url, const HttpRequestOptions& options, size_t maxBytes,
                       std::chrono::milliseconds overall, const std::atomic<bool>* cancel)
{
    using Clock = std::chrono::steady_clock;
    // Taken before open, so connecting and waiting for the head use up the same budget. open and
    // read keep to the options' own time-outs; this deadline is compared only between reads.
    const auto deadline = Clock::now() + overall;
    HttpBody body;
    HttpClient client;
    if (!client.open(url, options, cancel))
    {
        // On each of these paths body.status stays 0, even when the server did answer with an
        // error status.
        switch (client.failure())
        {
        case HttpClient::Failure::badUrl:
            body.end = HttpBodyEnd::badUrl;
            break;
        case HttpClient::Failure::status:
            body.end = HttpBodyEnd::status;
            break;
        case HttpClient::Failure::cancelled:
            body.end = HttpBodyEnd::cancelled;
            break;
        default:
            body.end = HttpBodyEnd::noAnswer;
            break;
        }
        return body;
    }
    body.status = client.status();
    char chunk[64 * 1024];
    for (;;)
    {
        // Each read returns as soon as any byte is there, so a trickle meets the deadline here.
        if (Clock::now() >= deadline)
        {
            body.bytes = {};
            body.end = HttpBodyEnd::timedOut;
            return body;
        }
        const size_t got = client.read(chunk, sizeof chunk);
        if (got == 0)
            break;
        // bytes never grows past maxBytes, so the subtraction cannot wrap. With a cap of 100000
        // and 65536 held, a chunk of 40000 exceeds the 34464 left: those are kept and the end is
        // tooLarge. A body of exactly maxBytes still counts as complete.
        if (got > maxBytes - body.bytes.size())
        {
            body.bytes.insert(body.bytes.end(), chunk, chunk + (maxBytes - body.bytes.size()));
            body.end = HttpBodyEnd::tooLarge;
            return body;
        }
        body.bytes.insert(body.bytes.end(), chunk, chunk + got);
    }
    // read returns 0 for a normal end, an error and a cancellation alike, so the cause is sorted
    // out here, cancellation first. Bytes received so far are kept.
    if (cancel != nullptr && cancel->load())
        body.end = HttpBodyEnd::cancelled;
    else
        body.end = client.endedWithError() ? HttpBodyEnd::cutShort : HttpBodyEnd::complete;
    return body;
}

HttpRequestOptions plainGetOptions(const std::string& userAgent, const std::string& accept,
                                   std::chrono::milliseconds timeout)
{
    HttpRequestOptions options;
    options.userAgent = userAgent;
    options.headers = {"Accept: " + accept};
    options.connectTimeout = timeout;
    options.receiveTimeout = timeout;
    options.requireSuccessStatus = false;
    options.maxPathLength = 4096;
    options.maxExtraLength = 4096;
    return options;
}

std::string describeHttpBodyEnd(HttpBodyEnd end)
{
    switch (end)
    {
    case HttpBodyEnd::complete:
        return "complete";
    case HttpBodyEnd::badUrl:
        return "bad URL";
    case HttpBodyEnd::noAnswer:
        return "no answer";
    case HttpBodyEnd::status:
        return "error status";
    case HttpBodyEnd::tooLarge:
        return "body over its size limit";
    case HttpBodyEnd::timedOut:
        return "body not complete within its time limit";
    case HttpBodyEnd::cutShort:
        return "body cut short";
    case HttpBodyEnd::cancelled:
        return "cancelled";
    }
    return "unknown";
}
} // namespace lumentide::platform::net
