/*
 * Fills the generator's state from a seed and renews all 624 words in place, leaving their
 * tempered outputs in a second array. Seeding computes no outputs: it marks the block as used up,
 * so the next single draw runs the twist. The twist must go in ascending order, since later words
 * read ones already renewed.
 */
#include "engines/vinyl/VinylMersenneTwister.h"

#include "engines/tube/WideVectors.h"

#include <cstring>

namespace lumentide
{
namespace
{
constexpr uint32_t shift = 397;

// Negating y's low bit gives a mask of all ones or zero, so the constant is applied without a
// branch.
uint32_t mixed(uint32_t upper, uint32_t lower)
{
    const uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
    return (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
}

// Eight words at a time where the run allows: words[i] from words[i], words[i + 1] and far[i],
// all read before any is written, as the word-by-word loop reads them.
using Words8 = uint32_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void mixEight(uint32_t* words, const uint32_t* far)
{
    Words8 upper, lower, distant;
    std::memcpy(&upper, words, sizeof upper);
    std::memcpy(&lower, words + 1, sizeof lower);
    std::memcpy(&distant, far, sizeof distant);
    const Words8 y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
    const Words8 result = distant ^ ((y >> 1) ^ ((Words8{} - (y & 1u)) & 0x9908b0dfu));
    std::memcpy(words, &result, sizeof result);
}

[[gnu::always_inline]] inline void temperEight(const uint32_t* words, uint32_t* out)
{
    Words8 y;
    std::memcpy(&y, words, sizeof y);
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    std::memcpy(out, &y, sizeof y);
}

LUMENTIDE_WIDE_VECTORS void twistWords(uint32_t* state, uint32_t* tempered, uint32_t words)
{
    uint32_t i = 0;
    // With 624 words the vectors stop at i = 224, and the scalar loop takes 224 to 226, the last
    // whose far word is still old.
    for (; i + 8 <= words - shift; i += 8)
        mixEight(state + i, state + i + shift);
    for (; i < words - shift; ++i)
        state[i] = state[i + shift] ^ mixed(state[i], state[i + 1]);
    // Each far word was rewritten at least eight words earlier in this run.
    for (; i + 8 < words; i += 8)
        mixEight(state + i, state + i + shift - words);
    for (; i < words - 1; ++i)
        state[i] = state[i + shift - words] ^ mixed(state[i], state[i + 1]);
    // The last word's successor wraps to state[0], which this pass has already renewed.
    state[words - 1] = state[shift - 1] ^ mixed(state[words - 1], state[0]);
    for (i = 0; i < words; i += 8)
        temperEight(state + i, tempered + i);
}
} // namespace

void VinylMersenneTwister::seed(uint32_t value)
{
    state[0] = value;
    for (uint32_t i = 1; i < words; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
    index = words;
}

void VinylMersenneTwister::twist()
{
    // Tempering has no scalar tail, and the second run's far words lie 227 back, clear of the
    // eight being written.
    static_assert(words % 8 == 0 && words - shift > 8);
    twistWords(state.data(), tempered.data(), words);
    index = 0;
}
} // namespace lumentide
