#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/LibraryPages.h"
#include "playback/model/TransportModel.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace ui = lumentide::ui;
namespace test = lumentide::test;
namespace distributed = lumentide::distributed;
namespace va = lumentide::platform::audio::virtualaudio;

namespace
{
struct LibraryPagesFixture : testing::Test
{
    juce::File index() const { return home.dataFolder().getChildFile("LibraryIndex"); }

    // Albums "Album 1" .. "Album n" of "Artist", each with one track, listed in albums.txt.
    juce::StringArray makeAlbums(int n)
    {
        juce::StringArray folders;
        for (int i = 1; i <= n; ++i)
        {
            const auto folder = home.home().getChildFile("Music/Artist/Album " + juce::String(i));
            EXPECT_TRUE(folder.getChildFile("01 Song.flac").create());
            folders.add(folder.getFullPathName());
        }
        write("albums.txt", folders);
        return folders;
    }

    void write(const juce::String& name, const juce::StringArray& lines)
    {
        index().createDirectory();
        EXPECT_TRUE(index().getChildFile(name).replaceWithText(lines.joinIntoString("\n")));
    }

    static distributed::LibraryAlbumPage albums(int page, const char* filter = "")
    {
        distributed::LibraryAlbumRequest request;
        request.pageIndex = page;
        std::strncpy(request.filter, filter, sizeof(request.filter) - 1);
        return ui::buildLibraryAlbumPage(request);
    }

    // A model playing on a virtual endpoint, its timer stopped.
    struct Player
    {
        Player()
        {
            va::EndpointConfig config;
            config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
            audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
            model.stopTimer();
        }
        va::ScopedVirtualAudio audio;
        ui::TransportModel model;
    };

