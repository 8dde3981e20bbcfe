/*
 * Turns libcurl's callback-driven transfer into a blocking reader. open sets up an easy handle
 * inside a multi handle and calls pump until the response head is in; read calls pump whenever its
 * buffer is empty. During pump, curl's callbacks put header lines into headers and body bytes into
 * pending, from which read copies, starting at cursor. The transfer pauses when pending grows too
 * large, and finished marks its end until close resets the object for another open.
 */
#include "platform/net/HttpClient.h"

#include "platform/net/ResponseHead.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace lumentide::platform::net
{
namespace
{
using Clock = std::chrono::steady_clock;
// Bytes the transfer may run ahead of the reader before it is paused.
constexpr size_t maxPendingBytes = 1 << 20;
// A Shoutcast head that has not ended within this many bytes is given up.
constexpr size_t maxIcyHeadBytes = 16384;
constexpr long maxRedirects = 10;
// The longest single wait inside pump, and so roughly how late a cancellation or deadline is
// noticed.
constexpr auto pollStep = std::chrono::milliseconds(50);

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only text is lowered, so prefix must be given in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && lowerAscii(text.substr(0, length)) == prefix;
}

// A part the URL lacks, such as a query, counts as length 0. curl allocates the string, so it goes
// back through curl_free.
size_t partLength(CURLU* parts, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(parts, part, &value, 0) != CURLUE_OK || value == nullptr)
        return 0;
    const size_t length = std::strlen(value);
    curl_free(value);
    return length;
}
} // namespace

bool HttpClient::isFetchableUrl(const std::string& url, const HttpRequestOptions& options)
{
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://"))
        return false;
    // Read as unsigned char: bytes from 0x80 up would be negative in a signed char and be rejected
    // as below 0x20.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            return false;
    initialiseCurlOnce();
    CURLU* parts = curl_url();
    bool ok = parts != nullptr && curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (ok)
    {
        const size_t host = partLength(parts, CURLUPART_HOST);
        // A host is required, while path and query may be empty as far as these limits go.
        ok = host > 0 && host <= options.maxHostLength && partLength(parts, CURLUPART_PATH) <= options.maxPathLength
             && partLength(parts, CURLUPART_QUERY) <= options.maxExtraLength;
    }
    curl_url_cleanup(parts);
    return ok;
}

HttpClient::~HttpClient() { close(); }

std::string HttpClient::header(const std::string& name) const
{
    const auto found = headers.find(lowerAscii(name));
    return found == headers.end() ? std::string() : found->second;
}

size_t HttpClient::onBody(char* data, size_t size, size_t count, void* self)
{
    auto& client = *static_cast<HttpClient*>(self);
    const size_t length = size * count;
    // Checked before storing, so pending can pass the limit by one delivery. curl keeps the data
    // it offered and hands it over again after the pause, so nothing is lost.
    if (client.pendingBytes() >= maxPendingBytes)
    {
        client.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    try
    {
        // parseIcyHead can move the cursor to the very end without clearing, so the space already
        // read is also reclaimed here.
        if (client.cursor > 0 && client.cursor == client.pending.size())
        {
            client.pending.clear();
            client.cursor = 0;
        }
        client.pending.insert(client.pending.end(), data, data + length);
    }
    catch (const std::bad_alloc&)
    {
        // Never unwind through the transfer: it stops, and pump reports the failure.
        client.outOfMemory = true;
        return 0;
    }
    return length;
}

size_t HttpClient::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto& client = *static_cast<HttpClient*>(self);
    try
    {
        return client.takeHeaderLine(data, size * count);
    }
    catch (const std::bad_alloc&)
    {
        // Exceptions must not cross curl's C code. Returning 0 for a non-empty line makes curl
        // abort the transfer.
        client.outOfMemory = true;
        return 0;
    }
}

