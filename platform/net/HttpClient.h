#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumentide::platform::net
{
struct HttpRequestOptions
{
    std::string userAgent;
    std::vector<std::string> headers;               // "Name: value", sent in this order, replacing same-named ones
    std::chrono::milliseconds connectTimeout{3500}; // name resolution and connection together
    std::chrono::milliseconds receiveTimeout{1200}; // per read: no byte for this long ends the stream
    bool requireSuccessStatus = true;               // false: any answer with a head counts
    size_t maxHostLength = 512;
    size_t maxPathLength = 2048;
    size_t maxExtraLength = 2048;
};

// One HTTP(S) GET read pull-style: open waits for the response head, then each read blocks until
// bytes arrive, the stream ends, nothing came for the receive time-out, or the cancel flag is set.
// Only http and https are fetched (redirects too, never from https down to http); Shoutcast's
// "ICY 200 OK" head is read like an HTTP one. One thread uses an object at a time.
class HttpClient
{
public:
    enum class Failure
    {
        none,
        badUrl,
        network,
        status,
        cancelled
    };

    HttpClient() = default;
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // http:// or https:// (any case), no control characters, within the options' part lengths.
    static bool isFetchableUrl(const std::string& url, const HttpRequestOptions& options);

    // cancel, when given, is polled about every 50 ms by open and read and must outlive the object.
    bool open(const std::string& url, const HttpRequestOptions& options, const std::atomic<bool>* cancel = nullptr);
    // Up to n bytes; 0 once the stream ended, failed or was cancelled (and from then on).
    size_t read(void* destination, size_t n);
    // Exactly n bytes unless the stream ends first; returns what arrived.
    size_t readFully(void* destination, size_t n);
    void close();

    bool isOpen() const { return easy != nullptr; }
    int status() const { return statusCode; }
    Failure failure() const { return lastFailure; }
    // The body ended by a transfer error or a stalled server rather than by its end.
    bool endedWithError() const { return transferError; }
    // A response header of the final answer by case-insensitive name; empty when absent.
    std::string header(const std::string& name) const;

private:
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    size_t takeHeaderLine(const char* data, size_t length);
    bool pump(std::chrono::milliseconds wait);
    bool parseIcyHead();
    bool cancelled() const { return cancelFlag != nullptr && cancelFlag->load(); }
    size_t pendingBytes() const { return pending.size() - cursor; }

    void* easy = nullptr;
    void* multi = nullptr;
    void* headerList = nullptr;
    const std::atomic<bool>* cancelFlag = nullptr;
    std::vector<uint8_t> pending;
    size_t cursor = 0;
    std::map<std::string, std::string> headers;
    int statusCode = 0;
    bool headDone = false;
    bool finished = false;
    bool paused = false;
    bool outOfMemory = false;
    bool transferError = false;
    Failure lastFailure = Failure::none;
    std::chrono::milliseconds receiveTimeout{1200};
};
} // namespace lumentide::platform::net