    test::ScopedTestHome home;
};

TEST_F(LibraryPagesFixture, FifteenAlbumsPageBySevenAndOutOfRangeRequestsShowTheLastPage)
{
    EXPECT_EQ(albums(0).total, 0u);
    EXPECT_EQ(albums(0).entriesUsed, 0);
    makeAlbums(15);
    struct Case
    {
        int requested;
        uint32_t page;
        uint8_t used;
    };
    for (const auto& c : {Case{0, 0, 7}, Case{1, 1, 7}, Case{2, 2, 1}, Case{5, 2, 1}, Case{-1, 2, 1}})
    {
        SCOPED_TRACE(c.requested);
        const auto page = albums(c.requested);
        EXPECT_EQ(page.header.magic, distributed::messageMagic);
        EXPECT_EQ(page.total, 15u);
        EXPECT_EQ(page.pageCount, 3u);
        EXPECT_EQ(page.pageIndex, c.page);
        EXPECT_EQ(page.entriesUsed, c.used);
    }
    // Natural order: "Album 2" before "Album 10"; the last page holds "Album 15".
    const auto first = albums(0);
    EXPECT_STREQ(first.entries[1].folderName, "Album 2");
    EXPECT_STREQ(first.entries[0].parentName, "Artist");
    EXPECT_EQ(first.entries[0].audioFiles, 1);
    EXPECT_STREQ(albums(2).entries[0].folderName, "Album 15");
}

TEST_F(LibraryPagesFixture, FiltersIgnoreCaseAndEachAlbumIsListedOnce)
{
    auto folders = makeAlbums(3);
    const auto other = home.home().getChildFile("Music/Jazz Band/Blue");
    ASSERT_TRUE(other.createDirectory());
    // Listed twice, in a second list; relative and missing entries and the excluded lists are skipped.
    write("cache-nas.txt", {other.getFullPathName(), other.getFullPathName(), "relative/path",
                            home.home().getChildFile("missing").getFullPathName()});
    write("favorites.txt", {home.home().getChildFile("Music").getFullPathName()});
    EXPECT_EQ(albums(0).total, 4u);
    const auto jazz = albums(0, "JAZZ");
    ASSERT_EQ(jazz.total, 1u);
    EXPECT_STREQ(jazz.entries[0].folderName, "Blue");
    EXPECT_EQ(jazz.entries[0].albumKey, ui::libraryAlbumId(other.getFullPathName()));
    EXPECT_EQ(albums(0, "  album 2 ").total, 1u);
}

// Albums whose names tie in the album order (a copy of the same albums under a second root, artist
// folders differing only in case, runs of spaces) are paged each exactly once, in the order of one
// full sort with ties broken by the exact path, whatever page is asked for first.
TEST_F(LibraryPagesFixture, TiedAlbumsArePagedOnceEachInTheFullSortsOrder)
{
    const auto music = home.home().getChildFile("Music");
    juce::StringArray copies, cases;
    for (int i = 1; i <= 60; ++i)
        for (const char* disk : {"Disk A", "Disk B"})
            copies.add(music.getChildFile(juce::String(disk) + "/Artist/Album " + juce::String(i)).getFullPathName());
    for (int i = 1; i <= 15; ++i)
        for (const char* artist : {"the artist", "THE ARTIST", "The Artist", "The  Artist"})
            cases.add(
                music.getChildFile(juce::String("Cases/") + artist + "/Album " + juce::String(i)).getFullPathName());
    struct Case
    {
        const char* name;
        juce::StringArray folders;
        const char* filter;
    };
    juce::StringArray both(copies);
    both.addArray(cases);
    for (const auto& c : {Case{"copies", copies, ""}, Case{"cases", cases, ""}, Case{"filtered", both, "album 1"}})
    {
        SCOPED_TRACE(c.name);
        for (const auto& folder : c.folders)
            ASSERT_TRUE(juce::File(folder).createDirectory());
        write("albums.txt", c.folders);
        juce::StringArray expected;
        for (const auto& folder : c.folders)
            if (juce::String(c.filter).isEmpty() || folder.containsIgnoreCase(c.filter))
                expected.add(folder);
        std::sort(expected.begin(), expected.end(),
                  [](const juce::String& a, const juce::String& b)
                  {
                      if (ui::compareLibraryAlbums(a, b) || ui::compareLibraryAlbums(b, a))
                          return ui::compareLibraryAlbums(a, b);
                      return a.compare(b) < 0;
                  });
        EXPECT_EQ(ui::libraryAlbumFolders(c.filter), expected);

        const auto pageCount = albums(0, c.filter).pageCount;
        ASSERT_EQ(pageCount, static_cast<uint32_t>((expected.size() + 6) / 7));
        // Pages asked for from the last back, as a follower may, then read in order.
        std::vector<juce::StringArray> pages(pageCount);
        for (auto p = static_cast<int>(pageCount) - 1; p >= 0; --p)
        {
            const auto page = albums(p, c.filter);
            for (int e = 0; e < page.entriesUsed; ++e)
            {
                const auto& entry = page.entries[e];
                pages[static_cast<size_t>(p)].add(juce::String::toHexString(static_cast<juce::int64>(entry.albumKey))
                                                  + "|" + entry.parentName + "|" + entry.folderName);
            }
        }
        juce::StringArray paged, wanted;
        for (const auto& page : pages)
            paged.addArray(page);
        for (const auto& folder : expected)
        {
            const juce::File album(folder);
            wanted.add(juce::String::toHexString(static_cast<juce::int64>(ui::libraryAlbumId(folder))) + "|"
                       + album.getParentDirectory().getFileName() + "|" + album.getFileName());
        }
        auto once = paged, all = wanted;
        once.sort(false);
        all.sort(false);
        EXPECT_EQ(once, all) << "each album on one page";
        EXPECT_EQ(paged, wanted);
        // A follower opens each album by its key, folders whose names differ only in case included.
        for (const auto& folder : expected)
            EXPECT_EQ(ui::findLibraryAlbumById(ui::libraryAlbumId(folder)), folder);
    }
}

// A peer's filter is matched as the library's search matches what a user types: letters composed one
// way and case folded in every script, ASCII as it always was.
TEST_F(LibraryPagesFixture, TheFilterMatchesTextAsTheLibrarysSearchDoes)
{
    const auto music = home.home().getChildFile("Music");
    const auto folder = [&](const char* utf8) { return music.getChildFile(juce::CharPointer_UTF8(utf8)); };
    const auto composed = folder("Caf\xc3\xa9 Tacvba/Re"), decomposed = folder("Cafe\xcc\x81 Society/Live"),
               street = folder("Stra\xc3\x9f"
                               "e/Album"),
               plain = folder("Cafe Plain/Album");
    juce::StringArray all;
    for (const auto& album : {composed, decomposed, street, plain})
    {
        ASSERT_TRUE(album.getChildFile("01 Song.flac").create());
        all.add(album.getFullPathName());
    }
    write("albums.txt", all);
    const struct
    {
        const char* filter;
        std::vector<juce::File> found;
    } cases[] = {{"CAF\xc3\x89", {composed, decomposed}},
                 {"caf\xc3\xa9", {composed, decomposed}},
                 {"STRASSE", {street}},
                 {"cafe ", {plain}},
                 {"ALBUM", {street, plain}}};
    for (const auto& c : cases)
    {
        juce::StringArray wanted, listed = ui::libraryAlbumFolders(juce::CharPointer_UTF8(c.filter));
        for (const auto& album : c.found)
            wanted.add(album.getFullPathName());
        wanted.sort(false);
        listed.sort(false);
        EXPECT_EQ(listed, wanted) << c.filter;
        EXPECT_EQ(albums(0, c.filter).total, static_cast<uint32_t>(wanted.size())) << c.filter;
    }
}

// A folder whose name holds a line break is listed on one escaped line; a name holding "%0A" as text
// on a plain one. An escape of a relative line or one the writer does not make names nothing.
TEST_F(LibraryPagesFixture, AFolderWhoseNameHoldsALineBreakIsListedFromItsEscapedLine)
{
    const auto artist = home.home().getChildFile("Music/Artist");
    const auto broken = artist.getChildFile("New\nLine Album"), literal = artist.getChildFile("50%0A");
    for (const auto& folder : {broken, literal})
        ASSERT_TRUE(folder.getChildFile("01 Song.flac").create());
    const auto escaped = "ESC\t" + artist.getFullPathName() + "/New%0ALine Album";
    write("references.txt", {escaped});
    write("cache.txt", {"ALBUMS\t3", "ESC\tREL\tNew%0ALine Album", "ESC\t" + artist.getFullPathName() + "/50%41",
                        literal.getFullPathName(), "END"});
    const auto page = albums(0);
    ASSERT_EQ(page.total, 2u);
    EXPECT_STREQ(page.entries[0].folderName, "50%0A");
    EXPECT_STREQ(page.entries[1].folderName, "New\nLine Album");
    EXPECT_EQ(page.entries[1].audioFiles, 1);
    EXPECT_EQ(ui::findLibraryAlbumById(page.entries[1].albumKey), broken.getFullPathName());
}

TEST_F(LibraryPagesFixture, TrackPagesNameTracksWithoutExtensionAndAPlayRequestPlaysThatEntry)
{
    const auto folder = home.home().getChildFile("Music/Artist/Live");
    ASSERT_TRUE(folder.createDirectory());
    const auto wav = test::pcmWav(44100, 2, 16, std::vector<int32_t>(4410 * 2, 0));
    for (int i = 1; i <= 12; ++i)
        ASSERT_TRUE(test::writeBytes(folder.getChildFile("Track " + juce::String(i).paddedLeft('0', 2) + ".wav"), wav));
    write("albums.txt", {folder.getFullPathName()});
    const uint64_t key = ui::libraryAlbumId(folder.getFullPathName());
    EXPECT_NE(ui::libraryAlbumId(folder.getFullPathName().toUpperCase()), key) << "another folder here";
    EXPECT_EQ(ui::findLibraryAlbumById(key), folder.getFullPathName());
    EXPECT_EQ(ui::findLibraryAlbumById(key + 1), "");

    distributed::LibraryTrackRequest request;
    request.albumKey = key;
    request.pageIndex = 1;
    const auto page = ui::buildLibraryTrackPage(request);
    EXPECT_EQ(page.albumKey, key);
    EXPECT_EQ(page.total, 12u);
    EXPECT_EQ(page.pageCount, 2u);
    ASSERT_EQ(page.entriesUsed, 2);
    EXPECT_EQ(page.entries[0].trackIndex, 10u);
    EXPECT_STREQ(page.entries[0].title, "Track 11");

    Player player;
    auto& model = player.model;
    distributed::LibraryPlayTrack play;
    play.albumKey = key;
    play.trackIndex = 10;
    model.onDistributedLibraryPlayTrack(play);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model.queueSize() == 12; }));
    EXPECT_EQ(model.queueEntryName(model.currentQueueIndex()), "Track 11");
    play.albumKey = key + 1;
    model.onDistributedLibraryPlayTrack(play); // an unknown album does nothing
}

