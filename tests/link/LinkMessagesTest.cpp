/*
 * Pins the byte layout of the link messages, and the rules by which received bytes are accepted or
 * refused, to literal numbers instead of the structs' own sizes. Small helpers build messages in
 * memory, some malformed on purpose, and print bytes as hex, so a layout change shows up as a
 * differing string. The tests go from record layout through whole-message and prefix checks to
 * text fields, and end by passing built messages back through the receive check. They share no
 * state. Expected strings hold numbers low byte first and are compared with raw memory, which
 * presumes a little-endian machine.
 */
#include "link/LinkMessages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace lumentide::distributed;

namespace
{
// Bytes are separated by one space with none at the end, so n bytes give 3n - 1 characters. The
// last test relies on this to turn a string's length back into a byte count. No bytes give an
// empty string.
std::string hex(const void* data, size_t count)
{
    std::string text;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i)
    {
        // Exactly enough for the longest part: a space, two digits and the terminating NUL.
        char part[4];
        std::snprintf(part, sizeof(part), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += part;
    }
    return text;
}

// Copies the object's memory as it stands, so Record has to be trivially copyable and its
// in-memory layout has to be the wire layout.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record)
{
    std::vector<uint8_t> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// The length is what the header claims and received is how many bytes there are, so a test can
// make the two disagree. Everything behind the header is zero.
std::vector<uint8_t> headerOnly(uint16_t type, uint32_t length, size_t received)
{
    std::vector<uint8_t> bytes(received, 0);
    const auto header = makeHeader(type, length, 7);
    // With fewer than 20 bytes received, only the front of the header is copied; copying all of it
    // would write past the end of the vector.
    std::memcpy(bytes.data(), &header, std::min(received, sizeof(header)));
    return bytes;
}

// Like headerOnly, but with the fixed part of a block filled in. The count is written as given,
// without any payload being sized to match it, which lets a test claim more data than it sends.
std::vector<uint8_t> block(uint16_t type, uint32_t length, uint32_t count, uint16_t channels, size_t received)
{
    // The vector first gets room for the whole block header even if fewer bytes are wanted, so the
    // copy below fits. The resize at the end then brings it to the received size.
    auto bytes = headerOnly(type, length, std::max<size_t>(received, sizeof(BlockHeader)));
    BlockHeader fixed;
    fixed.header = makeHeader(type, length, 7);
    fixed.count = count;
    fixed.channels = channels;
    std::memcpy(bytes.data(), &fixed, sizeof(fixed));
    bytes.resize(received);
    return bytes;
}
} // namespace

TEST(LinkMessages, EveryTypeHasTheWireHeaderAndLength)
{
    struct Case
    {
        uint16_t type;
        uint32_t length;
    };
    // Each pair is a type number and its full message length, the 20-byte header included. A new
    // fixed type needs a row here, and changing a record's size means changing its number.
    const Case cases[] = {{1, 100},   {2, 28},  {3, 28},    {4, 28},    {5, 28},   {6, 44},  {7, 28},  {8, 112},
                          {9, 44},    {10, 36}, {11, 20},   {15, 1240}, {17, 28},  {19, 84}, {20, 52}, {21, 108},
                          {22, 1252}, {23, 52}, {24, 1216}, {25, 52},   {26, 808}, {27, 28}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(fixedMessageLength(c.type), c.length) << "type " << c.type;
        const auto header = makeHeader(c.type, c.length, 0x0102030405060708ull);
        char expected[80];
        // The length goes out low byte first: 1240 is 0x04D8 and prints as "D8 04". Its upper two
        // bytes can be written as 00 because no length in the table reaches 65536.
        std::snprintf(expected, sizeof(expected), "31 43 54 4C 06 00 %02X 00 %02X %02X 00 00 08 07 06 05 04 03 02 01",
                      c.type, c.length & 0xFF, c.length >> 8);
        EXPECT_EQ(hex(&header, sizeof(header)), expected) << "type " << c.type;
        EXPECT_FALSE(isVariableMessageType(c.type));
    }
    // Variable types report a fixed length of 0, since their size depends on the count they carry.
    for (uint16_t type : {12, 13, 16, 18})
    {
        EXPECT_TRUE(isVariableMessageType(type));
        EXPECT_EQ(fixedMessageLength(type), 0u);
    }
    // Numbers that belong to no message also give 0, so a zero alone does not tell an unknown type
    // from a variable one; isVariableMessageType has to be asked as well.
    EXPECT_EQ(fixedMessageLength(14), 0u);
    EXPECT_EQ(fixedMessageLength(28), 0u);

    // The records each sender fills, byte for byte.
    NodeMessage join;
    // The id has eight different bytes, so a swapped order or a shifted field cannot go unnoticed.
    // It starts right after the header, at byte 20, with no padding to align it.
    join.header = makeHeader(Join, sizeof(join), 2);
    join.nodeId = 0x1122334455667788ull;
    EXPECT_EQ(hex(&join, sizeof(join)),
              "31 43 54 4C 06 00 02 00 1C 00 00 00 02 00 00 00 00 00 00 00 88 77 66 55 44 33 22 11");
    ClockResponseMessage response;
    response.header = makeHeader(ClockResponse, sizeof(response), 3);
    response.t1 = 1;
    response.t2 = 2;
    // 0x100 puts its only set bit in the second byte, which shows the byte order; a value below
    // 256 would show just the position.
    response.t3 = 0x100;
    EXPECT_EQ(hex(&response, sizeof(response)),
              "31 43 54 4C 06 00 06 00 2C 00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 "
              "00 00 00 01 00 00 00 00 00 00");
    // The header claims 44 bytes, 36 for the block header and 8 for one stereo frame of floats,
    // but only the first 36 are compared. The channel count is not set here, so the 02 near the
    // end also pins its default.
    BlockHeader pcm;
    pcm.header = makeHeader(PcmBlock, 44, 9);
    pcm.position = 5;
    pcm.count = 1;
    EXPECT_EQ(hex(&pcm, sizeof(pcm)), "31 43 54 4C 06 00 0C 00 2C 00 00 00 09 00 00 00 00 00 00 00 05 00 00 00 00 00 "
                                      "00 00 01 00 00 00 02 00 00 00");
}

TEST(LinkMessages, FieldsSitAtTheirWireOffsets)
{
    // Peers find fields by position alone, so inserting, resizing or reordering a member breaks
    // the exchange even if the total size stays the same. Several 64-bit fields sit at offsets
    // such as 28 or 44, which natural alignment would not give.
    const std::pair<size_t, size_t> offsets[] = {
        {offsetof(AnnounceMessage, available), 28},
        {offsetof(AnnounceMessage, name), 36},
        {offsetof(ClockResponseMessage, t3), 36},
        {offsetof(PreparePcm, dspFlag), 26},
        {offsetof(PrepareDsd, startDopFrames), 32},
        {offsetof(PrepareDsd, lsbFirst), 40},
        {offsetof(PrepareDsd, leftDigest), 48},
        {offsetof(PrepareDsd, rightDigest), 80},
        {offsetof(ReadyMessage, clockOffsetNs), 28},
        {offsetof(ReadyMessage, driftPpmMilli), 36},
        {offsetof(PlayAt, localStartNs), 28},
        {offsetof(BlockHeader, channels), 32},
        {offsetof(ProgrammeState, clockPpm), 48},
        {offsetof(ProgrammeState, levels), 56},
        {offsetof(ProgrammeState, bands), 72},
        {offsetof(ProgrammeState, title), 120},
        {offsetof(ProgrammeState, radioStationId), 536},
        {offsetof(ProgrammeState, nowPlayingTitle), 1080},
        {offsetof(FormatConfirmMessage, rightDigest), 52},
        {offsetof(RemoteCommand, action), 36},
        {offsetof(RemoteCommand, value), 44},
        {offsetof(LibraryAlbumRequest, filter), 44},
        {offsetof(LibraryAlbumPage, entries), 48},
        {offsetof(LibraryTrackRequest, albumKey), 44},
        {offsetof(LibraryTrackPage, albumKey), 32},
        {offsetof(LibraryTrackPage, entries), 56},
        {offsetof(LibraryPlayTrack, trackIndex), 44},
        {offsetof(RadioPlay, url), 200},
        {offsetof(RadioPlay, codec), 776},
        {offsetof(TransportFlagsMessage, repeatMode), 21},
    };
    for (const auto& [actual, expected] : offsets)
        EXPECT_EQ(actual, expected);
    // The entry size is the step from one entry to the next: the second album entry starts at 48 +
    // 172 = 220, the second track entry at 56 + 116 = 172.
    EXPECT_EQ(sizeof(LibraryAlbumPage::Entry), 172u);
    EXPECT_EQ(sizeof(LibraryTrackPage::Entry), 116u);
}

TEST(LinkMessages, ReceiveChecks)
{
    auto badMagic = headerOnly(Join, 28, 28);
    // The first byte of a well-formed header is 0x31, so this one byte is all that is wrong with
    // the message.
    badMagic[0] = 0x32;
    auto badVersion = headerOnly(Join, 28, 28);
    // Byte 4 is the low byte of the version, which is 6 in a well-formed header. An older version
    // is refused, not read on a best-effort basis.
    badVersion[4] = 5;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // A block must hold 36 bytes plus its count times the element size: 8 for PcmBlock, 2 for
    // DsdBlock, 1 for CoverArt and 4 for WaveformPreview. Two PCM frames need 52 bytes, so a
    // length of 44 is refused. The wrapping counts are chosen so that the product is exactly 2^32:
    // 0x20000000 * 8 becomes 0 in 32 bits, and the block would then seem to fit in 36 bytes. The
    // size therefore has to be computed in a wider type or checked by division.
    const Case cases[] = {
        {"19 bytes", headerOnly(End, 20, 19), false},
        {"End of 20 bytes", headerOnly(End, 20, 20), true},
        {"unknown type in 20 bytes", headerOnly(28, 20, 20), false},
        {"type 14", headerOnly(14, 20, 20), false},
        {"magic", badMagic, false},
        {"version", badVersion, false},
        {"length below the header", headerOnly(End, 19, 20), false},
        {"length beyond the bytes", headerOnly(Join, 28, 27), false},
        {"Announce of 99 bytes", headerOnly(Announce, 100, 99), false},
        {"Announce of 100 bytes", headerOnly(Announce, 100, 100), true},
        {"bytes beyond the length are ignored", headerOnly(Announce, 100, 2048), true},
        {"fixed type with another length", headerOnly(Join, 36, 36), false},
        {"TransportFlags", headerOnly(TransportFlags, 28, 28), true},
        {"PcmBlock of one frame", block(PcmBlock, 44, 1, 2, 44), true},
        {"PcmBlock without frames", block(PcmBlock, 36, 0, 2, 36), true},
        {"PcmBlock shorter than its block header", block(PcmBlock, 35, 0, 2, 36), false},
        {"PcmBlock count that does not fit", block(PcmBlock, 44, 2, 2, 44), false},
        {"PcmBlock mono", block(PcmBlock, 44, 1, 1, 44), false},
        {"PcmBlock count wrapping 32 bits", block(PcmBlock, 36, 0x20000000u, 2, 36), false},
        {"DsdBlock count wrapping 32 bits", block(DsdBlock, 36, 0x80000000u, 2, 36), false},
        {"DsdBlock that fits", block(DsdBlock, 40, 2, 2, 40), true},
        {"CoverArt that fits", block(CoverArt, 40, 4, 0, 40), true},
        {"CoverArt one byte over", block(CoverArt, 40, 5, 0, 40), false},
        {"Waveform count wrapping 32 bits", block(WaveformPreview, 36, 0x40000000u, 2, 36), false},
        {"Waveform of maximum count", block(WaveformPreview, 36 + 4 * 65536, 65536, 2, 36 + 4 * 65536), true},
    };
    for (const auto& c : cases)
    {
        MessageHeader header;
        EXPECT_EQ(checkMessage(c.bytes.data(), c.bytes.size(), header), c.accepted) << c.name;
    }
}

TEST(LinkMessages, FramePrefixBounds)
{
    // Both ends are inclusive: the smallest frame is a bare 20-byte header, the largest 16 MiB.
    // The prefix is tested on both sides of each limit.
    const std::pair<uint32_t, bool> cases[] = {{0, false},       {19, false},       {20, true},
                                               {16777216, true}, {16777217, false}, {0xFFFFFFFFu, false}};
    for (const auto& [prefix, accepted] : cases)
        EXPECT_EQ(isAcceptedFramePrefix(prefix), accepted) << prefix;
}

TEST(LinkMessages, TextFields)
{
    RadioPlay radio;
    std::memset(radio.url, 'a', sizeof(radio.url)); // no NUL anywhere
    // Without a NUL the given size is what stops the read, so exactly 511 characters come back.
    EXPECT_EQ(readTextField(radio.url, 511), std::string(511, 'a'));
    writeTextField(radio.codec, sizeof(radio.codec), "FLAC");
    EXPECT_EQ(readTextField(radio.codec, 31), "FLAC");

    // Cut to size - 1 bytes, never inside a character: 31 bytes would split the last "é".
    char field[32];
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "\xC3\xA9";
    writeTextField(field, sizeof(field), text);
    EXPECT_EQ(readTextField(field, sizeof(field)), text.substr(0, 30));
    // Single-byte characters can use all 31 bytes, leaving the last one for the NUL.
    writeTextField(field, sizeof(field), std::string(40, 'x'));
    EXPECT_EQ(readTextField(field, sizeof(field)), std::string(31, 'x'));

    // A peer's field is read leniently: a character cut at the field's end, stray continuation
    // bytes, overlong forms, surrogates and bytes no UTF-8 uses are dropped; the rest stays.
    struct Case
    {
        std::string wire;
        std::string read;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: "\xAC"
    // directly followed by 1 would be read as one oversized escape.
    for (const auto& c : {Case{"Caf\xC3", "Caf"},
                          Case{"\xE2\x82\xAC"
                               "1\xE2\x82",
                               "\xE2\x82\xAC"
                               "1"},
                          Case{"a\x80"
                               "b\xC0\xAF"
                               "c",
                               "abc"},
                          Case{"\xED\xA0\x80x\xFF", "x"}, Case{"\xF0\x9F\x8E\xB5!", "\xF0\x9F\x8E\xB5!"}})
    {
        // Zeroing ends each sample with a NUL and removes what the previous, possibly longer, one
        // left behind.
        std::memset(field, 0, sizeof(field));
        std::memcpy(field, c.wire.data(), c.wire.size());
        EXPECT_EQ(readTextField(field, sizeof(field)), c.read) << c.wire;
    }
}

TEST(LinkMessages, BuiltMessagesCarryTheirBytesWhereTheWireHasThem)
{
    std::string accents; // 64 bytes, 32 two-byte characters
    for (int i = 0; i < 32; ++i)
        accents += "\xC3\xA9";
    const uint8_t png[5] = {0x89, 'P', 'N', 'G', 0x0D};
    const float levels[3] = {0.25f, -1.0f, 0.5f};
    const auto cover = makeBlockFrame(CoverArt, 9, png, sizeof(png), sizeof(png));
    // The count is in elements and the last argument in bytes: three floats are count 3 but 12
    // bytes, giving a 48-byte message. For the cover both are 5.
    const auto waveform = makeBlockFrame(WaveformPreview, 9, levels, 3, sizeof(levels));
    const auto announce = [](const std::string& name)
    { return bytesOf(makeAnnounce(0x1122334455667788ull, true, name)); };
    const auto u64 = [](uint64_t v) { return hex(&v, 8); };
    const auto u32 = [](uint32_t v) { return hex(&v, 4); };
    const auto u16 = [](uint16_t v) { return hex(&v, 2); };

    struct Field
    {
        size_t offset;
        std::string bytes;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> message;
        size_t length;
        std::vector<Field> fields;
        std::string text; // the Announce name as a peer reads it
    };
    // The name fills bytes 36 to 99. Of 64 bytes of two-byte characters 62 fit, since 63 would
    // split one, so bytes 98 and 99 are zero. A leading "a" shifts the pairs: 1 + 62 = 63 bytes
    // fit, byte 98 is the final A9 and only byte 99 is the NUL.
    const Case cases[] = {
        {"Announce with a 64-byte name of two-byte characters, cut between two of them",
         announce(accents),
         100,
         {{20, u64(0x1122334455667788ull)}, {28, u32(1)}, {32, u32(0)}, {98, "00 00"}},
         accents.substr(0, 62)},
        {"Announce whose 63rd byte ends a character",
         announce("a" + accents),
         100,
         {{98, "A9 00"}},
         "a" + accents.substr(0, 62)},
        {"Announce whose name fits", announce("den"), 100, {{36, "64 65 6E 00"}}, "den"},
        {"CoverArt",
         cover,
         36 + sizeof(png),
         {{20, u64(0)}, {28, u32(5)}, {32, u16(2)}, {34, u16(0)}, {36, hex(png, sizeof(png))}}},
        {"WaveformPreview",
         waveform,
         36 + sizeof(levels),
         {{20, u64(0)}, {28, u32(3)}, {32, u16(2)}, {34, u16(0)}, {36, hex(levels, sizeof(levels))}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.message.size(), c.length);
        MessageHeader header;
        ASSERT_TRUE(checkMessage(c.message.data(), c.message.size(), header));
        EXPECT_EQ(header.length, c.length);
        for (const auto& field : c.fields)
        {
            // Undoes the spacing of hex: "A9 00" has 5 characters, and (5 + 1) / 3 gives 2 bytes.
            const size_t count = (field.bytes.size() + 1) / 3;
            ASSERT_LE(field.offset + count, c.message.size());
            EXPECT_EQ(hex(c.message.data() + field.offset, count), field.bytes) << "at " << field.offset;
        }
        if (header.type != Announce)
            continue;
        // Whole characters only, NUL-terminated within the field: a peer reads back every byte written.
        const char* name = reinterpret_cast<const char*>(c.message.data() + offsetof(AnnounceMessage, name));
        // The search stops after 64 bytes, so a name without a NUL fails the length check below
        // instead of being read past its field.
        const std::string written(name, strnlen(name, 64));
        EXPECT_LT(written.size(), 64u);
        EXPECT_EQ(written, c.text);
        EXPECT_EQ(readTextField(name, 64), written);
    }
}
