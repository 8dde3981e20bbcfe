/*
 * Runs the playlist functions on real files in a temporary folder and compares whole files byte
 * for byte, so line endings, untouched lines and a byte-order mark count as well as the tracks.
 * The fixture lays out three small track files; a test then writes a playlist beside them, calls
 * the function and reads the playlist back. Line numbers are zero-based: those that reading
 * reports are of the same kind as those that removal takes.
 */
#include "library/LibraryLists.h"
#include "library/Playlists.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

// The assertions return from this helper only; the calling test runs on with the failure recorded.
void writeBytes(const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

struct PlaylistFolder : ::testing::Test
{
    PlaylistFolder()
    {
        for (const char* name : {"Album/01.flac", "Album/02.flac", "Other/03.wav"})
        {
            // The text is no audio: these tests need the tracks only to exist.
            temp.file(name).getParentDirectory().createDirectory();
            temp.file(name).replaceWithText("x");
        }
    }
    juce::String path(const char* name) const { return temp.file(name).getFullPathName(); }

    test::TempFolder temp;
};
} // namespace

TEST_F(PlaylistFolder, ReadingResolvesRelativeLinesAndSkipsTheRest)
{
    const auto list = temp.file("Lists/mix.m3u8");
    // The lines end in CRLF, a lone CR or a lone LF, and each counts. 0 and 1 are comments, 2 is a
    // relative path with backslashes, 3 is blank, 4 names a missing file, 5 is a track, 6 is a
    // folder and 7 is a track with spaces around it. That leaves entries at 2, 5 and 7.
    writeBytes(list, "#EXTM3U\r\n#EXTINF:12,Title\r\n..\\Album\\01.flac\r  \n../Album/missing.flac\n"
                         + path("Other/03.wav").toStdString() + "\r\n" + path("Album").toStdString() + "\n  "
                         + path("Album/01.flac").toStdString() + "  \n");
    const auto entries = readPlaylistEntries(list);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].file.getFullPathName(), path("Album/01.flac"));
    EXPECT_EQ(entries[0].line, 2);
    EXPECT_EQ(entries[1].file.getFullPathName(), path("Other/03.wav"));
    EXPECT_EQ(entries[1].line, 5);
    EXPECT_EQ(entries[2].file.getFullPathName(), path("Album/01.flac")) << "once per line naming it";
    EXPECT_EQ(entries[2].line, 7);
    EXPECT_EQ(readPlaylist(list).size(), 3);
    EXPECT_TRUE(readPlaylist(temp.file("none.m3u")).isEmpty());
}

TEST_F(PlaylistFolder, AppendingWritesAbsoluteLinesWithCrLfOnce)
{
    const auto list = temp.file("Lists/Morning.m3u8");
    writeBytes(list, "#EXTM3U\r\n");
    const auto track = temp.file("Album/01.flac");
    ASSERT_TRUE(appendToPlaylist(track, list));
    // The new path gets a CRLF before it as well as after it, hence the blank line below a header
    // that already ended in one.
    const auto expected = "#EXTM3U\r\n\r\n" + track.getFullPathName().toStdString() + "\r\n";
    EXPECT_EQ(bytesOf(list), expected);
    // True means the list names the track, even if nothing had to be written; the byte comparison
    // tells the two apart.
    EXPECT_TRUE(appendToPlaylist(juce::File(path("ALBUM/../Album/01.flac")), list)) << "already named";
    EXPECT_EQ(bytesOf(list), expected);

    // A relative line names the track too; an empty file gets the header.
    const auto relative = temp.file("Lists/rel.m3u");
    writeBytes(relative, "../Album/02.flac");
    EXPECT_TRUE(appendToPlaylist(temp.file("Album/02.flac"), relative));
    EXPECT_EQ(bytesOf(relative), "../Album/02.flac");
    const auto empty = temp.file("Lists/empty.m3u");
    ASSERT_TRUE(empty.create().wasOk());
    ASSERT_TRUE(appendToPlaylist(track, empty));
    EXPECT_EQ(bytesOf(empty), "#EXTM3U\r\n" + track.getFullPathName().toStdString() + "\r\n");

    // A missing track and a missing playlist are both refused.
    EXPECT_FALSE(appendToPlaylist(temp.file("Album/missing.flac"), list));
    EXPECT_FALSE(appendToPlaylist(track, temp.file("Lists/missing.m3u8")));
    EXPECT_EQ(bytesOf(list), expected);
}

TEST_F(PlaylistFolder, RemovingATrackDeletesOnlyItsLine)
{
    const auto list = temp.file("Lists/keep.m3u8");
    const auto abs2 = path("Album/02.flac").toStdString();
    // The byte-order mark, the mixed line endings and the offline path must all survive a removal
    // unchanged.
    const std::string head = "\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,One\r\n..\\Album\\01.flac\r\n";
    const std::string tail = "/offline/nas/04.flac\n# note\r\n..\\Album\\01.flac\r\n";
    writeBytes(list, head + abs2 + "\r\n" + tail);
    EXPECT_EQ(removePlaylistLine(list, 3, temp.file("Album/02.flac")), 3);
    EXPECT_EQ(bytesOf(list), head + tail);

    // A stale line number falls back to the first line naming the track.
    EXPECT_EQ(removePlaylistLine(list, 4, temp.file("Album/01.flac")), 2);
    // The #EXTINF line above the removed track stays.
    EXPECT_EQ(bytesOf(list), "\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,One\r\n" + tail);

    // No line names it, or the file is gone: nothing changes.
    EXPECT_EQ(removePlaylistLine(list, 0, temp.file("Other/03.wav")), -1);
    EXPECT_EQ(bytesOf(list), "\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,One\r\n" + tail);
    EXPECT_EQ(removePlaylistLine(temp.file("Lists/gone.m3u8"), 0, temp.file("Album/01.flac")), -1);
    EXPECT_FALSE(temp.file("Lists/gone.m3u8").exists());
}

TEST_F(PlaylistFolder, ListingTakesThePlaylistFolderThenSourcesByName)
{
    test::ScopedTestHome home;
    for (const char* name : {"b.m3u8", "A.M3U", "notes.txt"})
        writeBytes(playlistsFolder().getChildFile(name), "#EXTM3U\r\n");
    // A folder is not listed, even with a playlist's extension.
    ASSERT_TRUE(playlistsFolder().getChildFile("folder.m3u").createDirectory());
    for (const char* name : {"Source/Evening.m3u", "Source/Deep/deeper.m3u8", "Source/_first.m3u8"})
        writeBytes(temp.file(name), "#");

    // Source is given twice but listed once, its subfolder is not searched, and the missing and
    // relative paths add nothing.
    const auto files = listLibraryPlaylists({path("Source"), path("Source"), path("Missing"), "relative"});
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getFileName());
    // '_' sorts after the letters once they are upper-cased.
    EXPECT_EQ(names.joinIntoString("|"), "A.M3U|b.m3u8|Evening.m3u|_first.m3u8");

    EXPECT_EQ(cleanPlaylistName(" Rock/Pop: Best? "), "RockPop Best");
    // The empty line keeps its place, so indexes into the result match the lines of the file.
    EXPECT_EQ(splitPlaylistLines("a\rb\r\nc\n\nd").joinIntoString("|"), "a|b|c||d");
}
