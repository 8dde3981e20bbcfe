// Stations that send what no encoder would: the host must end with one of its own exit codes (or
// go on decoding nothing until it is stopped) and its memory must stay bounded.
#include "Fixtures.h"
#include "HostRun.h"
#include "OggFilePages.h"
#include "StreamServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>

using namespace lumentide::radiohost::test;

namespace
{
constexpr double maxPeakMiB = 512.0;
constexpr auto timeLimit = std::chrono::seconds(15);

void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendPage(std::vector<std::uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// The Vorbis stream of a fixture with its comment header replaced by one that claims this many
// comments (and holds a few bytes of one); the identification, setup and audio packets follow as
// the encoder made them.
std::vector<std::uint8_t> vorbisWithCommentCount(std::uint32_t count)
{
    ogg_stream_state in;
    ogg_stream_state out;
    bool open = false;
    std::vector<std::uint8_t> comment{0x03, 'v', 'o', 'r', 'b', 'i', 's'};
    appendLe32(comment, 4);
    comment.insert(comment.end(), {'t', 'e', 's', 't'});
    appendLe32(comment, count);
    appendLe32(comment, 8);
    comment.insert(comment.end(), {'T', 'I', 'T', 'L', 'E', '=', 'x', 'y', 0x01});

    std::vector<std::uint8_t> stream;
    ogg_packet packet;
    long index = 0;
    forEachOggPage(fixtureBytes("v44.ogg"),
                   [&](ogg_page& page)
                   {
                       if (!open)
                       {
                           ogg_stream_init(&in, ogg_page_serialno(&page));
                           ogg_stream_init(&out, ogg_page_serialno(&page));
                           open = true;
                       }
                       ogg_stream_pagein(&in, &page);
                       while (ogg_stream_packetout(&in, &packet) == 1)
                       {
                           if (index == 1)
                           {
                               packet.packet = comment.data();
                               packet.bytes = static_cast<long>(comment.size());
                           }
                           ogg_stream_packetin(&out, &packet);
                           // The headers end their own pages, as encoders write them.
                           const bool flush = index == 0 || index == 2;
                           while (flush ? ogg_stream_flush(&out, &page) : ogg_stream_pageout(&out, &page))
                               appendPage(stream, page);
                           ++index;
                       }
                       return true;
                   });
    ogg_page page;
    while (ogg_stream_flush(&out, &page))
        appendPage(stream, page);
    ogg_stream_clear(&in);
    ogg_stream_clear(&out);
    return stream;
}

// "fLaC" and the metadata blocks of a fixture, without any audio frame.
std::vector<std::uint8_t> flacHeader()
{
    const auto file = fixtureBytes("f44.flac");
    std::size_t offset = 4;
    for (bool last = false; !last;)
    {
        last = (file[offset] & 0x80) != 0;
        offset += 4 + (static_cast<std::size_t>(file[offset + 1]) << 16 | file[offset + 2] << 8 | file[offset + 3]);
    }
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(offset)};
}

// The first two pages of an Ogg fixture (its header packets), then a page of 255 full lacing
// values that continues the packet before it: sent for ever, the packet never ends.
StreamRoute endlessPacket(const std::string& fixture)
{
    StreamRoute route;
    int serial = 0;
    int pages = 0;
    forEachOggPage(fixtureBytes(fixture),
                   [&](ogg_page& page)
                   {
                       appendPage(route.body, page);
                       serial = ogg_page_serialno(&page);
                       return ++pages < 2;
                   });

    std::vector<std::uint8_t> header{'O', 'g', 'g', 'S', 0, 0x01};
    header.insert(header.end(), 8, 0xff); // no packet ends on this page: no granule position
    appendLe32(header, static_cast<std::uint32_t>(serial));
    appendLe32(header, 2);
    appendLe32(header, 0); // checksum, set below
    header.push_back(255);
    header.insert(header.end(), 255, 255);
    std::vector<std::uint8_t> body(255 * 255, 0x5a);
    ogg_page continued{header.data(), static_cast<long>(header.size()), body.data(), static_cast<long>(body.size())};
    ogg_page_checksum_set(&continued);
    appendPage(route.endlessTail, continued);
    route.headers = {"Content-Type: audio/ogg"};
    return route;
}

StreamRoute finite(std::vector<std::uint8_t> body)
{
    StreamRoute route;
    route.body = std::move(body);
    return route;
}

StreamRoute endless(std::vector<std::uint8_t> body, std::vector<std::uint8_t> tail)
{
    StreamRoute route;
    route.body = std::move(body);
    route.endlessTail = std::move(tail);
    return route;
}

// An ID3v2 tag header claiming the largest size its synchsafe field holds (256 MiB).
std::vector<std::uint8_t> hugeId3Header() { return {'I', 'D', '3', 0x04, 0x00, 0x00, 0x7f, 0x7f, 0x7f, 0x7f}; }

struct HostileStation
{
    const char* name;
    const char* hint;
    std::function<StreamRoute()> route;
};

const std::vector<HostileStation>& stations()
{
    static const std::vector<HostileStation> all{
        {"VorbisCommentCount20000001", "ogg", [] { return finite(vorbisWithCommentCount(0x20000001)); }},
        {"VorbisCommentCount7FFFFFFF", "ogg", [] { return finite(vorbisWithCommentCount(0x7FFFFFFF)); }},
        {"VorbisCommentCount7FFFFFFFUnhinted", "", [] { return finite(vorbisWithCommentCount(0x7FFFFFFF)); }},
        {"FlacHeaderThenZeros", "flac", [] { return endless(flacHeader(), std::vector<std::uint8_t>(1 << 20, 0)); }},
        {"FlacHeaderThenRandomBytes", "flac", [] { return endless(flacHeader(), randomBytes(1 << 20, 41)); }},
        {"FlacAudioThenZeros", "flac",
         [] { return endless(fixtureBytes("f44.flac"), std::vector<std::uint8_t>(1 << 20, 0)); }},
        {"EndlessOpusPacket", "opus", [] { return endlessPacket("o48.opus"); }},
        {"EndlessOggFlacPacket", "flac", [] { return endlessPacket("fo44.oga"); }},
        {"HugeId3TagThenZeros", "", [] { return endless(hugeId3Header(), std::vector<std::uint8_t>(1 << 20, 0)); }},
        {"HugeId3TagThenZerosHintedMp3", "mp3",
         [] { return endless(hugeId3Header(), std::vector<std::uint8_t>(1 << 20, 0)); }},
    };
    return all;
}

void PrintTo(const HostileStation& station, std::ostream* out) { *out << station.name; }

class HostileStationTest : public ::testing::TestWithParam<HostileStation>
{
};
} // namespace

