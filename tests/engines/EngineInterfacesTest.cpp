/*
 * Checks that both engine factories hand back an object and that a default-constructed vinyl
 * parameter set carries the two expected amounts, 0.0015 and 0.16.
 */
#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "engines/vinyl/VinylEngineV90Reference.h"

#include <gtest/gtest.h>

TEST(ListeningModeEngines, FactoriesGiveEnginesWithTheDefaultParameters)
{
    EXPECT_NE(lumentide::createLegacyContinuumTubeEngine(), nullptr);
    EXPECT_NE(lumentide::createVinylEngineV90Reference(), nullptr);
    const lumentide::VinylEngine::Params vinyl;
    EXPECT_FLOAT_EQ(vinyl.textureAmount, 0.0015f);
    EXPECT_FLOAT_EQ(vinyl.motionAmount, 0.16f);
}
