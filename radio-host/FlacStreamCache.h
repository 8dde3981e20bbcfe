#pragma once
// A sliding in-memory window over a live stream, so the FLAC decoder can seek back over what it
// has already read. Memory stays bounded: the window is trimmed behind the decoder.
#include "radio-host/HttpStreamReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::radiohost
{

class FlacStreamCache
{
public:
    enum class Origin
    {
        Start,
        Current
    };
    enum class Container
    {
        Unknown,
        Native,
        Ogg
    };

    static constexpr std::size_t refillBytes = 32768;
    static constexpr std::uint64_t maxCacheBytes = 64ULL << 20;
    static constexpr std::uint64_t keepBehindCursor = 4ULL << 20;
    static constexpr std::uint64_t trimAbove = 16ULL << 20;
    static constexpr std::uint64_t trimKeep = 8ULL << 20;

    bool open(const std::string& url);
    // Makes the cache reach the stream offset target.
    bool ensure(std::uint64_t target);
    // Returns what is there (waiting only when nothing is): live streams should not stall the
    // decoder until a whole large read has arrived.
    std::size_t read(void* dst, std::size_t n);
    bool seek(std::int64_t offset, Origin origin);
    std::uint64_t tell() const { return cursor; }
    bool atEnd() const { return ended && cursor >= base + cache.size(); }
    // Drops what lies well behind the cursor (every read does).
    void trimBehindCursor();
    // Like the decoder's own open: "fLaC" or "OggS" at the start, after an optional ID3v2 tag.
    Container detectContainer();

    std::uint64_t baseOffset() const { return base; }
    std::size_t cachedBytes() const { return cache.size(); }

private:
    HttpStreamReader reader;
    std::vector<std::uint8_t> cache;
    std::uint64_t base = 0;
    std::uint64_t cursor = 0;
    bool ended = false;
};

} // namespace lumentide::radiohost
