/*
 * Adds the bytes in separately mapped blocks to those in arenas.
 */
#include "platform/system/HeapUsage.h"

#include <malloc.h>

namespace lumentide::platform
{
size_t heapBytesInUse()
{
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}
} // namespace lumentide::platform
