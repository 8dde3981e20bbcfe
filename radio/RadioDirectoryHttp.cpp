/*
 * Fetches one directory address over HTTP and reports the outcome as body text, an error text and
 * a bool. httpGet takes its limits and time-outs from requestOptions, opens the client, checks the
 * status and then reads chunks until the client returns none. Both output strings are cleared
 * first, so nothing from an earlier call survives a failure.
 */
#include "radio/RadioDirectory.h"

#include <vector>

namespace lumentide::ui
{
using platform::net::HttpClient;
using platform::net::HttpRequestOptions;

HttpRequestOptions RadioDirectory::requestOptions()
{
    HttpRequestOptions options;
    options.userAgent = "Lumentide Radio Directory/9.36";
    options.headers = {"Accept: application/json", "Cache-Control: no-cache"};
    // Name resolution and connection together, as the resolve and connect phases would allow.
    options.connectTimeout = std::chrono::milliseconds(16000);
    options.receiveTimeout = std::chrono::milliseconds(8000);
    options.requireSuccessStatus = false; // the status is reported in the error text
    options.maxHostLength = 512;
    options.maxPathLength = 4096;
    options.maxExtraLength = 4096;
    return options;
}

bool RadioDirectory::httpGet(const juce::String& address, juce::String& body, juce::String& error,
                             const std::atomic<bool>* cancel) const
{
    body.clear();
    error.clear();
    const HttpRequestOptions options = requestOptions();
    const std::string target = address.toStdString();
    // Uses the same options that open gets below; an address refused here costs no connection.
    if (!HttpClient::isFetchableUrl(target, options))
    {
        error = "WinHTTP URL parse failed";
        return false;
    }

    HttpClient client;
    if (!client.open(target, options, cancel))
    {
        // The connection itself is made while the request is sent.
        error = client.failure() == HttpClient::Failure::badUrl ? "WinHTTP URL parse failed" : "WinHTTP receive failed";
        return false;
    }
    const int status = client.status();
    // Any 2xx passes, so a 204 without content goes on and ends as the empty response below.
    if (status < 200 || status > 299)
    {
        error = "Radio Browser HTTP " + juce::String(status);
        return false;
    }

    std::vector<char> buffer;
    buffer.reserve(256 * 1024);
    char chunk[64 * 1024];
    for (;;)
    {
        const size_t got = client.read(chunk, sizeof chunk);
        if (got == 0)
            break;
        // Tested before the insert, so buffer never grows beyond maxBodyBytes; a body of exactly
        // that size is still accepted.
        if (buffer.size() + got > config.maxBodyBytes)
        {
            error = "WinHTTP read failed";
            return false;
        }
        buffer.insert(buffer.end(), chunk, chunk + got);
    }
    // This does not return: if bytes arrived, the result is true with error set as well. A caller
    // that needs to know whether the body is whole must look at error too.
    if (client.endedWithError() || (cancel != nullptr && cancel->load()))
        error = "WinHTTP read failed"; // what arrived until then is kept
    if (buffer.empty())
    {
        // A read failure noted above says more than the empty body does, so its text stays.
        if (error.isEmpty())
            error = "Radio Browser returned an empty response";
        return false;
    }
    body = juce::String::fromUTF8(buffer.data(), static_cast<int>(buffer.size()));
    return true;
}
} // namespace lumentide::ui
