#pragma once
// One HTTP(S) GET read the way the host reads radio: open waits for the response head, then each
// read blocks until bytes arrive, the stream ends, or nothing came for the receive time-out.
// Only http and https are ever fetched (redirects included, and never from https down to http).
// Shoutcast servers answer "ICY 200 OK"; that head is parsed here like an HTTP one.
#include "radio-host/ByteQueue.h"
#include "radio-host/ResponseHead.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::radiohost
{

struct HttpRequestOptions
{
    std::string userAgent;
    std::vector<std::string> headers; // "Name: value", sent in this order
    std::chrono::milliseconds connectTimeout{6000};
    std::chrono::milliseconds receiveTimeout{15000};
};

// The parts of a URL the host accepts: http or https, host at most 512 characters, path and
// query at most 2048 each, no control characters.
bool isFetchableUrl(const std::string& url);

class HttpPullStream
{
public:
    enum class Failure
    {
        None,
        BadUrl,
        Network,
        Status
    };

    HttpPullStream();
    ~HttpPullStream();
    HttpPullStream(const HttpPullStream&) = delete;
    HttpPullStream& operator=(const HttpPullStream&) = delete;

    // True with a status in 200..299.
    bool open(const std::string& url, const HttpRequestOptions& options);
    // Up to n bytes; 0 once the stream ended or failed (and from then on).
    std::size_t read(void* dst, std::size_t n);
    void close();

    bool isOpen() const { return easy != nullptr; }
    int status() const { return statusCode; }
    Failure failure() const { return lastFailure; }
    // Value of a response header of the final response, case-insensitive name; empty when absent.
    std::string header(const std::string& name) const;

private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    std::size_t takeHeaderLine(const char* data, std::size_t length);
    // Runs the transfer for at most the given time; false once it finished (or failed). Throws
    // std::bad_alloc when the transfer ran out of memory.
    bool pump(std::chrono::milliseconds wait);
    bool parseIcyHead();

    void* easy = nullptr;
    void* multi = nullptr;
    void* headerList = nullptr;
    ByteQueue pending;
    ResponseHead head;
    int statusCode = 0;
    bool finished = false;
    bool paused = false;
    bool outOfMemory = false;
    Failure lastFailure = Failure::None;
    std::chrono::milliseconds receiveTimeout{15000};
};

} // namespace lumentide::radiohost
