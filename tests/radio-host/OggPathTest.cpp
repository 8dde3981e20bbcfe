// Ogg Vorbis and Ogg Opus through the real host, chained streams included.
#include "Fixtures.h"
#include "HostRun.h"
#include "OggFilePages.h"
#include "StreamServer.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>

using namespace lumentide::radiohost::test;

namespace
{
// Frames a plain decode of an Ogg Opus file yields: every audio packet's length, less the
// pre-skip, counted with libogg and libopus's packet parser.
std::size_t opusReferenceFrames(const std::vector<std::uint8_t>& file)
{
    // Stays uninitialised until the first page arrives, so streamOpen guards both the init and the
    // clear; a file without pages touches neither.
    ogg_stream_state stream;
    bool streamOpen = false;
    ogg_packet packet;
    long packetIndex = 0;
    std::size_t frames = 0;
    std::size_t preSkip = 0;
    forEachOggPage(file,
                   [&](ogg_page& page)
                   {
                       // The state takes its serial number from the first page, and libogg refuses
                       // pages with another serial. The count therefore holds for a file with one
                       // logical stream, which is why the chained test doubles the result of one
                       // part instead of passing the joined bytes.
                       if (!streamOpen)
                       {
                           ogg_stream_init(&stream, ogg_page_serialno(&page));
                           streamOpen = true;
                       }
                       ogg_stream_pagein(&stream, &page);
                       while (ogg_stream_packetout(&stream, &packet) == 1)
                       {
                           // Packet 0 is the identification header and packet 1 the comment
                           // header, so audio starts at index 2. The pre-skip is little-endian at
                           // bytes 10 and 11: 0x38 and 0x01 give 0x0138, or 312.
                           if (packetIndex == 0)
                               preSkip = static_cast<std::size_t>(packet.packet[10] | packet.packet[11] << 8);
                           else if (packetIndex > 1)
                               frames += static_cast<std::size_t>(opus_packet_get_nb_samples(
                                   packet.packet, static_cast<opus_int32>(packet.bytes), 48000));
                           ++packetIndex;
                       }
                       return true;
                   });
    if (streamOpen)
        ogg_stream_clear(&stream);
    // Unsigned, so the packets must hold at least as many frames as the pre-skip or the result
    // wraps. Packets count in full: the final granule position is not used to trim the end.
    return frames - preSkip;
}

// Rising zero crossings per second of one channel over a range of frames.
double crossingRate(const std::vector<float>& samples, std::size_t channels, std::size_t from, std::size_t to,
                    double rate)
{
    // Reads the first channel only, by stepping whole frames. The range must not be empty, since
    // its length is the divisor below, and samples must reach frame to - 1.
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (samples[(i - 1) * channels] < 0.0f && samples[i * channels] >= 0.0f)
            ++crossings;
    // 440 crossings in 44100 frames at 44100 Hz give 440.0.
    return static_cast<double>(crossings) * rate / static_cast<double>(to - from);
}

// GoogleTest builds a new fixture object for each test, so each one gets its own server, while
// several runs inside one test share it.
struct OggFixture : ::testing::Test
{
    HostResult run(const std::vector<std::uint8_t>& body, const std::string& hint = "ogg")
    {
        StreamRoute route;
        route.body = body;
        route.headers = {"Content-Type: application/ogg"};
        server.serve("/ogg", route);
        return runHost({"--url", server.url("/ogg"), "--codec", hint});
    }
    StreamServer server;
};
} // namespace

TEST_F(OggFixture, OpusDropsThePreSkipAndYieldsTheReferenceFrameCount)
{
    // The control records are compared as a whole list, so an extra, missing or reordered record
    // fails the test as well as a wrong value.
    const auto file = fixtureBytes("o48.opus");
    const HostResult result = run(file);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:5:0", "3:48000:2", "2:0:0"}), result.controlRecords());
    EXPECT_EQ(opusReferenceFrames(file), result.audioFrames());
    // The first 20 ms packet loses the 312 pre-skip frames.
    const auto audio = result.ofType(Audio);
    // An assertion, because front() on an empty list is undefined.
    ASSERT_FALSE(audio.empty());
    // 20 ms at 48 kHz is 960 frames, which leaves 648.
    EXPECT_EQ(960u - 312u, audio.front().a);
}

