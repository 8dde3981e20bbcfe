// The MP3 path (chosen by the codec hint) through the real host.
#include "Fixtures.h"
#include "HostRun.h"
#include "StreamServer.h"

#include <gtest/gtest.h>

using namespace lumentide::radiohost::test;

namespace
{
// Each test gets its own server, which stays up between runs, so one test can compare the results
// of several bodies.
struct Mp3Fixture : ::testing::Test
{
    // An interval of zero, the default, stands for a stream without metadata blocks.
    HostResult run(const std::vector<std::uint8_t>& body, std::uint32_t metaInterval = 0)
    {
        StreamRoute route;
        route.body = body;
        route.headers = {"Content-Type: audio/mpeg"};
        route.metaInterval = metaInterval;
        // Each run serves its body under the same path, so a later route has to take the place of
        // the earlier one.
        server.serve("/mp3", route);
        return runHost({"--url", server.url("/mp3"), "--codec", "audio/mpeg"});
    }
    StreamServer server;
};
} // namespace

TEST_F(Mp3Fixture, MonoIsDeliveredAsTwoEqualChannelsWithoutACodecRecord)
{
    const HostResult result = run(fixtureBytes("m22m.mp3"));
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"3:22050:2", "2:0:0"}), result.controlRecords());
    const auto samples = result.samples();
    // This asks for more than one second: 22050 frames of two samples each.
    ASSERT_GT(samples.size(), 2u * 22050u);
    bool equal = true;
    float peak = 0.0f;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
    {
        // The result is gathered in one flag, so a fault gives a single failure and not one for
        // each frame.
        equal = equal && samples[i] == samples[i + 1];
        peak = std::max(peak, std::abs(samples[i]));
    }
    EXPECT_TRUE(equal);
    EXPECT_GT(peak, 0.3f);
    // 2304 frames are two MPEG-1 Layer III frames of 1152.
    for (const auto& record : result.ofType(Audio))
        EXPECT_LE(record.a, 2304u);
}

TEST_F(Mp3Fixture, TagsJunkAndServerMetadataAreSkipped)
{
    const HostResult plain = run(fixtureBytes("m44.mp3"));
    ASSERT_EQ(0, plain.exitCode);
    const std::size_t expected = plain.audioFrames();
    EXPECT_NEAR(3.0 * 44100.0, static_cast<double>(expected), 2304.0);

    // The junk comes before the ID3 tag, so the tag is not at the start of the stream, and
    // metadata blocks are mixed in every 8192 bytes.
    const HostResult tagged = run(concat(randomBytes(3000, 5), fixtureBytes("m44id3.mp3")), 8192);
    EXPECT_EQ(0, tagged.exitCode);
    EXPECT_EQ((std::vector<std::string>{"3:44100:2", "2:0:0"}), tagged.controlRecords());
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(tagged.audioFrames()), 2304.0);
}

TEST_F(Mp3Fixture, ARateChangeEndsTheStream)
{
    const HostResult plain = run(fixtureBytes("m44.mp3"));
    const HostResult switched = run(concat(fixtureBytes("m44.mp3"), fixtureBytes("m48.mp3")));
    EXPECT_EQ(0, switched.exitCode);
    EXPECT_EQ((std::vector<std::string>{"3:44100:2", "2:0:0"}), switched.controlRecords());
    // If the 48 kHz part were decoded too, the count would rise well beyond this margin of two MP3
    // frames.
    EXPECT_NEAR(static_cast<double>(plain.audioFrames()), static_cast<double>(switched.audioFrames()), 2304.0);
}
