/*
 * Checks how M3U playlists are read, appended to, trimmed and listed, using real files in a
 * temporary folder. The tests write exact bytes, call the library, then compare parsed entries or
 * the bytes left on disk, so a stray re-encoding or changed line end shows up. Line numbers are
 * zero-based and count comments and blank lines too; the number a read reports is the kind that
 * removal takes as its hint. Playlists mostly sit in a Lists folder beside Album and Other, which
 * is what makes lines such as ../Album/01.flac resolve.
 */
#include "library/lists/LibraryLists.h"
#include "library/lists/Playlists.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// Builds the string from pointer and length, so NUL bytes and line ends come back exactly as
// stored.
std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

// Has to return void, because ASSERT_TRUE returns from the function it stands in. A failure is
// recorded here, but the calling test carries on.
void writeBytes(const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// The tracks hold just the text "x", so these tests depend on paths and existence, not on audio
// content. Album/missing.flac is never made, and tests use it as the track that does not exist.
struct PlaylistFolder : ::testing::Test
{
    PlaylistFolder()
    {
        for (const char* name : {"Album/01.flac", "Album/02.flac", "Other/03.wav"})
        {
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
    // The file already ends in a line end, yet the appended bytes still begin with \r\n, which
    // leaves one blank line before the track.
    const auto expected = "#EXTM3U\r\n\r\n" + track.getFullPathName().toStdString() + "\r\n";
    EXPECT_EQ(bytesOf(list), expected);
    // True means the playlist names the track after the call, not that something was written. The
    // ALBUM/.. detour reduces to the same path, so the bytes stay equal.
    EXPECT_TRUE(appendToPlaylist(juce::File(path("ALBUM/../Album/01.flac")), list)) << "already named";
    EXPECT_EQ(bytesOf(list), expected);

    // A relative line names the track too; an empty file gets the header.
    const auto relative = temp.file("Lists/rel.m3u");
    writeBytes(relative, "../Album/02.flac");
    EXPECT_TRUE(appendToPlaylist(temp.file("Album/02.flac"), relative));
    // The missing final line end is kept, which shows that a track already named causes no
    // rewrite.
    EXPECT_EQ(bytesOf(relative), "../Album/02.flac");
    const auto empty = temp.file("Lists/empty.m3u");
    ASSERT_TRUE(empty.create().wasOk());
    ASSERT_TRUE(appendToPlaylist(track, empty));
    // With no earlier line to keep, the track follows the new header directly, without the blank
    // line seen above.
    EXPECT_EQ(bytesOf(empty), "#EXTM3U\r\n" + track.getFullPathName().toStdString() + "\r\n");

    // A track that does not exist is refused, and so is a playlist that does not exist; appending
    // does not count either as success.
    EXPECT_FALSE(appendToPlaylist(temp.file("Album/missing.flac"), list));
    EXPECT_FALSE(appendToPlaylist(track, temp.file("Lists/missing.m3u8")));
    EXPECT_EQ(bytesOf(list), expected);
}

// Whether a playlist names a track, for each way a line may name it or another file.
TEST_F(PlaylistFolder, ALineNamesATrackHoweverItIsWritten)
{
    const auto track = temp.file("Album/01.flac");
    const auto album = path("Album").toStdString();
    const auto root = temp.folder().getFullPathName().toStdString();
    auto backslashed = album + "/01.flac";
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // Dots are resolved on the text alone: 01.flac/../01.flac names the track although it steps
    // through a file, while 01.flac/.. is the Album folder. The false cases share a prefix, a file
    // name or all but the letter case with the track, so a loose comparison would fail here.
    const struct
    {
        std::string line;
        bool names;
    } cases[] = {
        {album + "/01.flac", true},
        {"  " + album + "/01.flac  ", true},
        {album + "/../Album/./01.flac", true},
        {backslashed, true},
        {"../Album/01.flac", true},
        {"..\\Album\\01.flac", true},
        {album + "/01.flac/../01.flac", true},
        {album + "/01.flac/..", false},
        {album + "/02.flac", false},
        {album + "/01.flac.bak", false},
        {root + "/Other/01.flac", false},
        {"#" + album + "/01.flac", false},
        {"../Album/01.FLAC", false},
    };
    const auto list = temp.file("Lists/mix.m3u8");
    for (const auto& c : cases)
    {
        // Rewriting the playlist for each case leaves one candidate line, so an earlier case
        // cannot decide the result.
        writeBytes(list, "#EXTM3U\r\n" + c.line + "\r\n");
        EXPECT_EQ(playlistNamesTrack(list, track), c.names) << c.line;
    }
}

// A change is written only within the playlist's bound (made small here), so the playlist reads back
// whole; a change that would take it past is refused and the file stays as it was. Nothing is ever
// kept aside.
TEST_F(PlaylistFolder, AChangeIsWrittenOnlyWithinThePlaylistsBound)
{
    const auto list = temp.file("Lists/mix.m3u8");
    const auto first = "#EXTM3U\r\n\r\n" + path("Album/01.flac").toStdString() + "\r\n";
    // Read as lines of text, a file ending in a line end has a last, empty line before the new one.
    const auto both = first + "\r\n" + path("Album/02.flac").toStdString() + "\r\n";
    const auto bytes = static_cast<juce::int64>(both.size());
    const struct
    {
        const char* what;
        // Largest playlist size in bytes, inclusive: a result of exactly this many bytes is still
        // written.
        juce::int64 bound;
        bool added;
    } cases[] = {{"at its bound", bytes, true}, {"one byte past it", bytes - 1, false}};
    for (const auto& c : cases)
    {
        writeBytes(list, first);
        EXPECT_EQ(appendToPlaylist(temp.file("Album/02.flac"), list, c.bound), c.added) << c.what;
        EXPECT_EQ(bytesOf(list), c.added ? both : first) << c.what;
        // Reading under the same bound must also succeed. In the refused case the file is still
        // the shorter first text, which fits within bytes - 1 and gives one entry.
        EXPECT_EQ(readPlaylistEntries(list, c.bound).size(), c.added ? 2 : 1) << c.what;
        EXPECT_TRUE(list.getParentDirectory()
                        .findChildFiles(juce::File::findFiles, false, list.getFileName() + ".unreadable-*")
                        .isEmpty())
            << c.what;
    }
}

TEST_F(PlaylistFolder, RemovingATrackDeletesOnlyItsLine)
{
    const auto list = temp.file("Lists/keep.m3u8");
    const auto abs2 = path("Album/02.flac").toStdString();
    const std::string head = "\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,One\r\n..\\Album\\01.flac\r\n";
    const std::string tail = "/offline/nas/04.flac\n# note\r\n..\\Album\\01.flac\r\n";
    writeBytes(list, head + abs2 + "\r\n" + tail);
    EXPECT_EQ(removePlaylistLine(list, 3, temp.file("Album/02.flac")), 3);
    EXPECT_EQ(bytesOf(list), head + tail);

    // A stale line number falls back to the first line naming the track.
    EXPECT_EQ(removePlaylistLine(list, 4, temp.file("Album/01.flac")), 2);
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
    // A folder with a playlist extension must not be listed as a playlist.
    ASSERT_TRUE(playlistsFolder().getChildFile("folder.m3u").createDirectory());
    for (const char* name : {"Source/Evening.m3u", "Source/Deep/deeper.m3u8", "Source/_first.m3u8"})
        writeBytes(temp.file(name), "#");

    // Source is given twice but its files appear once. The missing and the relative folder add
    // nothing, and Source/Deep is not searched.
    const auto files = listLibraryPlaylists({path("Source"), path("Source"), path("Missing"), "relative"});
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getFileName());
    // '_' sorts after the letters once they are upper-cased.
    EXPECT_EQ(names.joinIntoString("|"), "A.M3U|b.m3u8|Evening.m3u|_first.m3u8");

    // The slash, colon and question mark are dropped rather than replaced, and the outer spaces
    // are trimmed.
    EXPECT_EQ(cleanPlaylistName(" Rock/Pop: Best? "), "RockPop Best");
    // \r, \r\n and \n each end one line, so \r\n adds no blank line while \n\n does.
    EXPECT_EQ(splitPlaylistLines("a\rb\r\nc\n\nd").joinIntoString("|"), "a|b|c||d");
}

TEST_F(PlaylistFolder, AddingAndRemovingKeepEveryOtherLineByteForByte)
{
    // Has to exist, since appending refuses a missing track.
    temp.file("Album/new.flac").replaceWithText("x");
    const auto one = path("Album/01.flac").toStdString(), two = path("Album/02.flac").toStdString(),
               three = path("Other/03.wav").toStdString(), added = path("Album/new.flac").toStdString();
    // Playlists as other players, hand editing and older builds leave them; the line removed is
    // always the one naming 02.flac.
    const struct
    {
        const char* what;
        // Each element carries its own line end, so joining them gives the file and an element's
        // index is its line number. The NUL case passes the length 20 because a plain literal
        // would stop at the NUL.
        std::vector<std::string> lines;
        // Serves both as the line number given to the removal and as the index of the text
        // expected to vanish.
        size_t removed;
    } cases[] = {
        {"NUL in a comment",
         {"#EXTM3U\r\n", std::string("#EXTINF:1,bad\0junk\r\n", 20), one + "\r\n", two + "\r\n", three + "\r\n"},
         3},
        {"Latin-1",
         {"#EXTM3U\r\n", "#EXTINF:1,Caf\xe9\r\n", one + "\r\n", "/offline/Caf\xe9.flac\r\n", two + "\r\n",
          three + "\r\n"},
         4},
        {"mixed line ends", {"\xef\xbb\xbf#EXTM3U\n", one + "\r\n", "# note\r", two + "\n", three + "\r\n"}, 3},
        {"no final line end", {"#EXTM3U\r\n", one + "\r\n", two + "\r\n", three}, 2},
    };
    for (const auto& c : cases)
    {
        std::string original;
        for (const auto& line : c.lines)
            original += line;
        const auto list = temp.file("Lists/wild.m3u");
        writeBytes(list, original);
        // Counts 01.flac, 02.flac and 03.wav; the /offline track in the Latin-1 case does not
        // exist and is left out.
        ASSERT_EQ(readPlaylist(list).size(), 3) << c.what;

        ASSERT_EQ(removePlaylistLine(list, static_cast<int>(c.removed), temp.file("Album/02.flac")),
                  static_cast<int>(c.removed))
            << c.what;
        auto expected = original;
        // The line goes together with its own line end, whichever kind that is.
        expected.erase(expected.find(c.lines[c.removed]), c.lines[c.removed].size());
        EXPECT_EQ(bytesOf(list), expected) << c.what;

        // Appended after an empty line (a file ending in a line end reads with a last, empty line).
        ASSERT_TRUE(appendToPlaylist(temp.file("Album/new.flac"), list)) << c.what;
        // One expectation fits all cases: the leading \r\n closes an unfinished last line, or
        // leaves a blank line where the file already ended in a line end.
        expected += "\r\n" + added + "\r\n";
        EXPECT_EQ(bytesOf(list), expected) << c.what;
        EXPECT_EQ(readPlaylist(list).size(), 3) << c.what;
    }
}