TEST_F(OggFixture, MonoVorbisIsAnnouncedAndDeliveredWithOneChannel)
{
    const HostResult result = run(fixtureBytes("v22m.ogg"), "");
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:4:0", "3:22050:1", "2:0:0"}), result.controlRecords());
    for (const auto& record : result.ofType(Audio))
        EXPECT_EQ(record.a, record.samples.size());
    // Two seconds at 22050 Hz, or 44100 frames.
    EXPECT_EQ(2u * 22050u, result.audioFrames());
}

TEST_F(OggFixture, JunkBeforeTheFirstPageIsTolerated)
{
    const auto clean = run(fixtureBytes("v44.ogg"));
    // The seed is fixed, so the 3000 junk bytes are the same on each run.
    const auto junk = run(concat(randomBytes(3000, 3), fixtureBytes("v44.ogg")));
    EXPECT_EQ(0, junk.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:4:0", "3:44100:2", "2:0:0"}), junk.controlRecords());
    // The clean run is pinned to three seconds, 132300 frames, because comparing the two runs
    // alone would also pass if both lost the same audio.
    EXPECT_EQ(3u * 44100u, clean.audioFrames());
    EXPECT_EQ(clean.audioFrames(), junk.audioFrames());
}

TEST_F(OggFixture, ChainedVorbisAtOneRateDecodesBothParts)
{
    const HostResult result = run(concat(fixtureBytes("va.ogg"), fixtureBytes("vb.ogg")));
    EXPECT_EQ(0, result.exitCode);
    // One announcement: the second stream keeps rate and channel count.
    EXPECT_EQ((std::vector<std::string>{"5:4:0", "3:44100:2", "2:0:0"}), result.controlRecords());
    // Must stop the test on a mismatch: the windows below index samples up to frame 154349.
    ASSERT_EQ(4u * 44100u, result.audioFrames());
    const auto samples = result.samples();
    // The first part covers frames 0 to 88199 and the second 88200 to 176399. Each window is one
    // second long and starts 22050 frames into its part, so neither touches the join or the ends.
    // Swapped or repeated parts would show up as the wrong pitch.
    EXPECT_NEAR(440.0, crossingRate(samples, 2, 22050, 66150, 44100.0), 5.0);
    EXPECT_NEAR(1760.0, crossingRate(samples, 2, 110250, 154350, 44100.0), 5.0);
}

TEST_F(OggFixture, ChainedVorbisThatChangesRateOrChannelsEndsAtTheChange)
{
    // The first file differs from va.ogg in rate, the second in channel count.
    for (const char* second : {"v48.ogg", "vm44.ogg"})
    {
        const HostResult result = run(concat(fixtureBytes("va.ogg"), fixtureBytes(second)));
        EXPECT_EQ(0, result.exitCode) << second;
        EXPECT_EQ((std::vector<std::string>{"5:4:0", "3:44100:2", "2:0:0"}), result.controlRecords()) << second;
        // Exactly the two seconds of the first part: the change is a normal end with exit code 0,
        // and nothing of the second part is delivered.
        EXPECT_EQ(2u * 44100u, result.audioFrames()) << second;
    }
}

TEST_F(OggFixture, ChainedOpusRestartsWithEachStreamsOwnHeader)
{
    const auto first = fixtureBytes("o48.opus");
    // Both parts are the same bytes and so share a serial number; the restart has to be noticed
    // without a change of serial.
    const HostResult same = run(concat(first, first));
    EXPECT_EQ(0, same.exitCode);
    EXPECT_EQ((std::vector<std::string>{"5:5:0", "3:48000:2", "2:0:0"}), same.controlRecords());
    // Each part loses its own pre-skip; nothing of the second header is played as audio.
    EXPECT_EQ(2 * opusReferenceFrames(first), same.audioFrames());

    // A second part with another channel count ends the stream where it begins.
    const HostResult changed = run(concat(first, fixtureBytes("o48m.opus")));
    EXPECT_EQ(0, changed.exitCode);
    EXPECT_EQ(opusReferenceFrames(first), changed.audioFrames());
    EXPECT_FALSE(changed.protocolError);
}
