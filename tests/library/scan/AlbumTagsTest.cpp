#include "library/scan/AlbumTags.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

TEST(AlbumTags, FolderNamesStandInForMissingTags)
{
    test::TempFolder temp;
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
    EXPECT_EQ(readFlacComments(flacFolder.getChildFile("01.flac")).getAllKeys().joinIntoString("|"),
              "TITLE|ARTIST|ALBUMARTIST|Genre");
    EXPECT_EQ(albumArtistOf(flacFolder), "Track Artist");
    EXPECT_EQ(albumGenreOf(flacFolder), "Jazz") << "an empty value never counts";
    EXPECT_EQ(readAlbumTag(flacFolder, {"album artist"}), "Album Artist");
    EXPECT_EQ(readAlbumTag(flacFolder, {""}), "One") << "an empty key matches the first";

    // An MP3 listed first gives no tag, whatever follows it.
    const auto mixed = temp.file("Mixed - Album");
    ASSERT_TRUE(mixed.createDirectory());
    ASSERT_TRUE(test::writeMp3WithCover(mixed.getChildFile("01.mp3"), {}));
    ASSERT_TRUE(test::writeTaggedFlac(mixed.getChildFile("02.flac"), {"ARTIST=Hidden", "GENRE=Rock"}));
    EXPECT_EQ(albumArtistOf(mixed), "Mixed");
    EXPECT_EQ(albumGenreOf(mixed), "Unknown Genre");

    const auto empty = temp.file("Empty");
    ASSERT_TRUE(empty.createDirectory());
    EXPECT_EQ(readAlbumTag(empty, {"artist"}), "");
}
