#pragma once
// Walks the pages of an Ogg file held in memory, with libogg (the tests' own reference parser).
#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace lumentide::radiohost::test
{

// Calls visit for each page in order until it returns false.
inline void forEachOggPage(const std::vector<std::uint8_t>& file, const std::function<bool(ogg_page&)>& visit)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1 && visit(page))
    {
    }
    ogg_sync_clear(&sync);
}

} // namespace lumentide::radiohost::test
