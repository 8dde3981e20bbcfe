#include "radio/session/RadioHostSession.h"

#include "platform/net/HttpClient.h"
#include "radio/session/IcyTitleStream.h"
#include "radio/nowplaying/NowPlayingText.h"

#include <algorithm>

namespace lumentide::app
{
namespace
{
constexpr auto icyReconnectPause = std::chrono::milliseconds(500);
constexpr auto icyLongestPause = std::chrono::milliseconds(30000);

class HttpTitleStream : public IcyTitleStream
{
public:
    explicit HttpTitleStream(platform::net::HttpClient& connection) : http(connection) {}
    size_t read(void* destination, size_t n) override { return http.read(destination, n); }
    size_t readFully(void* destination, size_t n) override { return http.readFully(destination, n); }

private:
    platform::net::HttpClient& http;
};
} // namespace

platform::net::HttpRequestOptions RadioHostSession::icyRequestOptions()
{
    platform::net::HttpRequestOptions options;
    options.userAgent = "Lumentide/9.19";
    options.headers = {"Icy-MetaData: 1", "Accept: */*", "Connection: close"};
    // Resolve 1500 ms and connect 2000 ms share one limit here.
    options.connectTimeout = std::chrono::milliseconds(3500);
    options.receiveTimeout = std::chrono::milliseconds(1200);
    options.requireSuccessStatus = false; // the status is not examined
    return options;
}

void RadioHostSession::readIcyMetadata()
{
    // A station whose title server answers late, or drops the connection, still gets its titles
    // while the audio plays; the same title is not reported twice across connections. Tries that
    // bring no new title wait longer each time (a server that answers and closes at once, or sends
    // audio without titles, as much as one that does not answer), so such a station is not asked
    // every second.
    std::wstring lastTitle;
    auto pause = icyReconnectPause;
    while (!stopFlag.load() && running.load())
    {
        pause = readIcyConnection(lastTitle) ? icyReconnectPause : std::min(pause * 2, icyLongestPause);
        std::unique_lock<std::mutex> wait(pauseLock);
        pauseWake.wait_for(wait, pause, [this] { return stopFlag.load() || !running.load(); });
    }
}

bool RadioHostSession::readIcyConnection(std::wstring& lastTitle)
{
    platform::net::HttpClient http;
    // The stop flag cancels a read in progress, so stop never waits out a receive time-out.
    if (!http.open(radiohost::toUtf8(url), icyRequestOptions(), &stopFlag))
        return false;
    HttpTitleStream stream(http);
    return stream.readTitles(http.header("icy-metaint"), stopFlag, lastTitle,
                             [this](const std::wstring& text)
                             {
                                 std::wstring artist, title;
                                 parseNowPlaying(text, artist, title);
                                 if (onMetadata)
                                     onMetadata(artist, title);
                             });
}
} // namespace lumentide::app
