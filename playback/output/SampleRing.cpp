#include "playback/output/SampleRing.h"

#include "platform/system/MemoryAdvice.h"

#include <cstdlib>

namespace lumentide::app
{
namespace
{
constexpr size_t pageBytes = 4096;
}

bool SampleRing::allocate(bool touch) noexcept
{
    if (samples != nullptr)
        return true;
    // calloc takes fresh zero pages for a large block without writing them, unlike new float[]().
    samples.reset(static_cast<float*>(std::calloc(frames, sizeof(float))));
    if (samples == nullptr)
        return false;
    // Volatile, so that the compiler cannot drop zero stores into memory calloc has zeroed.
    volatile float* memory = samples.get();
    for (size_t index = 0; touch && index < frames; index += pageBytes / sizeof(float))
        memory[index] = 0.0f;
    return true;
}

void SampleRing::discard() noexcept
{
    if (samples != nullptr)
        platform::discardPages(samples.get(), frames * sizeof(float));
}

void SampleRing::Free::operator()(float* memory) const { std::free(memory); }
} // namespace lumentide::app
