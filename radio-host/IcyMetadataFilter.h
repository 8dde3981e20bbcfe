#pragma once
// Removes Shoutcast/Icecast metadata blocks from a stream body so callers see audio bytes only.
// The state carries over from chunk to chunk, so blocks may span network reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::radiohost
{

class IcyMetadataFilter
{
public:
    // interval 0 passes everything through.
    void reset(std::uint32_t interval);
    void append(const std::uint8_t* chunk, std::size_t length, std::vector<std::uint8_t>& audio);
    std::uint32_t interval() const { return metaInterval; }

    // The "icy-metaint" header value as a number (0 when missing or not a number).
    static std::uint32_t parseInterval(const std::string& headerValue);

private:
    std::uint32_t metaInterval = 0;
    std::uint64_t audioBytesLeft = 0;
    std::uint32_t metaBytesLeft = 0;
};

} // namespace lumentide::radiohost
