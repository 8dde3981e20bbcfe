/*
 * Keeps a window of a forward-only stream in memory: cache[0] lies at stream offset base, and
 * cursor is the offset of the next byte to read. read and seek call ensure to pull in more, and
 * each successful read may trim the front, which raises base and limits how far back a seek can
 * go. Container detection needs the window to begin at offset 0, so it belongs right after open.
 */
#include "radio-host/FlacStreamCache.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lumentide::radiohost
{

bool FlacStreamCache::open(const std::string& url)
{
    cache.clear();
    base = cursor = 0;
    ended = false;
    return reader.open(url);
}

bool FlacStreamCache::ensure(std::uint64_t target)
{
    std::uint8_t chunk[refillBytes];
    while (base + cache.size() < target)
    {
        // Once the stream has ended the reader is not asked again.
        const std::size_t got = ended ? 0 : reader.read(chunk, sizeof chunk);
        if (got == 0)
        {
            ended = true;
            return false;
        }
        cache.insert(cache.end(), chunk, chunk + got);
        // With the cursor this close to base, trimming could free nothing, so a window over 64 MB
        // stops growing here.
        if (cache.size() > maxCacheBytes && cursor < base + keepBehindCursor)
            return false;
    }
    return true;
}

std::size_t FlacStreamCache::read(void* dst, std::size_t n)
{
    if (n == 0 || cursor < base || cursor > std::numeric_limits<std::uint64_t>::max() - n)
        return 0;
    // Asks for a single byte beyond the cursor, so a large read returns with whatever the next
    // refill brings.
    if (cursor >= base + cache.size() && !ensure(cursor + 1))
        return 0;
    const std::uint64_t available = base + cache.size() - cursor;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, available));
    std::memcpy(dst, cache.data() + (cursor - base), count);
    cursor += count;
    // Trimmed as it is read, not only after audio: a stream the decoder searches without
    // finding a frame must not grow the window.
    trimBehindCursor();
    return count;
}

bool FlacStreamCache::seek(std::int64_t offset, Origin origin)
{
    const std::int64_t from = origin == Origin::Start ? 0 : static_cast<std::int64_t>(cursor);
    if ((offset > 0 && from > std::numeric_limits<std::int64_t>::max() - offset))
        return false;
    const std::int64_t target = from + offset;
    // Bytes before base are gone. A refused seek leaves the cursor where it was, though the window
    // may have grown.
    if (target < 0 || static_cast<std::uint64_t>(target) < base || !ensure(static_cast<std::uint64_t>(target)))
        return false;
    cursor = static_cast<std::uint64_t>(target);
    return true;
}

void FlacStreamCache::trimBehindCursor()
{
    if (cache.size() <= trimAbove || cursor <= base + keepBehindCursor)
        return;
    // Keeps at least 8 MB in the window and 4 MB behind the cursor. With 20 MB cached and the
    // cursor 18 MB past base, the smaller of 12 and 14 MB is dropped.
    const std::uint64_t drop = std::min<std::uint64_t>(cache.size() - trimKeep, cursor - base - keepBehindCursor);
    if (drop == 0)
        return;
    cache.erase(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(drop));
    base += drop;
}

// Looks at the bytes without moving the cursor, so decoding still starts at offset 0.
FlacStreamCache::Container FlacStreamCache::detectContainer()
{
    std::uint64_t start = 0;
    if (ensure(10) && std::memcmp(cache.data(), "ID3", 3) == 0)
    {
        // Synchsafe size, plus the footer when the flag says so.
        const std::uint64_t size =
            (cache[6] & 0x7f) << 21 | (cache[7] & 0x7f) << 14 | (cache[8] & 0x7f) << 7 | (cache[9] & 0x7f);
        // Each size byte carries seven bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257, so the marker is
        // expected at 267, or at 277 with a footer.
        start = 10 + size + ((cache[5] & 0x10) != 0 ? 10 : 0);
    }
    if (base != 0 || !ensure(start + 4))
        return Container::Unknown;
    const std::uint8_t* marker = cache.data() + start;
    if (std::memcmp(marker, "fLaC", 4) == 0)
        return Container::Native;
    // Ogg counts only at the very start; behind an ID3 tag it stays Unknown.
    if (std::memcmp(marker, "OggS", 4) == 0 && start == 0)
        return Container::Ogg;
    return Container::Unknown;
}

} // namespace lumentide::radiohost
