/*
 * Fetches one directory address and sorts the outcome into usable text or an error text. httpGet
 * gives the options from requestOptions to fetchHttpBody, together with the size and time limits
 * of the configuration, and then reads the answer in a fixed order: no status, a bad status, a
 * broken limit, a body cut short, an empty body. fetchJson takes false as the signal to try the
 * next mirror.
 */
#include "radio/directory/RadioDirectory.h"

#include "platform/net/HttpBody.h"
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"

#include <vector>

namespace lumentide::ui
{
using platform::net::HttpClient;
using platform::net::HttpRequestOptions;

// Static and free of settings: the limits that vary by configuration, body size and overall time,
// are passed to the transfer separately by httpGet.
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
    if (!HttpClient::isFetchableUrl(target, options))
    {
        error = "WinHTTP URL parse failed";
        return false;
    }

    const auto answer =
        platform::net::fetchHttpBody(target, options, config.maxBodyBytes, config.overallTimeout, cancel);
    using platform::net::HttpBodyEnd;
    // Tested before the range check, which would otherwise report a missing answer as "HTTP 0".
    if (answer.status == 0)
    {
        // No head: the connection itself is made while the request is sent.
        error = answer.end == HttpBodyEnd::badUrl ? "WinHTTP URL parse failed" : "WinHTTP receive failed";
        return false;
    }
    // Comes before the look at how the body ended, so a 404 whose body is too large is still
    // reported as a 404.
    if (answer.status < 200 || answer.status > 299)
    {
        error = "Radio Browser HTTP " + juce::String(answer.status);
        return false;
    }
    // These two ends discard what arrived, unlike the other incomplete ends below, so a slow or
    // oversized answer fails its mirror.
    if (answer.end == HttpBodyEnd::timedOut || answer.end == HttpBodyEnd::tooLarge)
    {
        error = answer.end == HttpBodyEnd::timedOut ? "WinHTTP read timed out" : "WinHTTP read failed";
        return false;
    }
    // With some bytes received the result is still true and error stays set, so true alone does
    // not mean a whole body.
    if (answer.end != HttpBodyEnd::complete)
        error = "WinHTTP read failed"; // cut short: what arrived until then is kept
    const auto& buffer = answer.bytes;
    if (buffer.empty())
    {
        // Keeps the read failure text when the transfer broke before the first byte of the body.
        if (error.isEmpty())
            error = "Radio Browser returned an empty response";
        return false;
    }
    body = platform::decodeText(buffer.data(), buffer.size(), platform::NotUtf8::replaced);
    return true;
}
} // namespace lumentide::ui
