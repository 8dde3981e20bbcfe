/*
 * Detects AVX2 and AVX-512 support once at load and answers queries by combining it with a switch
 * that tests can turn off.
 */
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

bool processorHasAvx512()
{
#ifdef LUMENTIDE_AVX512_ONLY
    __builtin_cpu_init();
    // These three features must match the target list of LUMENTIDE_AVX512_ONLY.
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0
           && __builtin_cpu_supports("avx512dq") != 0;
#else
    return false;
#endif
}

// Until these are initialised they read false, so earlier callers get the baseline forms.
const bool processorAvx2 = processorHasAvx2();
const bool processorAvx512 = processorHasAvx512();
std::atomic<bool> wideAllowed{true};
} // namespace

bool wideVectorsAvailable() { return processorAvx2 && wideAllowed.load(std::memory_order_relaxed); }

bool extendedVectorsAvailable() { return processorAvx512 && wideAllowed.load(std::memory_order_relaxed); }

void allowWideVectorsForTesting(bool allowed) { wideAllowed.store(allowed, std::memory_order_relaxed); }
} // namespace lumentide::tube
