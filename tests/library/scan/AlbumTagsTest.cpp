/*
 * Writes small album folders to a temporary place and checks what the artist, genre and tag
 * readers make of them. The tracks are either made by the test writers or built byte by byte with
 * flacHead(), which tagOf() saves as the one track of a folder and reads back. The cases fix the
 * fallback to folder names, the rule that the first track alone is asked, the decoding of bytes
 * that are not UTF-8, and how far into a comment block the reader goes.
 */
#include "library/scan/AlbumTags.h"
#include "library/scan/FileTags.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;
using namespace std::string_literals;

namespace
{
// The literals passed here hold byte escapes, so they are marked as UTF-8; JUCE's plain const
// char* constructor is meant for ASCII.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

// Lowest byte first, as lengths inside a FLAC comment block are stored: 6 becomes 06 00 00 00.
// Bits above the 32nd are dropped.
void appendLE32(std::string& out, size_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A FLAC file's head as bytes: "fLaC", a stream information block, then a comment block holding
// `comments`, then `tail`, and claiming `count` comments (those given when negative).
std::string flacHead(const std::vector<std::string>& comments, long count = -1, const std::string& tail = {})
{
    std::string block;
    appendLE32(block, 6);
    block += "vendor";
    appendLE32(block, count < 0 ? comments.size() : static_cast<size_t>(count));
    for (const auto& comment : comments)
    {
        appendLE32(block, comment.size());
        block += comment;
    }
    block += tail;
    // The s suffix keeps the zero bytes, at which a plain literal would end. The block header is
    // type 0 with a length of 0x22, the 34 bytes that follow.
    std::string head = "fLaC"s + '\0' + "\0\0\x22"s + std::string(34, '\0');
    const auto size = block.size();
    // 0x84 is the last-block flag 0x80 with type 4, comments. Unlike the lengths inside the block,
    // its own size is 24 bits with the highest byte first, so 300 bytes give 00 01 2C.
    return head + static_cast<char>(0x84) + static_cast<char>(size >> 16) + static_cast<char>((size >> 8) & 0xFF)
           + static_cast<char>(size & 0xFF) + block;
}

juce::String tagOf(const std::string& bytes, const juce::StringArray& keys)
{
    test::TempFolder temp;
    const auto folder = temp.file("Album");
    folder.createDirectory();
    folder.getChildFile("01.flac").replaceWithData(bytes.data(), bytes.size());
    return readAlbumTag(folder, keys);
}
} // namespace

TEST(AlbumTags, FolderNamesStandInForMissingTags)
{
    test::TempFolder temp;
    // A leading 1999 is dropped as a year but 99 is not, a dash inside quotes does not split the
    // name, and a name without a dash falls back to the parent folder unless that is a general one
    // such as Music or library.
    const std::pair<const char*, const char*> cases[] = {
        {"1999 - Some Artist - Some Album", "Some Artist"},
        {"Some Artist - Some Album", "Some Artist"},
        {"Jazz Legends/Some Album", "Jazz Legends"},
        {"Music/Some Album", "Unknown Artist"},
        {"library/Some Album", "Unknown Artist"},
        {"99 - Live - Tour", "99"},
        {"\"A - B\" - Album", "\"A - B\""},
    };
    for (const auto& [path, artist] : cases)
    {
        const auto folder = temp.file(path);
        ASSERT_TRUE(folder.createDirectory());
        // Text under a .wav name holds no tags, so the answers must come from the folder names.
        ASSERT_TRUE(folder.getChildFile("01.wav").replaceWithText("not audio"));
        EXPECT_EQ(albumArtistOf(folder), artist) << path;
        EXPECT_EQ(albumGenreOf(folder), "Unknown Genre") << path;
    }
}

TEST(AlbumTags, OnlyTheFirstFileIsAskedAndItsTagOrderDecides)
{
    test::TempFolder temp;
    const auto flacFolder = temp.file("Artist - Album");
    ASSERT_TRUE(flacFolder.createDirectory());
    ASSERT_TRUE(test::writeTaggedFlac(
        flacFolder.getChildFile("01.flac"),
        {"TITLE=One", "ARTIST=Track Artist", "ALBUMARTIST=Album Artist", "GENRE=  ", "Genre=Jazz"}));
    juce::StringArray keys;
    for (const auto& [key, value] : readFlacComments(flacFolder.getChildFile("01.flac")))
        keys.add(key);
    // The file's order and the spelling of the keys are kept; the blank GENRE is gone, so four of
    // the five comments are left.
    EXPECT_EQ(keys.joinIntoString("|"), "TITLE|ARTIST|ALBUMARTIST|Genre");
    // ARTIST stands before ALBUMARTIST in the file, and that order settles it.
    EXPECT_EQ(albumArtistOf(flacFolder), "Track Artist");
    EXPECT_EQ(albumGenreOf(flacFolder), "Jazz") << "an empty value never counts";
    // The key has a space and small letters, yet finds ALBUMARTIST.
    EXPECT_EQ(readAlbumTag(flacFolder, {"album artist"}), "Album Artist");
    EXPECT_EQ(readAlbumTag(flacFolder, {""}), "One") << "an empty key matches the first";

    // An MP3 listed first gives no tag, whatever follows it.
    const auto mixed = temp.file("Mixed - Album");
    ASSERT_TRUE(mixed.createDirectory());
    ASSERT_TRUE(test::writeMp3WithCover(mixed.getChildFile("01.mp3"), {}));
    ASSERT_TRUE(test::writeTaggedFlac(mixed.getChildFile("02.flac"), {"ARTIST=Hidden", "GENRE=Rock"}));
    // The answer is the folder name's part before the dash, not Hidden from the second file.
    EXPECT_EQ(albumArtistOf(mixed), "Mixed");
    EXPECT_EQ(albumGenreOf(mixed), "Unknown Genre");

    const auto empty = temp.file("Empty");
    ASSERT_TRUE(empty.createDirectory());
    // With no track to ask the answer is empty text; the fallback to folder names belongs to
    // albumArtistOf().
    EXPECT_EQ(readAlbumTag(empty, {"artist"}), "");
}

TEST(AlbumTags, TagBytesFromOutsideAreDecodedBeforeAnyTextIsMadeOfThem)
{
    test::TempFolder temp;
    // A comment value that once made the index read past the end of its text: FC 00 EF, then "xxxx".
    const auto flacFolder = temp.file("Flac");
    const auto flac = flacFolder.getChildFile("01.flac");
    ASSERT_TRUE(test::writeTaggedFlac(flac, {"ARTIST=@@@xxxx", "GENRE=Caf@"}));
    juce::MemoryBlock block;
    ASSERT_TRUE(flac.loadFileAsData(block));
    std::string bytes(static_cast<const char*>(block.getData()), block.getSize());
    // Both replacements are ten bytes, as long as what they replace, so the lengths stored in the
    // file stay right.
    for (const auto& [from, to] : {std::pair("ARTIST=@@@"s, "ARTIST=\xFC\0\xEF"s), {"GENRE=Caf@"s, "GENRE=Caf\xE9"s}})
    {
        const auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, from.size(), to);
    }
    ASSERT_TRUE(flac.replaceWithData(bytes.data(), bytes.size()));
    // Not valid as UTF-8, the value is read one byte per character: FC gives U+00FC, 00 the
    // replacement character U+FFFD, and EF gives U+00EF.
    EXPECT_EQ(albumArtistOf(flacFolder), utf8("\xC3\xBC\xEF\xBF\xBD\xC3\xAFxxxx"));
    EXPECT_EQ(albumGenreOf(flacFolder), utf8("Caf\xC3\xA9"));