TEST_P(HostileStationTest, EndsWithItsOwnCodeOrDecodesNothingWithinBoundedMemory)
{
    const HostileStation& station = GetParam();
    StreamServer server;
    server.serve("/hostile", station.route());
    HostRunOptions options;
    options.timeLimit = timeLimit;
    const HostResult result = runHost({"--url", server.url("/hostile"), "--codec", station.hint}, options);

    static const std::set<int> ownCodes{0, 2, 3, 4, 10, 11, 12};
    EXPECT_TRUE(result.killed || ownCodes.count(result.exitCode) == 1) << "exit code " << result.exitCode;
    EXPECT_FALSE(result.protocolError);
    EXPECT_LT(result.peakMemoryMiB, maxPeakMiB);
    // Shown with the results, for the record of each case.
    std::printf("%s: exit %d%s, peak %.1f MiB\n", station.name, result.exitCode, result.killed ? " (stopped)" : "",
                result.peakMemoryMiB);
}

INSTANTIATE_TEST_SUITE_P(Stations, HostileStationTest, ::testing::ValuesIn(stations()),
                         [](const ::testing::TestParamInfo<HostileStation>& station)
                         { return std::string(station.param.name); });

TEST(HostOutOfMemory, AnAllocationThatFailsEndsTheHostWithAnErrorRecordNotASignal)
{
    // Too little address space for the stream's buffers to reach their working sizes: each limit
    // makes a different allocation fail first.
    StreamServer server;
    server.serve("/hostile", endless(flacHeader(), std::vector<std::uint8_t>(1 << 20, 0)));
    for (const std::size_t mib : {32u, 40u, 48u})
    {
        HostRunOptions options;
        options.timeLimit = timeLimit;
        options.addressSpaceBytes = mib << 20;
        const HostResult result = runHost({"--url", server.url("/hostile"), "--codec", "flac"}, options);
        EXPECT_EQ(10, result.exitCode) << mib << " MiB";
        ASSERT_FALSE(result.records.empty()) << mib << " MiB";
        EXPECT_EQ("4:2147942414:1", result.controlRecords().back()) << mib << " MiB"; // E_OUTOFMEMORY, OPEN SOURCE
    }
}
