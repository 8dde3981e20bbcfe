#pragma once

#include <array>
#include <cstdint>

namespace lumentide
{
// MT19937 with the same seeding and output sequence as std::mt19937, kept in 32-bit words and
// regenerated in the three straight runs that the compiler can vectorise (the standard
// library's generator holds 64-bit words on this platform and twists word by word).
class VinylMersenneTwister
{
public:
    VinylMersenneTwister() { seed(5489u); } // the standard default seed
    void seed(uint32_t value);

    uint32_t operator()()
    {
        if (index >= words)
            twist();
        uint32_t y = state[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }

private:
    static constexpr uint32_t words = 624;
    void twist();

    std::array<uint32_t, words> state{};
    uint32_t index = words;
};
} // namespace lumentide
