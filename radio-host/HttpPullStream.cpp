/*
 * Drives a libcurl multi handle by hand: bytes move only while pump() runs, and open() and read()
 * call it in short steps so they can check their own time limits in between. During those calls
 * onHeader() feeds head and onBody() fills pending, the queue read() takes from. open() settles
 * the status first, from the HTTP head or, through parseIcyHead(), from the first bytes in that
 * same queue. Once finished is set no more bytes arrive, and close() resets the transfer state so
 * that the object can be opened again.
 */
#include "radio-host/HttpPullStream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace lumentide::radiohost
{

namespace
{
using Clock = std::chrono::steady_clock;
constexpr std::size_t maxHostLength = 512;
constexpr std::size_t maxPathLength = 2048;
constexpr std::size_t maxExtraLength = 2048;
// Bytes the transfer may run ahead of the reader before it is paused.
constexpr std::size_t maxPendingBytes = 1 << 20;
constexpr std::size_t maxIcyHeadBytes = 16384;
constexpr int maxRedirects = 10;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t partLength(CURLU* parts, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(parts, part, &value, 0) != CURLUE_OK || value == nullptr)
        return 0;
    const std::size_t length = std::strlen(value);
    curl_free(value);
    return length;
}
} // namespace

bool isFetchableUrl(const std::string& url)
{
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://"))
        return false;
    // Reading the bytes as unsigned keeps those from 0x80 up, as in UTF-8, from turning negative
    // and being caught by the test below 0x20.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            return false;
    initialiseCurlOnce();
    CURLU* parts = curl_url();
    bool ok = parts != nullptr && curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (ok)
    {
        const std::size_t host = partLength(parts, CURLUPART_HOST);
        ok = host > 0 && host <= maxHostLength && partLength(parts, CURLUPART_PATH) <= maxPathLength
             && partLength(parts, CURLUPART_QUERY) <= maxExtraLength;
    }
    curl_url_cleanup(parts);
    return ok;
}

HttpPullStream::HttpPullStream() = default;

HttpPullStream::~HttpPullStream() { close(); }

std::string HttpPullStream::header(const std::string& name) const { return head.header(name); }

std::size_t HttpPullStream::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& stream = *static_cast<HttpPullStream*>(self);
    const std::size_t length = size * count;
    // The check comes before the insert, so pending can pass the limit by one chunk at most. On a
    // pause libcurl keeps the refused bytes and delivers them again after pump() resumes, so none
    // are lost.
    if (stream.pending.available() >= maxPendingBytes)
    {
        stream.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    try
    {
        stream.pending.bytes.insert(stream.pending.bytes.end(), data, data + length);
    }
    catch (const std::bad_alloc&)
    {
        // Never unwind through the transfer: it stops, and pump() reports the failure.
        stream.outOfMemory = true;
        return 0;
    }
    return length;
}

std::size_t HttpPullStream::onHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& stream = *static_cast<HttpPullStream*>(self);
    try
    {
        return stream.takeHeaderLine(data, size * count);
    }
    catch (const std::bad_alloc&)
    {
        stream.outOfMemory = true;
        return 0;
    }
}

// The effective URL is asked for on each line because a redirect can change it during the
// transfer. Returning 0 for a refused line makes libcurl abort, as the count differs from the
// length it handed over.
std::size_t HttpPullStream::takeHeaderLine(const char* data, std::size_t length)
{
    char* current = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_EFFECTIVE_URL, &current);
    const bool overHttps = current != nullptr && startsWithNoCase(current, "https:");
    return head.takeLine(data, length, overHttps) ? length : 0;
}

