#include "engines/vinyl/VinylMersenneTwister.h"

namespace lumentide
{
namespace
{
constexpr uint32_t shift = 397;

uint32_t mixed(uint32_t upper, uint32_t lower)
{
    const uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
    return (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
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
    uint32_t i = 0;
    for (; i < words - shift; ++i)
        state[i] = state[i + shift] ^ mixed(state[i], state[i + 1]);
    for (; i < words - 1; ++i)
        state[i] = state[i + shift - words] ^ mixed(state[i], state[i + 1]);
    state[words - 1] = state[shift - 1] ^ mixed(state[words - 1], state[0]);
    for (i = 0; i < words; ++i)
    {
        uint32_t y = state[i];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        tempered[i] = y ^ (y >> 18);
    }
    index = 0;
}
} // namespace lumentide
