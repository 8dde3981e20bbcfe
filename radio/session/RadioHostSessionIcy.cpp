#include "radio/session/RadioHostSession.h"

#include "platform/net/HttpClient.h"
#include "radio/nowplaying/NowPlayingText.h"

#include <algorithm>
#include <cstdlib>

namespace lumentide::app
{
namespace
{
constexpr size_t skipChunkBytes = 8192;
constexpr size_t maxMetaIntText = 128;
constexpr auto icyReconnectPause = std::chrono::milliseconds(500);
constexpr auto icyLongestPause = std::chrono::milliseconds(30000);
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
    std::string metaIntText = http.header("icy-metaint");
    if (metaIntText.size() > maxMetaIntText)
        metaIntText.resize(maxMetaIntText);
    const long long metaInterval = std::strtoll(metaIntText.c_str(), nullptr, 10);
    if (metaInterval <= 0)
        return false;

    std::vector<uint8_t> scratch(skipChunkBytes);
    std::vector<uint8_t> block;
    bool newTitle = false;
    while (!stopFlag.load())
    {
        for (long long left = metaInterval; left > 0;)
        {
            const size_t want = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(skipChunkBytes)));
            const size_t got = http.read(scratch.data(), want);
            if (got == 0)
                return newTitle;
            left -= static_cast<long long>(got);
        }
        uint8_t lengthByte = 0;
        if (http.read(&lengthByte, 1) != 1)
            return newTitle;
        if (lengthByte == 0)
            continue;
        block.resize(16u * lengthByte);
        // What arrived before a failed read still counts.
        const size_t got = http.readFully(block.data(), block.size());
        const std::wstring text = streamTitleFromMetadata(block.data(), got);
        if (text.empty() || text == lastTitle)
            continue;
        lastTitle = text;
        newTitle = true;
        std::wstring artist, title;
        parseNowPlaying(text, artist, title);
        if (onMetadata)
            onMetadata(artist, title);
    }
    return newTitle;
}
} // namespace lumentide::app
