#pragma once

#include <array>
#include <cstdint>

namespace lumentide
{
// MT19937 with the same seeding and output sequence as std::mt19937, kept in 32-bit words and
// regenerated in three straight runs eight words at a time (the standard library's generator
// holds 64-bit words on this platform and twists word by word); the outputs are tempered a whole
// run at a time in the same way.
class VinylMersenneTwister
{
public:
    VinylMersenneTwister() { seed(5489u); } // the standard default seed
    void seed(uint32_t value);

    uint32_t operator()()
    {
        if (index >= words)
            twist();
        return tempered[index++];
    }

    static constexpr uint32_t blockWords = 624;
    // The next blockWords outputs at once, for a caller that has drawn a whole number of blocks
    // (none one by one since seeding): valid until the next call.
    const uint32_t* nextBlock()
    {
        twist();
        index = words;
        return tempered.data();
    }

private:
    static constexpr uint32_t words = blockWords;
    void twist();

    std::array<uint32_t, words> state{};
    std::array<uint32_t, words> tempered{};
    uint32_t index = words;
};
} // namespace lumentide