    // A WAV's tags come from its iXML chunk, a document in UTF-8.
    const auto wavFolder = temp.file("Wav");
    ASSERT_TRUE(wavFolder.createDirectory());
    const std::string ixml = "<BWFXML><ASWG><genre>Jazz</genre><artist>Caf\xE9</artist></ASWG></BWFXML>";
    const auto wav = test::RiffBuilder()
                         .chunk("fmt ", test::fmtBody(1, 2, 44100, 16))
                         .chunk("iXML", {ixml.begin(), ixml.end()})
                         .chunk("data", std::vector<uint8_t>(4))
                         .build();
    ASSERT_TRUE(wavFolder.getChildFile("01.wav").replaceWithData(wav.data(), wav.size()));
    // In the XML, E9 is a broken UTF-8 sequence and becomes U+FFFD, whereas the same byte in the
    // FLAC comment became U+00E9.
    EXPECT_EQ(albumArtistOf(wavFolder), utf8("Caf\xEF\xBF\xBD"));
    EXPECT_EQ(albumGenreOf(wavFolder), "Jazz");
}

TEST(AlbumTags, TheCommentBlockIsReadOnlyUpToTheTagWanted)
{
    // The entry without an equals sign has to be stepped over, since the artist comes after it.
    const std::vector<std::string> usual{"TITLE=One", "no separator", "ARTIST=Someone", "GENRE=Rock"};
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* artist;
    };
    // The ID3v2 header is 10 bytes and claims 3 more, so the FLAC mark is at offset 13. The length
    // FF FF FF 7F is 2147483647: after the match it does not matter, before it the walk cannot go
    // on. That literal is split because the A of ARTIST would otherwise be taken as another hex
    // digit of the escape.
    const Case cases[] = {
        {"usual", flacHead(usual), "Someone"},
        {"an ID3v2 tag first", "ID3\x04\0\0\0\0\0\x03"s + "abc" + flacHead(usual), "Someone"},
        // What follows the match is never read: a count far beyond the block, a length past its end.
        {"more comments claimed than held", flacHead(usual, 1000000), "Someone"},
        {"a length past the block after the match", flacHead({"ARTIST=Someone"}, 2, "\xFF\xFF\xFF\x7F"), "Someone"},
        {"a length past the block before it",
         flacHead({}, 2,
                  "\xFF\xFF\xFF\x7F"
                  "ARTIST=Someone"),
         ""},
        {"no stream information first", "fLaC\x04\0\0\x10"s + std::string(16, '\0'), ""},
        {"not FLAC", "RIFF" + flacHead(usual), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagOf(c.bytes, {"artist"}), c.artist) << c.what;
}
