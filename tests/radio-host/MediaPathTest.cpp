// The general decoding path (FFmpeg) and its probe, through the real host.
#include "Fixtures.h"
#include "HostRun.h"
#include "StreamServer.h"

#include <gtest/gtest.h>

using namespace lumentide::radiohost::test;

TEST(MediaPath, AacStreamIsDecodedToFloat)
{
    StreamServer server;
    StreamRoute route;
    route.body = fixtureBytes("a44.aac");
    route.statusLine = "ICY 200 OK";
    route.metaInterval = 16000;
    server.serve("/aac", route);
    const HostResult result = runHost({"--url", server.url("/aac"), "--codec", "aac"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_FALSE(result.protocolError);
    // There is no bit depth record, since a lossy source has no width to state.
    EXPECT_EQ((std::vector<std::string>{"5:2:0", "3:44100:2", "2:0:0"}), result.controlRecords());
    // Three seconds are 132300 frames. The margin of 4096 is four AAC frames of 1024, room for the
    // padding that lossy coding adds at the ends.
    EXPECT_NEAR(3.0 * 44100.0, static_cast<double>(result.audioFrames()), 4096.0);
    float peak = 0.0f;
    for (float sample : result.samples())
        peak = std::max(peak, std::abs(sample));
    // The two bounds check the scale of the floats: silence fails the first, and integer samples
    // passed on without scaling fail the second.
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 1.0f);
}

TEST(MediaPath, UnhintedMp3FallsThroughToTheGeneralDecoder)
{
    StreamServer server;
    server.serveBody("/mp3", fixtureBytes("m44.mp3"));
    const HostResult stream = runHost({"--url", server.url("/mp3")});
    EXPECT_EQ(0, stream.exitCode);
    // The codec record shows which decoder ran: the MP3 path, chosen by a hint, sends none.
    EXPECT_EQ((std::vector<std::string>{"5:1:0", "3:44100:2", "2:0:0"}), stream.controlRecords());
    EXPECT_NEAR(3.0 * 44100.0, static_cast<double>(stream.audioFrames()), 4096.0);

    // The probe: codec and format, no bit depth for a lossy source, and no audio.
    const HostResult probe = runHost({"--url", server.url("/mp3"), "--probe"});
    EXPECT_EQ(0, probe.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:1:0", "3:44100:2", "2:0:0"}), probe.controlRecords());
}

TEST(MediaPath, UncompressedStreamKeepsItsSamplesAndStatesItsWidth)
{
    StreamServer server;
    server.serveBody("/wav", fixtureBytes("t96.wav"));
    const HostResult stream = runHost({"--url", server.url("/wav")});
    EXPECT_EQ(0, stream.exitCode);
    // No codec record for a subtype other than MP3, AAC and FLAC.
    EXPECT_EQ((std::vector<std::string>{"3:96000:2", "2:0:0"}), stream.controlRecords());
    const auto expected = readPcmWav(fixturePath("t96.wav")).samples;
    const auto actual = stream.samples();
    // The loop below reads both vectors up to the expected size, so a mismatch must stop the test
    // here.
    ASSERT_EQ(expected.size(), actual.size());
    // Samples are compared without any tolerance. A float has 24 significant bits, so each 24-bit
    // sample fits into it exactly.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(expected[i], actual[i]) << i;

    const HostResult probe = runHost({"--url", server.url("/wav"), "--probe"});
    EXPECT_EQ(0, probe.exitCode);
    // The probe states the 24-bit width, which the stream above does not, so the two lists differ
    // on purpose.
    EXPECT_EQ((std::vector<std::string>{"3:96000:2", "6:24:0", "2:0:0"}), probe.controlRecords());
}
