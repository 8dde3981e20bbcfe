#include "engines/tube/WideVectors.h"

#include <atomic>

namespace lumentide::tube
{
namespace
{
bool processorHasAvx2()
{
#ifdef LUMENTIDE_AVX2_ONLY
    // Before main the processor model may not be read yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

const bool processorAvx2 = processorHasAvx2();
std::atomic<bool> wideAllowed{true};
} // namespace

bool wideVectorsAvailable() { return processorAvx2 && wideAllowed.load(std::memory_order_relaxed); }

void allowWideVectorsForTesting(bool allowed) { wideAllowed.store(allowed, std::memory_order_relaxed); }
} // namespace lumentide::tube
