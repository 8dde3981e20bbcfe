#pragma once
// One GET of a stream with metadata blocks removed. The FLAC and Ogg paths and the sniffer use the
// radio request headers; the MP3 and general paths send their own.
#include "radio-host/ByteQueue.h"
#include "radio-host/HttpPullStream.h"
#include "radio-host/IcyMetadataFilter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::radiohost
{

class HttpStreamReader
{
public:
    explicit HttpStreamReader(const HttpRequestOptions& options = requestOptions()) : request(options) {}

    bool open(const std::string& url);
    // Up to n bytes of audio; fewer when fewer are buffered; 0 at the end of the stream.
    std::size_t read(void* dst, std::size_t n);
    void close();

    // Why the last open failed.
    HttpPullStream::Failure failure() const { return http.failure(); }

    static const HttpRequestOptions& requestOptions();

private:
    const HttpRequestOptions& request;
    HttpPullStream http;
    IcyMetadataFilter filter;
    bool endOfStream = false;
    ByteQueue buffer;
};

} // namespace lumentide::radiohost
