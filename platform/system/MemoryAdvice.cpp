#include "platform/system/MemoryAdvice.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace lumentide::platform
{
void preferLargePages(void* data, size_t bytes)
{
    // Below a large page's size there is nothing to gain.
    constexpr size_t largePage = size_t{2} << 20;
    if (data == nullptr || bytes < 2 * largePage)
        return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
} // namespace lumentide::platform
