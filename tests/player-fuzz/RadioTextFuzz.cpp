// The text a radio station's server sends: a response head as its first bytes (Shoutcast's "ICY"
// head is parsed by the player itself), a metadata block of the title stream, and the title in it as
// the now-playing parsers split it. Whatever the bytes, a head found ends inside them and its body
// starts after it, and every parser returns text no longer than its limit.
#include "platform/net/ResponseHead.h"
#include "radio/nowplaying/NowPlayingText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace net = lumentide::platform::net;
namespace app = lumentide::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (const auto end = net::findHeadEnd(data, size))
    {
        if (end->headLength >= end->bodyOffset || end->bodyOffset > size)
            std::abort();
        int status = -1;
        std::map<std::string, std::string> headers;
        net::readHeadLines(std::string(data, data + end->headLength), status, headers);
        if (status < 0 || status > 999)
            std::abort();
    }
    if (net::statusOfLine(std::string(data, data + size)) > 999)
        std::abort();

    // The same bytes as one metadata block of at most 16 x 255 bytes, as the title reader gets them.
    const std::wstring title = app::streamTitleFromMetadata(data, size < 4080 ? size : 4080);
    std::wstring artist, track;
    app::parseNowPlaying(title, artist, track);
    if (artist.size() > 180 || track.size() > 180 || app::cleanMetadataText(title).size() > 180)
        std::abort();
    const juce::String text(title.c_str());
    if (app::panelMetadataField(text, true).length() > 160 || app::panelMetadataField(text, false).length() > 160)
        std::abort();
    return 0;
}
