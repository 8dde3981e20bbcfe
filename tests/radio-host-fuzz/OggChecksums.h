#pragma once
// Mutated Ogg pages would almost all fail libogg's checksum and never reach a decoder: the fuzz
// targets give every whole page found the checksum of its bytes.
#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumentide::radiohost::fuzz
{
inline void setOggPageChecksums(std::vector<std::uint8_t>& bytes)
{
    for (std::size_t at = 0; at + 27 <= bytes.size(); ++at)
    {
        if (std::memcmp(bytes.data() + at, "OggS", 4) != 0)
            continue;
        const std::size_t segments = bytes[at + 26];
        std::size_t bodyLength = 0;
        if (at + 27 + segments > bytes.size())
            return;
        for (std::size_t s = 0; s < segments; ++s)
            bodyLength += bytes[at + 27 + s];
        const std::size_t headerLength = 27 + segments;
        if (at + headerLength + bodyLength > bytes.size())
            return;
        ogg_page page{bytes.data() + at, static_cast<long>(headerLength), bytes.data() + at + headerLength,
                      static_cast<long>(bodyLength)};
        ogg_page_checksum_set(&page);
    }
}
} // namespace lumentide::radiohost::fuzz
