#include "engines/vinyl/VinylMersenneTwister.h"

#include <gtest/gtest.h>

#include <random>

using namespace lumentide;

// The noise of every seeded engine rests on this: the same words as the standard generator, across
// several regenerations of the state and after reseeding.
TEST(VinylMersenneTwister, GivesTheStandardGeneratorsSequence)
{
    VinylMersenneTwister generator;
    std::mt19937 unseeded;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(generator(), unseeded()) << "default seed, draw " << i;
    for (uint32_t seed : {5489u, 0u, 0x1234u, 0xffffffffu})
    {
        generator.seed(seed);
        std::mt19937 standard(seed);
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(generator(), standard()) << "seed " << seed << ", draw " << i;
    }
}
