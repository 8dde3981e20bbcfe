/*
 * Checks that a ring has no storage until allocate(), then reads as zeros and stays in place when
 * allocated again.
 */
#include "playback/output/SampleRing.h"

#include <gtest/gtest.h>

using lumentide::app::SampleRing;

TEST(SampleRing, HoldsNothingUntilAllocatedThenReadsAsSilenceInEveryPage)
{
    for (const bool touch : {false, true})
    {
        SCOPED_TRACE(touch);
        SampleRing ring(size_t(1) << 20);
        EXPECT_FALSE(ring.isAllocated());
        EXPECT_EQ(ring.size(), size_t(1) << 20);
        ASSERT_TRUE(ring.allocate(touch));
        ASSERT_TRUE(ring.isAllocated());
        // 1021 floats are 4084 bytes, just under a 4096-byte page, so no such page is skipped; the
        // last sample is checked separately.
        for (size_t index = 0; index < ring.size(); index += 1021)
            ASSERT_EQ(ring[index], 0.0f) << index;
        EXPECT_EQ(ring[ring.size() - 1], 0.0f);

        // Allocating again keeps what was written: producers and readers never see it move.
        ring[7] = 0.5f;
        const float* before = &ring[0];
        EXPECT_TRUE(ring.allocate(touch));
        EXPECT_EQ(&ring[0], before);
        EXPECT_EQ(ring[7], 0.5f);
    }
}