TEST_F(LibraryPagesFixture, APlayRequestPlaysTheTrackThePageShowedAtThatIndex)
{
    // The page lists "2" before "10" (natural order); the queue holds "10" first (by upper-cased name).
    const auto folder = home.home().getChildFile("Music/Artist/Numbers");
    ASSERT_TRUE(folder.createDirectory());
    const auto wav = test::pcmWav(44100, 2, 16, std::vector<int32_t>(4410 * 2, 0));
    for (const char* name : {"2.wav", "10.wav"})
        ASSERT_TRUE(test::writeBytes(folder.getChildFile(name), wav));
    write("albums.txt", {folder.getFullPathName()});
    const uint64_t key = ui::libraryAlbumId(folder.getFullPathName());
    distributed::LibraryTrackRequest request;
    request.albumKey = key;
    const auto page = ui::buildLibraryTrackPage(request);
    ASSERT_EQ(page.entriesUsed, 2);
    EXPECT_STREQ(page.entries[0].title, "2");
    EXPECT_STREQ(page.entries[1].title, "10");
    ASSERT_EQ(ui::TransportModel::folderQueue(folder.getFullPathName())[0],
              folder.getChildFile("10.wav").getFullPathName());

    Player player;
    auto& model = player.model;
    // A track's waveform build posts once as it ends, from its own thread: let it end before
    // counting what a request posts.
    const auto waitForWaveform = [&]
    {
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !model.waveformBuildRunning; }));
        if (model.waveformBuildThread.joinable())
            model.waveformBuildThread.join();
    };
    distributed::LibraryPlayTrack play;
    play.albumKey = key;
    // Twice each: once building the queue, once with the folder's queue in place.
    for (const int index : {0, 1, 1, 0})
    {
        SCOPED_TRACE(index);
        waitForWaveform();
        const auto posted = model.postedForTesting.load();
        play.trackIndex = index;
        model.onDistributedLibraryPlayTrack(play);
        ASSERT_EQ(model.postedForTesting.load(), posted + 1);
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return model.getTitle() == page.entries[index].title; }));
        EXPECT_EQ(model.queueEntryName(model.currentQueueIndex()), page.entries[index].title);
    }
    // Outside the listing nothing is posted.
    waitForWaveform();
    const auto posted = model.postedForTesting.load();
    for (const int index : {2, -1})
    {
        play.trackIndex = index;
        model.onDistributedLibraryPlayTrack(play);
    }
    EXPECT_EQ(model.postedForTesting.load(), posted);
}
} // namespace
