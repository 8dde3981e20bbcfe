// FLAC streams through the real host: records, sample values and bit depth.
#include "Fixtures.h"
#include "HostRun.h"
#include "StreamServer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumentide::radiohost::test;

namespace
{
// ASSERT_EQ in a void helper leaves only the helper, so the calling test carries on after a size
// mismatch. A test that needs to stop there has to check for it itself.
void expectSamplesEqual(const std::vector<float>& expected, const std::vector<float>& actual)
{
    // The sizes must match before the loop, because it indexes both vectors by the length of the
    // expected one.
    ASSERT_EQ(expected.size(), actual.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(expected[i] - actual[i])));
    // One limit serves both bit depths. With full scale at 1.0, a 16-bit step is about 3.1e-5, so
    // a sample off by one step fails. A 24-bit step is about 1.2e-7, so rounding of a few steps
    // passes.
    EXPECT_LE(worst, 1e-6);
}
} // namespace

TEST(FlacStreamPath, ShoutcastStreamWithMetadataDecodesToTheExactSamples)
{
    StreamServer server;
    StreamRoute route;
    route.body = fixtureBytes("f44.flac");
    route.statusLine = "ICY 200 OK";
    route.headers = {"icy-name: Test Radio", "content-type: audio/flac"};
    // Metadata blocks are mixed into the FLAC bytes at this interval. If the host left any of them
    // in the stream, the sample comparison at the end would fail.
    route.metaInterval = 8192;
    server.serve("/live", route);

    const HostResult result = runHost({"--url", server.url("/live"), "--codec", "flac"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_FALSE(result.protocolError);
    // The list is compared whole, so order counts: codec, then rate and channels, then bit depth,
    // then the end of the stream. Audio records are not part of it and are checked on their own
    // below.
    EXPECT_EQ((std::vector<std::string>{"5:3:0", "3:44100:2", "6:16:0", "2:0:0"}), result.controlRecords());
    for (const auto& record : result.ofType(Audio))
    {
        // For an audio record, a is the number of frames and b the number of channels.
        EXPECT_LE(record.a, 4096u);
        EXPECT_EQ(2u, record.b);
    }
    expectSamplesEqual(readPcmWav(fixturePath("t44.wav")).samples, result.samples());
}

TEST(FlacStreamPath, HighResolutionStreamReportsItsBitDepth)
{
    StreamServer server;
    server.serveBody("/hires", fixtureBytes("f96.flac"));

    // The sniffed FLAC header wins over an Ogg hint.
    const HostResult result = runHost({"--url", server.url("/hires"), "--codec", "audio/ogg"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:3:0", "3:96000:2", "6:24:0", "2:0:0"}), result.controlRecords());
    const WavSamples reference = readPcmWav(fixturePath("t96.wav"));
    // This checks the reference, not the host: against a narrower WAV file the comparison below
    // would say nothing about 24-bit output.
    ASSERT_EQ(24u, reference.bits);
    expectSamplesEqual(reference.samples, result.samples());
    // One request for the sniffer and one for the FLAC path: the Ogg path was never tried.
    EXPECT_EQ(2u, server.requests().size());
}

// The expected records are the same four that a full decode of this file gives, so a probe and a
// real run can be compared directly. Only the audio is left out.
TEST(FlacStreamPath, ProbeReportsTheFormatWithoutAudio)
{
    StreamServer server;
    server.serveBody("/hires", fixtureBytes("f96.flac"));
    const HostResult result = runHost({"--url", server.url("/hires"), "--probe"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:3:0", "3:96000:2", "6:24:0", "2:0:0"}), result.controlRecords());
    EXPECT_TRUE(result.ofType(Audio).empty());
}

// No hint is passed, so the host has to find the FLAC inside the Ogg container by itself. The bit
// depth record and the exact samples show that it did.
TEST(FlacStreamPath, OggFlacIsDecodedByTheFlacPath)
{
    StreamServer server;
    server.serveBody("/oga", fixtureBytes("fo44.oga"));
    const HostResult result = runHost({"--url", server.url("/oga")});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:3:0", "3:44100:2", "6:16:0", "2:0:0"}), result.controlRecords());
    expectSamplesEqual(readPcmWav(fixturePath("t44.wav")).samples, result.samples());
}

TEST(FlacStreamPath, SlowDripDecodesTheSameSamples)
{
    StreamServer server;
    StreamRoute route;
    route.body = fixtureBytes("f44.flac");
    // The pacing forces the decoder to work from partly filled buffers. The samples must not
    // depend on how the bytes were split up on the way.
    route.bytesPerSecond = 100000; // small pieces, 50 ms apart
    server.serve("/drip", route);
    const HostResult result = runHost({"--url", server.url("/drip"), "--codec", "flac"});
    EXPECT_EQ(0, result.exitCode);
    expectSamplesEqual(readPcmWav(fixturePath("t44.wav")).samples, result.samples());
}

TEST(FlacStreamPath, HeadersWithoutFramesHandOverToTheNextPath)
{
    // Only the metadata blocks: the FLAC path announces the stream, then finds no frame.
    const auto file = fixtureBytes("f44.flac");
    // The walk starts behind the four bytes of "fLaC", at the first block header. The loop
    // condition keeps all four header bytes inside the file.
    std::size_t end = 4;
    for (bool last = false; !last && end + 4 <= file.size();)
    {
        last = (file[end] & 0x80) != 0;
        // A block header is one byte of flag and type, then a 24-bit big-endian length that does
        // not count the header. A first block with length bytes 00 00 22 holds 34 bytes, so end
        // moves from 4 to 42.
        end += 4 + (static_cast<std::size_t>(file[end + 1]) << 16 | file[end + 2] << 8 | file[end + 3]);
    }
    StreamServer server;
    server.serveBody("/empty",
                     std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end)));
    const HostResult result = runHost({"--url", server.url("/empty")});
    // The general decoder's records follow the FLAC path's announcement.
    EXPECT_EQ((std::vector<std::string>{"5:3:0", "3:44100:2", "6:16:0", "5:3:0", "3:44100:2", "2:0:0"}),
              result.controlRecords());
    // A stream without a single frame still ends normally once the second path has read it to its
    // end.
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(0u, result.audioFrames());
}

TEST(FlacStreamPath, AServerThatFallsSilentEndsTheStreamAfterTheReceiveTimeOut)
{
    StreamServer server;
    StreamRoute route;
    route.body = fixtureBytes("f44.flac");
    // The server stops sending halfway but does not finish the response, so the host sees silence
    // and not an end of stream.
    route.stallAfter = route.body.size() / 2;
    server.serve("/stall", route);
    // Without the time-out the host would wait until the harness kills it.
    const HostResult result = runHost({"--url", server.url("/stall"), "--codec", "flac"});
    EXPECT_EQ(0, result.exitCode);
    // Running into the time-out looks the same to the reader as a normal end: exit code 0 and the
    // end record last.
    EXPECT_EQ("2:0:0", result.controlRecords().back());
    // More than one second of audio at 44.1 kHz has to arrive, so what was decoded before the
    // silence is not lost.
    EXPECT_GT(result.audioFrames(), 44100u);
}