bool HttpPullStream::open(const std::string& url, const HttpRequestOptions& options)
{
    close();
    // close() leaves lastFailure alone so that failure() still answers after a failed open; it is
    // cleared here instead.
    lastFailure = Failure::None;
    if (!isFetchableUrl(url))
    {
        lastFailure = Failure::BadUrl;
        return false;
    }
    initialiseCurlOnce();
    CURL* handle = curl_easy_init();
    CURLM* multiHandle = curl_multi_init();
    if (handle == nullptr || multiHandle == nullptr)
    {
        if (handle != nullptr)
            curl_easy_cleanup(handle);
        if (multiHandle != nullptr)
            curl_multi_cleanup(multiHandle);
        lastFailure = Failure::Network;
        return false;
    }
    easy = handle;
    multi = multiHandle;
    receiveTimeout = options.receiveTimeout;

    // libcurl does not copy this list, so headerList keeps it until close() has destroyed the
    // handle.
    curl_slist* list = nullptr;
    for (const auto& line : options.headers)
        list = curl_slist_append(list, line.c_str());
    headerList = list;

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects));
    // Shoutcast's "ICY 200 OK" reaches us as an HTTP/0.9 body and is parsed below.
    curl_easy_setopt(handle, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpPullStream::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpPullStream::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_multi_add_handle(multiHandle, handle);

    // The head must arrive within the connect time-out plus one receive time-out.
    const auto deadline = Clock::now() + options.connectTimeout + options.receiveTimeout;
    // With the default options the limit is 6000 + 15000 = 21000 ms. A body byte also ends the
    // wait, since an ICY reply arrives as body without completing an HTTP head.
    while (!head.isDone() && pending.available() == 0 && !finished && Clock::now() < deadline)
        pump(std::chrono::milliseconds(100));

    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    // Body bytes with neither a finished head nor a status code are treated as a possible ICY
    // reply.
    if (!head.isDone() && code == 0 && pending.available() > 0)
    {
        if (!parseIcyHead())
        {
            close();
            lastFailure = Failure::Status;
            return false;
        }
    }
    else if (!head.isDone())
    {
        close();
        lastFailure = Failure::Network;
        return false;
    }
    else
    {
        statusCode = static_cast<int>(code);
    }
    if (statusCode < 200 || statusCode > 299)
    {
        close();
        lastFailure = Failure::Status;
        return false;
    }
    return true;
}

bool HttpPullStream::parseIcyHead()
{
    const auto deadline = Clock::now() + receiveTimeout;
    for (;;)
    {
        // The head may arrive in pieces, so this is retried after each pump. Completion is tested
        // before the size limit, so audio that came in right behind a complete head cannot get it
        // refused.
        const auto icyHead = head.takeIcyHead(pending);
        if (icyHead == ResponseHead::IcyHead::complete)
        {
            statusCode = head.status();
            return true;
        }
        if (icyHead == ResponseHead::IcyHead::refused || pending.available() > maxIcyHeadBytes || finished
            || Clock::now() >= deadline)
            return false;
        pump(std::chrono::milliseconds(100));
    }
}

bool HttpPullStream::pump(std::chrono::milliseconds wait)
{
    if (multi == nullptr || finished)
        return false;
    auto* multiHandle = static_cast<CURLM*>(multi);
    // Resuming only below half the limit, 524288 bytes, avoids pausing again after every chunk.
    // The flag is cleared before the call because libcurl may run onBody() inside
    // curl_easy_pause(), and that may set it again.
    if (paused && pending.available() < maxPendingBytes / 2)
    {
        paused = false;
        curl_easy_pause(static_cast<CURL*>(easy), CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(multiHandle, &running);
    // Polling is skipped while paused: only draining pending lets the transfer resume, so waiting
    // would just delay the caller.
    if (running > 0 && !paused)
    {
        curl_multi_poll(multiHandle, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        curl_multi_perform(multiHandle, &running);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multiHandle, &queued))
        if (message->msg == CURLMSG_DONE)
        {
            finished = true;
            outOfMemory = outOfMemory || message->data.result == CURLE_OUT_OF_MEMORY;
        }
    // Bytes already pending stay readable after this, as read() looks at finished only when the
    // queue is empty.
    if (running == 0)
        finished = true;
    // Thrown only here, after libcurl's calls have returned, so that the exception does not cross
    // its C frames.
    if (outOfMemory)
        throw std::bad_alloc();
    return !finished;
}

std::size_t HttpPullStream::read(void* dst, std::size_t n)
{
    if (dst == nullptr || n == 0 || easy == nullptr)
        return 0;
    // The clock starts on entry, so time the caller spends between reads does not count as a
    // stall.
    auto lastByte = Clock::now();
    while (pending.available() == 0)
    {
        if (finished)
            return 0;
        pump(std::chrono::milliseconds(250));
        if (pending.available() > 0)
            lastByte = Clock::now();
        else if (Clock::now() - lastByte >= receiveTimeout)
        {
            finished = true; // a stalled server ends the stream
            return 0;
        }
    }
    return pending.take(dst, n);
}

void HttpPullStream::close()
{
    // The order matters: the easy handle leaves the multi handle before either is destroyed, and
    // the header list goes last because the transfer refers to it. The null checks let close() run
    // again or with nothing open.
    if (multi != nullptr && easy != nullptr)
        curl_multi_remove_handle(static_cast<CURLM*>(multi), static_cast<CURL*>(easy));
    if (easy != nullptr)
        curl_easy_cleanup(static_cast<CURL*>(easy));
    if (multi != nullptr)
        curl_multi_cleanup(static_cast<CURLM*>(multi));
    if (headerList != nullptr)
        curl_slist_free_all(static_cast<curl_slist*>(headerList));
    easy = multi = headerList = nullptr;
    pending.release();
    head.clear();
    statusCode = 0;
    finished = paused = outOfMemory = false;
}

} // namespace lumentide::radiohost
