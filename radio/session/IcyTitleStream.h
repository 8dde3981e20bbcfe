#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace lumentide::app
{
// The body of a station's title connection: audio bytes, and after every metaInterval of them a
// length byte L and 16 x L bytes of metadata that may hold a StreamTitle. A source of those bytes
// (the title connection, or bytes in memory) provides the two reads; the block framing is here.
class IcyTitleStream
{
public:
    virtual ~IcyTitleStream() = default;

    // Up to n bytes; 0 once the stream ended, failed or was cancelled.
    virtual size_t read(void* destination, size_t n) = 0;
    // Exactly n bytes unless the stream ends first; returns what arrived.
    virtual size_t readFully(void* destination, size_t n) = 0;

    // Reads blocks until the stream ends or stop is set; metaIntText is the "icy-metaint" header's
    // value (at most its first 128 characters are read). Each StreamTitle that is not empty and
    // differs from lastTitle becomes lastTitle and goes to onNewTitle. True when one did; false at
    // once for an interval that is not a positive number.
    bool readTitles(std::string metaIntText, const std::atomic<bool>& stop, std::wstring& lastTitle,
                    const std::function<void(const std::wstring&)>& onNewTitle);
};
} // namespace lumentide::app