// Gets one line per call, the status line and the closing blank line included. Returning anything
// but length makes curl stop.
size_t HttpClient::takeHeaderLine(const char* data, size_t length)
{
    const std::string line(data, length);
    if (startsWithNoCase(line, "http/"))
    {
        // A new head (after a redirect or an interim answer) replaces the previous one.
        headers.clear();
        statusCode = statusOfLine(line);
        return length;
    }
    const std::string trimmed = trimHeaderText(line);
    if (trimmed.empty())
    {
        // A blank line ends a head, but not necessarily the last one. A 302 with a Location or a
        // 100 is followed by another head, so headDone waits; a 304 without a Location is final.
        const bool redirect = statusCode >= 300 && statusCode < 400 && !header("location").empty();
        const bool interim = statusCode >= 100 && statusCode < 200;
        if (!redirect && !interim)
            headDone = true;
        return length;
    }
    const auto colon = trimmed.find(':');
    if (colon == std::string::npos)
        return length;
    const std::string name = lowerAscii(trimHeaderText(trimmed.substr(0, colon)));
    const std::string value = trimHeaderText(trimmed.substr(colon + 1));
    if (name == "location" && startsWithNoCase(value, "http:"))
    {
        // Never follow https down to plain http.
        char* current = nullptr;
        // At this moment the effective URL is the one that sent the redirect. Returning 0 ends the
        // transfer with headDone still false, which open reports as Failure::network.
        curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_EFFECTIVE_URL, &current);
        if (current != nullptr && startsWithNoCase(current, "https:"))
            return 0;
    }
    // When a header is repeated within one head, the last value wins.
    headers[name] = value;
    return length;
}

