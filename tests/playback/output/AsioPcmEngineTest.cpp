#include "playback/output/AsioPcmEngine.h"

#include <gtest/gtest.h>

using lumentide::app::AsioPcmEngine;

TEST(AsioPcmEngine, RemoteFramesAreRefusedUntilARemoteStreamBeginsAndAfterItEnds)
{
    auto engine = std::make_unique<AsioPcmEngine>();
    const float frames[8] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f};
    EXPECT_FALSE(engine->pushRemoteFrames(0, frames, 4)) << "no stream, no ring";
    EXPECT_EQ(engine->bufferedStreamFrames(), 0u);

    engine->beginRemoteStream(1.0, false);
    EXPECT_TRUE(engine->pushRemoteFrames(0, frames, 2));
    EXPECT_FALSE(engine->pushRemoteFrames(3, frames, 2)) << "not the next position";
    EXPECT_TRUE(engine->pushRemoteFrames(2, frames + 4, 2));
    EXPECT_EQ(engine->bufferedStreamFrames(), 4u);

    engine->endStream();
    EXPECT_FALSE(engine->pushRemoteFrames(0, frames, 4));
    EXPECT_EQ(engine->bufferedStreamFrames(), 0u);
}
