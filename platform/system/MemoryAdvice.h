#pragma once

#include <cstddef>

namespace lumentide::platform
{
// Asks the kernel to back the whole pages of [data, data + bytes) with large pages when they are
// first touched: hundreds of megabytes of decoded audio then fault in a few hundred steps instead of
// a few hundred thousand. Advice only: nothing changes where the system does not follow it.
void preferLargePages(void* data, size_t bytes);
// Gives the whole pages of [data, data + bytes) back to the system; they read as zeros afterwards
// and take memory again only when written. For memory that holds nothing worth keeping.
void discardPages(void* data, size_t bytes);
// Returns the allocator's free memory to the system (after a large block of it was freed).
void returnFreeHeap();
} // namespace lumentide::platform
