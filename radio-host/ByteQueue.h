/*
 * Hands out buffered bytes by moving a cursor instead of shifting the remainder.
 */
#pragma once
// Bytes received and not yet handed out; emptied (and its cursor reset) whenever drained.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumentide::radiohost
{

struct ByteQueue
{
    std::vector<std::uint8_t> bytes;
    std::size_t cursor = 0;

    std::size_t available() const { return bytes.size() - cursor; }
    // Valid only until bytes is next changed.
    const std::uint8_t* front() const { return bytes.data() + cursor; }

    std::size_t take(void* dst, std::size_t n)
    {
        const std::size_t count = std::min(n, available());
        std::memcpy(dst, front(), count);
        skip(count);
        return count;
    }

    void skip(std::size_t count)
    {
        cursor += count;
        // Skipping too far empties the queue, so cursor never stays beyond the end and available()
        // cannot wrap.
        if (cursor >= bytes.size())
            clear();
    }

    void clear()
    {
        bytes.clear();
        cursor = 0;
    }

    // clear() keeps the vector's capacity; this also asks for the memory back.
    void release()
    {
        clear();
        bytes.shrink_to_fit();
    }
};

} // namespace lumentide::radiohost
