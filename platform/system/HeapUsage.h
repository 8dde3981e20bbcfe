#pragma once

#include <cstddef>

namespace lumentide::platform
{
// Bytes the process's allocator currently has handed out (for memory figures in benchmarks).
size_t heapBytesInUse();
} // namespace lumentide::platform
