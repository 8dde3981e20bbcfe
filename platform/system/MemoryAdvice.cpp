#include "platform/system/MemoryAdvice.h"

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lumentide::platform
{
namespace
{
// The advice for the whole pages inside [data, data + bytes).
void adviseWholePages(void* data, size_t bytes, int advice)
{
    if (data == nullptr)
        return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
} // namespace

void preferLargePages(void* data, size_t bytes)
{
    // Below a large page's size there is nothing to gain.
    constexpr size_t largePage = size_t{2} << 20;
    if (bytes >= 2 * largePage)
        adviseWholePages(data, bytes, MADV_HUGEPAGE);
}

void discardPages(void* data, size_t bytes) { adviseWholePages(data, bytes, MADV_DONTNEED); }

void returnFreeHeap() { ::malloc_trim(0); }
} // namespace lumentide::platform