bool HttpClient::open(const std::string& url, const HttpRequestOptions& options, const std::atomic<bool>* cancel)
{
    // An object can be opened again: whatever an earlier request left behind is released first.
    close();
    lastFailure = Failure::none;
    cancelFlag = cancel;
    if (!isFetchableUrl(url, options))
    {
        lastFailure = Failure::badUrl;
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
        lastFailure = Failure::network;
        return false;
    }
    // Stored only once both handles exist; from here on close releases them.
    easy = handle;
    multi = multiHandle;
    receiveTimeout = options.receiveTimeout;

    curl_slist* list = nullptr;
    for (const auto& line : options.headers)
        list = curl_slist_append(list, line.c_str());
    // curl uses the list without copying it, so it has to outlive the easy handle.
    headerList = list;

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
    // Shoutcast's "ICY 200 OK" arrives as an HTTP/0.9 body and is parsed below.
    curl_easy_setopt(handle, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    // Keeps curl from using signals for its time-outs, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A close while the host name is still being looked up leaves the resolver's thread to end on its
    // own: the system's lookup cannot be cut, and waiting for it held a quit for as long as a name
    // server that never answers takes to give up. That thread touches only its own copies.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_multi_add_handle(multiHandle, handle);

    // The head must arrive within the connect time-out plus one receive time-out.
    const auto deadline = Clock::now() + options.connectTimeout + options.receiveTimeout;
    // Body bytes before any head also end the wait, since an answer without an HTTP head would
    // never set headDone.
    while (!headDone && pendingBytes() == 0 && !finished && !cancelled() && Clock::now() < deadline)
        pump(pollStep);

    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    // The failure is set after close, which clears the status and headers: status() is 0 after a
    // failed open, even for Failure::status.
    const auto fail = [this](Failure failure)
    {
        close();
        lastFailure = failure;
        return false;
    };
    if (cancelled())
        return fail(Failure::cancelled);
    // Response code 0 together with body bytes means curl saw no HTTP status line, so the head is
    // looked for in the body itself.
    if (!headDone && code == 0 && pendingBytes() > 0)
    {
        if (!parseIcyHead())
            return fail(cancelled() ? Failure::cancelled : Failure::status);
    }
    else if (!headDone)
        return fail(Failure::network);
    else
        statusCode = static_cast<int>(code);
    if (options.requireSuccessStatus && (statusCode < 200 || statusCode > 299))
        return fail(Failure::status);
    return true;
}

bool HttpClient::parseIcyHead()
{
    const auto deadline = Clock::now() + receiveTimeout;
    for (;;)
    {
        // Worked out anew in each round, because pump can make pending reallocate. With fewer than
        // 4 bytes the prefix cannot be judged yet, so the loop waits for more.
        const uint8_t* begin = pending.data() + cursor;
        if (pendingBytes() >= 4 && std::memcmp(begin, "ICY ", 4) != 0)
            return false; // an HTTP/0.9 answer that is not Shoutcast's
        if (const auto end = findHeadEnd(begin, pendingBytes()))
        {
            const std::string head(begin, begin + end->headLength);
            // Steps over the head only; body bytes that arrived with it stay in pending for read.
            cursor += end->bodyOffset;
            readHeadLines(head, statusCode, headers);
            headDone = true;
            return true;
        }
        // Tested after the search, so a head completed by the last bytes of a finished transfer is
        // still accepted.
        if (pendingBytes() > maxIcyHeadBytes || finished || cancelled() || Clock::now() >= deadline)
            return false;
        pump(pollStep);
    }
}

bool HttpClient::pump(std::chrono::milliseconds wait)
{
    if (multi == nullptr || finished)
        return false;
    auto* multiHandle = static_cast<CURLM*>(multi);
    // Resumes only below 524288 bytes, half the limit, so that small reads do not pause and resume
    // the transfer each time. The flag is cleared before the call because curl may deliver the
    // held data at once, and onBody may then pause again.
    if (paused && pendingBytes() < maxPendingBytes / 2)
    {
        paused = false;
        curl_easy_pause(static_cast<CURL*>(easy), CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(multiHandle, &running);
    // A paused transfer is not waited for. Otherwise the poll returns early on network activity,
    // and the second perform takes in what came.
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
            // Once set, the error stays, so endedWithError still tells the truth after the last
            // bytes are read.
            transferError = transferError || message->data.result != CURLE_OK;
        }
    if (outOfMemory)
        transferError = true;
    if (running == 0 || outOfMemory)
        finished = true;
    return !finished;
}

// Buffered bytes are handed out first, even when the transfer has already finished or failed; the
// end shows only once pending is empty.
size_t HttpClient::read(void* destination, size_t n)
{
    if (destination == nullptr || n == 0 || easy == nullptr)
        return 0;
    // The stall clock starts with this call, so time the caller spends between reads does not
    // count against the server.
    auto lastByte = Clock::now();
    while (pendingBytes() == 0)
    {
        if (finished || cancelled())
        {
            // Makes a cancellation last: later reads return 0 even if the flag is cleared.
            finished = true;
            return 0;
        }
        pump(pollStep);
        if (pendingBytes() > 0)
            lastByte = Clock::now();
        else if (Clock::now() - lastByte >= receiveTimeout)
        {
            finished = true; // a stalled server ends the stream
            transferError = true;
            return 0;
        }
    }
    // A short count is normal: with 3000 bytes pending, a request for 65536 returns 3000 without
    // waiting for more.
    const size_t count = std::min(n, pendingBytes());
    std::memcpy(destination, pending.data() + cursor, count);
    cursor += count;
    if (cursor == pending.size())
    {
        pending.clear();
        cursor = 0;
    }
    return count;
}

// Repeats read until n bytes are in, so the receive time-out applies to each wait and not to the
// whole. A result below n means the stream is over.
size_t HttpClient::readFully(void* destination, size_t n)
{
    size_t total = 0;
    while (total < n)
    {
        const size_t got = read(static_cast<uint8_t*>(destination) + total, n - total);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// The easy handle must leave the multi handle before either is cleaned up, and the header list
// goes last because the easy handle refers to it. The null checks and resets allow repeated calls.
// lastFailure is left alone, so failure() can still be asked afterwards.
void HttpClient::close()
{
    if (multi != nullptr && easy != nullptr)
        curl_multi_remove_handle(static_cast<CURLM*>(multi), static_cast<CURL*>(easy));
    if (easy != nullptr)
        curl_easy_cleanup(static_cast<CURL*>(easy));
    if (multi != nullptr)
        curl_multi_cleanup(static_cast<CURLM*>(multi));
    if (headerList != nullptr)
        curl_slist_free_all(static_cast<curl_slist*>(headerList));
    easy = multi = headerList = nullptr;
    pending.clear();
    pending.shrink_to_fit();
    cursor = 0;
    headers.clear();
    statusCode = 0;
    headDone = finished = paused = outOfMemory = transferError = false;
}
} // namespace lumentide::platform::net
