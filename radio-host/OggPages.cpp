/*
 * Finds the marker that starts an Ogg page and recognises a page that opens a logical stream, so a
 * page parser can regain its place and know when to restart.
 */
#include "radio-host/OggPages.h"

#include <algorithm>

namespace lumentide::radiohost
{

std::size_t findOggCapture(const std::uint8_t* bytes, std::size_t length, std::size_t from)
{
    static const char capture[] = "OggS";
    // Also covers empty input, and keeps bytes + from inside the buffer.
    if (from >= length)
        return notFound;
    const auto* end = bytes + length;
    const auto* found = std::search(bytes + from, end, capture, capture + 4);
    return found == end ? notFound : static_cast<std::size_t>(found - bytes);
}

bool isStreamStartPage(const std::uint8_t* page)
{
    if (page[4] != 0 || (page[5] & 0x02) == 0)
        return false;
    for (int i = 6; i < 14; ++i) // granule position
        if (page[i] != 0)
            return false;
    for (int i = 18; i < 22; ++i) // page sequence number
        if (page[i] != 0)
            return false;
    return true;
}

} // namespace lumentide::radiohost
