// The host's pure pieces: record bytes, command line, metadata filter, header sniffing and the
// float conversion of decoded frames.
#include "radio-host/HostOptions.h"
#include "radio-host/IcyMetadataFilter.h"
#include "radio-host/MediaSourcePath.h"
#include "radio-host/OggPages.h"
#include "radio-host/PipeProtocol.h"
#include "radio-host/RadioPipe.h"
#include "radio-host/ResponseHead.h"
#include "radio-host/StreamSniffer.h"

// FFmpeg's headers declare plain C functions without linkage guards of their own; outside this
// block the C++ names would not link.
extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

using namespace lumentide::radiohost;

TEST(RadioPipeRecords, HeaderIsLittleEndianWithTheMagicReadAsPRTL)
{
    std::uint8_t bytes[radioPipeHeaderBytes];
    encodeHeader({radioPipeMagic, RadioPipeMessageType::Format, 44100, 2}, bytes);
    // Four 32-bit fields, low byte first. 44100 is 0xAC44, so it is stored as 44 AC 00 00.
    const std::uint8_t expected[] = {0x50, 0x52, 0x54, 0x4C, 3, 0, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
}

TEST(HostOptionsParsing, FollowsTheCommandLineRules)
{
    // One command line and what parsing it must give. Whether the result is usable is kept apart
    // from the values, because a refused line still leaves its parsed values in the options.
    struct Case
    {
        std::vector<const char*> argv;
        bool usable;
        std::string pipe, url, hint;
        long long rate;
        bool probe;
    };
    // The rows pin these rules: an option without a value leaves its field empty, option names are
    // case-sensitive, the last of a repeated option wins, unknown options are ignored and the
    // codec hint is lowercased. The rate defaults to 48000; leading blanks and trailing text are
    // tolerated, so " 44100Hz" gives 44100 and "abc" gives 0. A rate of 0 is usable only in the
    // row with --probe, while -8000 and 384001 are kept but refused.
    const std::vector<Case> cases{
        {{"host", "--pipe", "p", "--url", "http://x/"}, true, "p", "http://x/", "", 48000, false},
        {{"host", "--url", "http://x/", "--pipe"}, false, "", "http://x/", "", 48000, false},
        {{"host", "--pipe", "p", "--url", "u", "--rate", "0"}, false, "p", "u", "", 0, false},
        {{"host", "--pipe", "p", "--url", "u", "--rate", "0", "--probe"}, true, "p", "u", "", 0, true},
        {{"host", "--pipe", "p", "--url", "u", "--rate", " 44100Hz"}, true, "p", "u", "", 44100, false},
        {{"host", "--pipe", "p", "--url", "u", "--rate", "abc"}, false, "p", "u", "", 0, false},
        {{"host", "--pipe", "p", "--url", "u", "--rate", "384001"}, false, "p", "u", "", 384001, false},
        {{"host", "--pipe", "p", "--url", "u", "--rate", "-8000"}, false, "p", "u", "", -8000, false},
        {{"host", "--PIPE", "p", "--url", "u"}, false, "", "u", "", 48000, false},
        {{"host", "--pipe", "a", "--pipe", "b", "--url", "u", "--codec", "Audio/OGG", "--x"},
         true,
         "b",
         "u",
         "audio/ogg",
         48000,
         false},
    };
    for (const auto& c : cases)
    {
        // Unlike the argv of main, this array has no closing null pointer, so the count is the
        // only bound the parser has.
        const HostOptions options = parseHostOptions(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(c.usable, areUsable(options)) << c.argv.size();
        EXPECT_EQ(c.pipe, options.pipe);
        EXPECT_EQ(c.url, options.url);
        EXPECT_EQ(c.hint, options.codecHint);
        EXPECT_EQ(c.rate, options.rate);
        EXPECT_EQ(c.probe, options.probe);
    }
}

TEST(IcyMetadataFilter, RemovesBlocksThatSpanChunks)
{
    // 8 audio bytes, a one-block title (16 bytes), 8 audio bytes, an empty block, 4 audio bytes.
    std::vector<std::uint8_t> stream;
    // What must be left once the length bytes and the title are taken out.
    std::vector<std::uint8_t> audio;
    for (int i = 0; i < 8; ++i)
    {
        stream.push_back(static_cast<std::uint8_t>(i));
        audio.push_back(static_cast<std::uint8_t>(i));
    }
    // The length byte counts units of 16 bytes, so 1 announces the 16 bytes that follow.
    stream.push_back(1);
    for (int i = 0; i < 16; ++i)
        stream.push_back('T');
    for (int i = 8; i < 16; ++i)
    {
        stream.push_back(static_cast<std::uint8_t>(i));
        audio.push_back(static_cast<std::uint8_t>(i));
    }
    // A zero length still takes up its own byte, which must not reach the audio.
    stream.push_back(0);
    // Shorter than the interval of 8: audio has to come out as it arrives, not only when an
    // interval is full.
    for (int i = 16; i < 20; ++i)
    {
        stream.push_back(static_cast<std::uint8_t>(i));
        audio.push_back(static_cast<std::uint8_t>(i));
    }
    // The stream is 38 bytes long. Size 1 puts a chunk border between every two bytes, 64 passes
    // everything in one call, and the sizes between cut the audio and the title at uneven places.
    for (std::size_t chunk : {1u, 3u, 7u, 13u, 64u})
    {
        // A new filter for each size, so no position within an interval carries over from the
        // previous pass.
        IcyMetadataFilter filter;
        filter.reset(8);
        std::vector<std::uint8_t> out;
        // The last chunk is cut to what remains: with size 3, twelve full chunks leave 2 bytes.
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            filter.append(stream.data() + at, std::min(chunk, stream.size() - at), out);
        EXPECT_EQ(audio, out) << "chunk " << chunk;
    }
    EXPECT_EQ(8192u, IcyMetadataFilter::parseInterval("8192"));
    // Text that is not a number gives 0 instead of an error.
    EXPECT_EQ(0u, IcyMetadataFilter::parseInterval("none"));
}

namespace
{
// A 19-byte Opus identification header in which only the channel count, at offset 9, varies.
std::vector<std::uint8_t> opusHead(std::uint8_t channels)
{
    std::vector<std::uint8_t> head{'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, channels,
                                   0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   0};
    return head;
}

// A Vorbis identification header: packet type and name, a four-byte version, the channel count at
// offset 11 and the rate from offset 12, low byte first. 22050 is 0x5622 and is stored as 22 56 00
// 00. Zeros fill it up to 30 bytes, so only the channels and the rate carry meaning here.
std::vector<std::uint8_t> vorbisId(std::uint32_t rate, std::uint8_t channels)
{
    std::vector<std::uint8_t> id{1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, channels};
    for (int k = 0; k < 4; ++k)
        id.push_back(static_cast<std::uint8_t>(rate >> (8 * k)));
    id.resize(30, 0);
    return id;
}

// Builds a FLAC metadata block of type STREAMINFO: a four-byte header with the last-block flag in
// its top bit and the length 34, then the body. From body byte 10 the fields are packed high bits
// first: 20 bits of rate, 3 of channels minus one, 5 of bits minus one. Channels and bits must
// therefore be at least 1. For 96000 Hz, 2 channels and 24 bits the four bytes are 17 70 03 70.
std::vector<std::uint8_t> streamInfoBlock(std::uint32_t rate, unsigned channels, unsigned bits, bool last)
{
    std::vector<std::uint8_t> block{static_cast<std::uint8_t>(last ? 0x80 : 0x00), 0, 0, 34};
    std::vector<std::uint8_t> body(34, 0);
    body[10] = static_cast<std::uint8_t>(rate >> 12);
    body[11] = static_cast<std::uint8_t>(rate >> 4);
    // The sample size straddles two bytes: its top bit ends this one and its low four bits open
    // the next. For 24 bits, 23 splits into 1 and 7.
    body[12] = static_cast<std::uint8_t>((rate & 0xF) << 4 | (channels - 1) << 1 | ((bits - 1) >> 4));
    body[13] = static_cast<std::uint8_t>(((bits - 1) & 0xF) << 4);
    block.insert(block.end(), body.begin(), body.end());
    return block;
}
} // namespace

TEST(ResponseHeadReading, TakesTheThreeDigitStatusAndTheFinalHeadsHeaders)
{
    // A status counts only as exactly three digits after the blanks. 4294967496 is 2^32 + 200 and
    // would pass for 200 if it were read into 32 bits and wrapped.
    const std::pair<const char*, int> statuses[] = {
        {"HTTP/1.1 200 OK", 200},
        {"ICY 404 Not Found", 404},
        {"HTTP/1.0  302 Found", 302},
        {"HTTP/1.1 4294967496 OK", 0},
        {"HTTP/1.1 2000 OK", 0},
        {"HTTP/1.1 20", 0},
        {"ICY", 0},
        {"HTTP/1.1 -200 OK", 0},
    };
    for (const auto& [line, status] : statuses)
        EXPECT_EQ(status, ResponseHead::statusOfLine(line)) << line;

    // An interim answer and a redirect are followed: only the final head's headers count.
    ResponseHead head;
    // The empty lines after the 100 and the 301 must not finish the head; only the one after the
    // 200 does. The icy-metaint of the redirect is there to show that the later value is the one
    // reported.
    for (const char* line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 301 Moved\r\n", "Location: https://b/\r\n",
                             "icy-metaint: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Icy-MetaInt:  8192 \r\n"})
    {
        EXPECT_TRUE(head.takeLine(line, std::strlen(line), true)) << line;
        EXPECT_FALSE(head.isDone()) << line;
    }
    EXPECT_TRUE(head.takeLine("\r\n", 2, true));
    EXPECT_TRUE(head.isDone());
    EXPECT_EQ(200, head.status());
    // Names are matched without regard to case and values lose the blanks around them. The empty
    // location below shows that the headers of the redirect are gone.
    EXPECT_EQ("8192", head.header("ICY-METAINT"));
    EXPECT_EQ("", head.header("location"));
    // Never from https down to plain http.
    ResponseHead down;
    EXPECT_TRUE(down.takeLine("HTTP/1.1 302 Found\r\n", 20, true)); // 20 bytes
    // Refused on the Location line itself, before the head ends. The redirect to https above was
    // accepted.
    EXPECT_FALSE(down.takeLine("Location: http://b/\r\n", 21, true));

    // Shoutcast's head ends at its first empty line, with either line end; the body stays.
    const std::pair<std::string, std::size_t> icyHeads[] = {{"ICY 200 OK\r\nicy-metaint: 16\r\n\r\nOggS", 4},
                                                            {"ICY 200 OK\nicy-metaint: 16\n\nOggS\n\n", 6}};
    // The queue holds head and body together, and only the head may be consumed. The second text
    // has another empty line inside its body, which must stay: "OggS" and two line feeds are 6
    // bytes.
    for (const auto& [text, bodyLeft] : icyHeads)
    {
        ResponseHead icy;
        ByteQueue body;
        body.bytes.assign(text.begin(), text.end());
        EXPECT_EQ(ResponseHead::IcyHead::complete, icy.takeIcyHead(body)) << text;
        EXPECT_EQ(bodyLeft, body.available()) << text;
        EXPECT_EQ(200, icy.status());
        EXPECT_EQ("16", icy.header("icy-metaint"));
    }
    // The same object is used again after an incomplete head, so that answer must not settle its
    // state. The second text does have an empty line but does not start with ICY, and is refused
    // for that.
    ResponseHead partial;
    ByteQueue body;
    body.bytes = {'I', 'C', 'Y', ' ', '2', '0', '0', '\r', '\n'};
    EXPECT_EQ(ResponseHead::IcyHead::incomplete, partial.takeIcyHead(body));
    body.bytes = {'H', 'T', 'T', 'P', '\n', '\n'};
    EXPECT_EQ(ResponseHead::IcyHead::refused, partial.takeIcyHead(body));
}

TEST(StreamSniffing, RecognisesHeadersAndRefusesWhatThePathsCannotPlay)
{
    // Shared by all the checks below; each block asserts that recognition succeeded before it
    // reads the fields.
    StreamFormatGuess guess;
    auto bytes = opusHead(2);
    ASSERT_TRUE(sniffOggHeader(bytes.data(), bytes.size(), guess));
    EXPECT_EQ(5u, guess.codec);
    EXPECT_EQ(48000u, guess.sampleRate);

    // Six-channel Opus is not Opus to the sniffer; the Vorbis search then runs on the same bytes.
    bytes = opusHead(6);
    // One mono Vorbis header behind the refused Opus header, so the codec, the rate and the
    // channel count must all come from the second one.
    const auto vorbis = vorbisId(22050, 1);
    bytes.insert(bytes.end(), vorbis.begin(), vorbis.end());
    ASSERT_TRUE(sniffOggHeader(bytes.data(), bytes.size(), guess));
    EXPECT_EQ(4u, guess.codec);
    EXPECT_EQ(22050u, guess.sampleRate);
    EXPECT_EQ(1u, guess.channels);

    // Well-formed apart from its rate: 4000 Hz is refused, where 22050 Hz was accepted above.
    bytes = vorbisId(4000, 2);
    EXPECT_FALSE(sniffOggHeader(bytes.data(), bytes.size(), guess));

    // A six-channel STREAMINFO is passed over and the walk goes on to the next block.
    std::vector<std::uint8_t> flac{'x', 'f', 'L', 'a', 'C'};
    // The first block is not flagged as last, which lets the walk reach the second. The letter
    // before the fLaC marker means that the marker has to be searched for, not expected at offset
    // 0.
    for (const auto& block : {streamInfoBlock(44100, 6, 16, false), streamInfoBlock(96000, 2, 24, true)})
        flac.insert(flac.end(), block.begin(), block.end());
    ASSERT_TRUE(sniffStreamFormat(flac.data(), flac.size(), guess));
    EXPECT_EQ(3u, guess.codec);
    EXPECT_EQ(96000u, guess.sampleRate);
    EXPECT_EQ(2u, guess.channels);
    EXPECT_EQ(24u, guess.bitsPerSample);
    // Until the whole block is there, nothing is recognised.
    EXPECT_FALSE(sniffStreamFormat(flac.data(), flac.size() - 1, guess));
}

TEST(OggPages, OnlyTheFirstPageOfALogicalStreamStartsOne)
{
    // The fixed part of an Ogg page header is 27 bytes: flags at offset 5, granule position from
    // 6, sequence number from 18. The function gets a pointer without a length, so the caller has
    // to have these bytes at hand.
    std::vector<std::uint8_t> page(27, 0);
    std::memcpy(page.data(), "OggS", 4);
    std::vector<std::uint8_t> start = page;
    // The flag that marks the beginning of a stream. The cases below keep it set and spoil one
    // other field each, since the flag alone must not be enough.
    start[5] = 0x02;
    EXPECT_TRUE(isStreamStartPage(start.data()));
    EXPECT_FALSE(isStreamStartPage(page.data()));
    std::vector<std::uint8_t> later = start;
    later[18] = 5; // a later page sequence number
    EXPECT_FALSE(isStreamStartPage(later.data()));
    std::vector<std::uint8_t> positioned = start;
    positioned[6] = 1; // a granule position
    EXPECT_FALSE(isStreamStartPage(positioned.data()));
}

TEST(DecodedFrameConversion, ScalesIntegersByTheirFullRange)
{
    // Format, sample count and channel layout have to be set before av_frame_get_buffer, which
    // sizes the planes from them.
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_S32P;
    frame->nb_samples = 3;
    frame->sample_rate = 96000;
    av_channel_layout_default(&frame->ch_layout, 2);
    ASSERT_EQ(0, av_frame_get_buffer(frame, 0));
    // 24-bit samples as the FLAC decoder hands them over: shifted into the top of 32 bits.
    const std::int32_t left[] = {static_cast<std::int32_t>(0x800000u << 8), 0x7FFFFF << 8, 0};
    // Dividing by 2^31 turns 1 << 8 into 1/8388608, and 0x400000 << 8, which is 2^30, into 0.5.
    const std::int32_t right[] = {1 << 8, -(1 << 8), 0x400000 << 8};
    // The format is planar, so each channel has a plane of its own; the conversion has to weave
    // them into left, right, left, right.
    std::memcpy(frame->extended_data[0], left, sizeof left);
    std::memcpy(frame->extended_data[1], right, sizeof right);
    std::vector<float> out;
    ASSERT_TRUE(appendInterleavedFloat(*frame, out));
    ASSERT_EQ(6u, out.size());
    // The most negative sample maps to exactly -1, while the largest positive one, at out[2],
    // stays one step below 1: 1 - 1/8388608, which a float can hold exactly.
    EXPECT_EQ(-1.0f, out[0]);
    EXPECT_FLOAT_EQ(1.0f / 8388608.0f, out[1]);
    EXPECT_LT(out[2], 1.0f);
    EXPECT_NEAR(1.0f, out[2], 1e-6);
    EXPECT_FLOAT_EQ(-1.0f / 8388608.0f, out[3]);
    EXPECT_EQ(0.5f, out[5]);
    // Releases the sample planes with the frame and sets the pointer to null.
    av_frame_free(&frame);
}

TEST(HresultMapping, KeepsFailuresNegative)
{
    // Invalid data gets a code of its own; an error from errno keeps its bits. With EIO as 5,
    // AVERROR(EIO) is -5, or 0xFFFFFFFB, and its top bit marks a failed HRESULT.
    EXPECT_EQ(0xC00D36C4u, hresult::fromAvError(AVERROR_INVALIDDATA));
    EXPECT_EQ(static_cast<std::uint32_t>(AVERROR(EIO)), hresult::fromAvError(AVERROR(EIO)));
    EXPECT_NE(0u, hresult::fromAvError(AVERROR(EIO)) & 0x80000000u);
}

TEST(RadioPipeNames, MapIntoTheRuntimeFolderAndNeverOutOfIt)
{
    // A name works with or without the Windows pipe prefix, since only what follows the prefix
    // becomes the file name.
    const std::string folder = RadioPipe::runtimeFolder();
    EXPECT_EQ(folder + "/LumentideRadio_12_34", RadioPipe::socketPathFor("\\\\.\\pipe\\LumentideRadio_12_34"));
    EXPECT_EQ(folder + "/LumentideRadioProbe_1", RadioPipe::socketPathFor("LumentideRadioProbe_1"));
    // An empty string means that the name is refused: nothing is left after the prefix, the name
    // is the parent folder, or it contains a slash that would lead elsewhere.
    for (const char* name : {"", "\\\\.\\pipe\\", "..", "\\\\.\\pipe\\../x", "a/b", "/tmp/x"})
        EXPECT_EQ("", RadioPipe::socketPathFor(name)) << name;
}
