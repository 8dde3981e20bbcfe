/*
 * Joins the HTTP transfer to the metadata filter: read() pulls network chunks, passes them through
 * the filter into buffer and serves the caller from there. The filter's interval comes from the
 * response headers, so it can be set only after the transfer has opened.
 */
#include "radio-host/HttpStreamReader.h"

#include <algorithm>
#include <cstring>

namespace lumentide::radiohost
{

namespace
{
constexpr std::size_t networkReadBytes = 16384;
}

const HttpRequestOptions& HttpStreamReader::requestOptions()
{
    // A reader keeps only a reference to its options, so the defaults need static storage to
    // outlive every reader that uses them.
    static const HttpRequestOptions options{
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Lumentide/9.36 Radio",
        {"Accept: audio/flac, audio/x-flac, application/flac, audio/ogg, application/ogg, audio/opus, "
         "audio/vorbis, audio/mpeg, audio/aac, application/octet-stream, */*",
         "Accept-Language: it-IT,it;q=0.9,en;q=0.7", "Cache-Control: no-cache", "Pragma: no-cache", "Icy-MetaData: 0",
         "Connection: keep-alive"},
    };
    return options;
}

bool HttpStreamReader::open(const std::string& url)
{
    close();
    if (!http.open(url, request))
        return false;
    filter.reset(IcyMetadataFilter::parseInterval(http.header("icy-metaint")));
    return true;
}

std::size_t HttpStreamReader::read(void* dst, std::size_t n)
{
    if (dst == nullptr || n == 0)
        return 0;
    std::uint8_t chunk[networkReadBytes];
    // A chunk may hold nothing but metadata and add no audio. Looping then, instead of returning
    // 0, keeps the caller from taking it for the end of the stream.
    while (buffer.available() == 0)
    {
        if (endOfStream || !http.isOpen())
            return 0;
        const std::size_t got = http.read(chunk, sizeof chunk);
        if (got == 0)
        {
            endOfStream = true;
            return 0;
        }
        filter.append(chunk, got, buffer.bytes);
    }
    return buffer.take(dst, n);
}

void HttpStreamReader::close()
{
    http.close();
    buffer.release();
    endOfStream = false;
    filter.reset(0);
}

} // namespace lumentide::radiohost
