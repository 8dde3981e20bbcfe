#include "library/browser/AlbumBrowser.h"
#include "library/lists/Playlists.h"
#include "library/scan/AlbumCache.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/BrowserFixture.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
struct IndexFixture : test::BrowserFixture
{
    juce::File track(const juce::String& path) const
    {
        const auto file = music.file(path);
        file.getParentDirectory().createDirectory();
        if (!file.existsAsFile())
            file.replaceWithText("x");
        return file;
    }
    void writeSources(const juce::StringArray& lines) const
    {
        index.getChildFile("sources.txt").replaceWithText(lines.joinIntoString("\r\n"));
    }
    void writeAlbumCache(const juce::String& root, const juce::StringArray& albums) const
    {
        albumCacheFileIn(index, root).replaceWithText(albums.joinIntoString("\r\n"));
    }

    // The modal dialog now open, answered with `result` after its name field got `name`.
    static juce::String answerDialog(int result, const juce::String& name = {}, juce::String* shownName = nullptr)
    {
        auto* window = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
        if (window == nullptr)
            return "no dialog";
        const auto seen = window->getDescription(); // the title, ". " and the message
        if (auto* editor = window->getTextEditor("name"))
        {
            if (shownName != nullptr)
                *shownName = editor->getText();
            editor->setText(name);
        }
        window->exitModalState(result);
        test::runMessageLoop(30);
        return seen;
    }

    static std::string bytesOf(const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        return {static_cast<const char*>(block.getData()), block.getSize()};
    }

    static juce::StringArray itemsOf(const juce::PopupMenu& menu)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            if (!it.getItem().isSeparator)
                items.add(it.getItem().text);
        return items;
    }

    // An artist index's albums in the order gathered, the names read for them, and which lie on a
    // share: spellings that differ only in case, an empty name, one artist met before and after
    // another.
    struct NamedAlbum
    {
        const char* folder;
        const char* name;
        bool onShare;
    };
    static constexpr NamedAlbum namedAlbums[] = {{"Zulu/One", "Zulu", false},     {"Mix/One", "the Band", false},
                                                 {"Zulu/Two", "ZULU", false},     {"Share/One", "The Band", true},
                                                 {"Share/Two", "alpha", true},    {"Alpha/One", "Alpha", false},
                                                 {"Alpha/Two", " Alpha ", false}, {"Share/Three", "", true},
                                                 {"Zulu/Three", "Zulu", false},   {"Mix/Two", "THE BAND", false}};

    // An artist index shown on an empty library, then given the albums above as its worker would.
    juce::StringArray gatherNamedAlbums(AlbumBrowserProbe& probe) const
    {
        probe.showIndexView(1);
        EXPECT_TRUE(probe.waitForIndexNames());
        juce::StringArray paths;
        for (const auto& album : namedAlbums)
        {
            EXPECT_TRUE(music.file(album.folder).createDirectory());
            paths.add(music.file(album.folder).getFullPathName());
        }
        probe.indexAlbumsGathered(paths);
        return paths;
    }

    // Posts the names of those albums in batches, through the hook of the worker that reads them:
    // the share's through the share task's, the local ones through the index worker's, its last
    // batch marked so.
    static void postNames(AlbumBrowserProbe& probe, const juce::StringArray& paths,
                          const std::vector<std::vector<int>>& batches)
    {
        size_t lastLocal = 0;
        for (size_t b = 0; b < batches.size(); ++b)
            if (!namedAlbums[batches[b].front()].onShare)
                lastLocal = b;
        for (size_t b = 0; b < batches.size(); ++b)
        {
            AlbumBrowserProbe::IndexNames names;
            for (const int i : batches[b])
                names.emplace_back(paths[i], namedAlbums[i].name);
            if (namedAlbums[batches[b].front()].onShare)
                probe.shareIndexNamesRead(names);
            else
                probe.indexNamesRead(names, b == lastLocal);
        }
    }

    // What the index shows: its entries with their albums, and the selected row with the grid and
    // texts it opened.
    juce::String shownIndex(AlbumBrowserProbe& probe) const
    {
        const auto relative = [this](const juce::StringArray& paths)
        {
            juce::StringArray names;
            for (const auto& path : paths)
                names.add(juce::File(path).getRelativePathFrom(music.folder()));
            return names.joinIntoString(", ");
        };
        juce::StringArray lines(probe.subtitle().getText());
        for (int i = 0; i < probe.indexEntryNames().size(); ++i)
            lines.add(probe.indexEntryNames()[i] + ": " + relative(probe.indexEntryItems()[static_cast<size_t>(i)]));
        lines.add("row " + juce::String(probe.rootList().getSelectedRow()) + ": " + probe.albumTitleText() + " | "
                  + probe.info() + " | " + relative(probe.albumFolders()));
        return lines.joinIntoString("\n");
    }
};
} // namespace

TEST_F(IndexFixture, APlaylistMadeFromTheTrackMenuOpensInThePlaylistView)
{
    const auto song = track("Album/01.wav");
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    auto& warnings = probe.captureWarnings();
    probe.tracks() = {song};

    // Outside the playlist view, with no playlist yet.
    EXPECT_EQ(itemsOf(probe.trackMenu({})).joinIntoString("|"), "Play track|Add to playlist|+ New playlist...");

    probe.trackMenuChosen(10, song, 0, {});
    EXPECT_EQ(answerDialog(1, " Morning "),
              "Create Playlist. Give this playlist any name you want. You can create Morning, Afternoon, Evening, "
              "Dinner or any other collection.");
    const auto morning = playlistsFolder().getChildFile("Morning.m3u8");
    EXPECT_EQ(bytesOf(morning), "#EXTM3U\r\n\r\n" + song.getFullPathName().toStdString() + "\r\n");
    EXPECT_EQ(probe.view(), 3);
    EXPECT_TRUE(probe.playlistsChip().getToggleState());
    ASSERT_EQ(probe.rootList().getSelectedRow(), 0);
    EXPECT_EQ(probe.albumTitleText(), "Morning");
    ASSERT_TRUE(probe.waitForPlaylists());
    ASSERT_EQ(probe.tracks().size(), 1);
    EXPECT_EQ(probe.info(), "1 track  -  choose a track or play the whole collection");
    EXPECT_EQ(probe.subtitle().getText(), morning.getFullPathName());
    EXPECT_EQ(probe.playButton().getButtonText(), "PLAY PLAYLIST");
    EXPECT_TRUE(probe.playButton().isEnabled());

    // In the playlist view the menu can remove and lists the playlists by name.
    EXPECT_EQ(itemsOf(probe.trackMenu(probe.collectPlaylistFiles())).joinIntoString("|"),
              "Play track|Remove from this playlist|Add to playlist|+ New playlist...|Morning");

    probe.createPlaylistNamed("Rock/Pop: Best?", {});
    EXPECT_TRUE(playlistsFolder().getChildFile("RockPop Best.m3u8").existsAsFile());
    EXPECT_EQ(bytesOf(playlistsFolder().getChildFile("RockPop Best.m3u8")), "#EXTM3U\r\n");
    EXPECT_EQ(probe.albumTitleText(), "RockPop Best");
    probe.createPlaylistNamed("  ?* ", {});
    probe.createPlaylistNamed("Morning", song);
    EXPECT_EQ(warnings.joinIntoString("|"), "Playlist name required|Enter a valid playlist name.|"
                                            "Playlist already exists|A playlist named 'Morning' already exists.");
    probe.createPlaylist({});
    EXPECT_EQ(answerDialog(0, "Never"), "Create Playlist. Give this playlist any name you want. You can create "
                                        "Morning, Afternoon, Evening, Dinner or any other collection.");
    EXPECT_FALSE(playlistsFolder().getChildFile("Never.m3u8").exists());
}

// Adding from the track menu a track that would take a playlist past its bound, or one whose path
// holds a line break (a playlist line, which other players read too, cannot carry it), is refused
// with the playlists' box, and the playlist stays as it was.
TEST_F(IndexFixture, AnAdditionThatWouldPassThePlaylistsBoundIsRefusedWithABox)
{
    const auto kept = track("Album/01.wav"), song = track("Album/02.wav");
    const auto playlist = playlistsFolder().getChildFile("Full.m3u8");
    const auto line = kept.getFullPathName().toStdString() + "\r\n";
    const auto full =
        "#EXTM3U\r\n#" + std::string(static_cast<size_t>(maxPlaylistBytes) - 14 - line.size(), ' ') + "\r\n" + line;
    const std::string small = "#EXTM3U\r\n" + line;
    const auto lineBreak = "\n\n" + playlist.getFullPathName()
                           + "\nThe track's path holds a line break, which a playlist line cannot carry.";
    const struct
    {
        const char* what;
        std::string bytes;
        juce::File track;
        juce::String reason;
    } cases[] = {
        {"past the bound", full, song, ""},
        {"LF", small, track("New\nLine Album/02.wav"), lineBreak},
        {"CR", small, track("Car\rReturn/02.wav"), lineBreak},
        {"CR LF", small, track("Album/02\r\n.wav"), lineBreak},
    };
    ASSERT_TRUE(playlist.getParentDirectory().createDirectory());
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    auto& warnings = probe.captureWarnings();
    for (const auto& c : cases)
    {
        ASSERT_TRUE(playlist.replaceWithData(c.bytes.data(), c.bytes.size()));
        warnings.clear();
        probe.tracks() = {c.track};
        probe.trackMenuChosen(100, c.track, 0, {playlist});
        // A playlist at its bound is changed on the playlists' own thread.
        EXPECT_TRUE(test::runMessageLoopUntil([&] { return !warnings.isEmpty(); })) << c.what;
        EXPECT_EQ(warnings.joinIntoString("|"),
                  "Playlist error|Lumentide could not update the selected playlist." + c.reason)
            << c.what;
        EXPECT_TRUE(bytesOf(playlist) == c.bytes) << c.what;
        EXPECT_EQ(readPlaylist(playlist), juce::Array<juce::File>{kept}) << c.what;
    }

    // A playlist created for such a track is made, and the track refused in the same box.
    warnings.clear();
    probe.createPlaylistNamed("Night", cases[1].track);
    const auto night = playlistsFolder().getChildFile("Night.m3u8");
    EXPECT_EQ(bytesOf(night), "#EXTM3U\r\n");
    EXPECT_EQ(warnings.joinIntoString("|"), "Playlist error|Lumentide could not update the selected playlist.\n\n"
                                                + night.getFullPathName()
                                                + lineBreak.fromLastOccurrenceOf("\n", true, false));
}

TEST_F(IndexFixture, SourcePlaylistsAreRenamedWhereTheyLieAndDeleted)
{
    const auto source = music.file("Source");
    track("Source/Album/01.wav");
    ASSERT_TRUE(source.getChildFile("Old.m3u").replaceWithText("#EXTM3U\r\nAlbum/01.wav\r\n"));
    ASSERT_TRUE(playlistsFolder().getChildFile("Taken.m3u8").replaceWithText("#EXTM3U\r\n"));
    writeSources({source.getFullPathName(), "\\\\nas\\music"});
    auto browser = makeBrowser(LibraryLaunchMode::Playlists);
    AlbumBrowserProbe probe(*browser);
    auto& warnings = probe.captureWarnings();
    ASSERT_EQ(probe.indexEntryNames().joinIntoString("|"), "Old|Taken");
    ASSERT_TRUE(probe.waitForPlaylists());
    EXPECT_EQ(probe.info(), "1 track  -  choose a track or play the whole collection");
    ASSERT_EQ(probe.rootList().getSelectedRow(), 0);
    ASSERT_EQ(probe.tracks().size(), 1) << "the relative line resolves against the playlist's folder";
    EXPECT_EQ(probe.tracks()[0], source.getChildFile("Album/01.wav"));

    // A ".m3u" in a source folder keeps its folder and extension.
    probe.renameSelectedPlaylist();
    juce::String shown;
    EXPECT_EQ(answerDialog(1, " Evening", &shown), "Rename Playlist. Choose a new playlist name.");
    EXPECT_EQ(shown, "Old");
    EXPECT_TRUE(source.getChildFile("Evening.m3u").existsAsFile());
    EXPECT_FALSE(source.getChildFile("Old.m3u").exists());
    EXPECT_EQ(probe.albumTitleText(), "Evening");
    EXPECT_EQ(probe.indexEntryNames().joinIntoString("|"), "Evening|Taken");
    // The view opens at once; the tracks follow from a worker.
    probe.showIndexView(3);
    EXPECT_EQ(probe.info(), "Reading the playlist...");
    EXPECT_TRUE(probe.tracks().isEmpty());
    EXPECT_FALSE(probe.playButton().isEnabled());
    ASSERT_TRUE(probe.waitForPlaylists());
    EXPECT_EQ(probe.info(), "1 track  -  choose a track or play the whole collection");

    // A name taken in the same folder and an empty name move nothing.
    ASSERT_TRUE(playlistsFolder().getChildFile("Busy.m3u8").replaceWithText("#EXTM3U\r\n"));
    const auto taken = playlistsFolder().getChildFile("Taken.m3u8");
    for (const char* name : {"Busy", " /?"})
    {
        probe.showIndexView(3);
        probe.rootList().selectRow(probe.indexEntryNames().indexOf("Taken"));
        probe.renameSelectedPlaylist();
        answerDialog(1, name);
        EXPECT_TRUE(taken.existsAsFile()) << name;
        EXPECT_EQ(taken.getParentDirectory().findChildFiles(juce::File::findFiles, false, "Taken*")[0].getFileName(),
                  "Taken.m3u8");
    }
    EXPECT_EQ(warnings.joinIntoString("|"), "Playlist already exists|Choose a different playlist name.");
    // A change of letter case alone is a new name, as the folder keeps it; and back.
    for (const auto& [from, to] : {std::pair{"Taken", "TAKEN"}, {"TAKEN", "Taken"}})
    {
        probe.showIndexView(3);
        probe.rootList().selectRow(probe.indexEntryNames().indexOf(from));
        probe.renameSelectedPlaylist();
        answerDialog(1, to);
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumTitleText() == to; })) << to;
        EXPECT_TRUE(playlistsFolder().getChildFile(juce::String(to) + ".m3u8").existsAsFile()) << to;
        EXPECT_FALSE(playlistsFolder().getChildFile(juce::String(from) + ".m3u8").exists()) << to;
    }
    EXPECT_EQ(warnings.size(), 2);

    probe.rootList().selectRow(probe.indexEntryNames().indexOf("Evening"));
    const auto doomed = probe.playlistFiles()[probe.rootList().getSelectedRow()];
    probe.deleteSelectedPlaylist();
    EXPECT_EQ(answerDialog(0), "Delete Playlist. Delete 'Evening'?\n\nOnly the playlist is removed. Your audio files "
                               "are never deleted.");
    EXPECT_TRUE(doomed.existsAsFile());
    probe.deleteSelectedPlaylist();
    answerDialog(1);
    EXPECT_FALSE(doomed.exists());
    EXPECT_EQ(probe.indexEntryNames().joinIntoString("|"), "Busy|Taken");
}

TEST_F(IndexFixture, RemovingATrackKeepsEveryOtherLineOfThePlaylist)
{
    const auto one = track("Album/01.wav"), two = track("Album/02.wav");
    const auto list = playlistsFolder().getChildFile("Mix.m3u8");
    const auto relative = one.getRelativePathFrom(playlistsFolder()).toStdString();
    const std::string text = "#EXTM3U\r\n#EXTINF:3,Gone\r\n/offline/gone.flac\r\n" + relative + "\r\n"
                             + two.getFullPathName().toStdString() + "\r\n";
    ASSERT_TRUE(list.replaceWithData(text.data(), text.size()));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    probe.playlistsChip().triggerClick();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.view() == 3; }));
    ASSERT_TRUE(probe.waitForPlaylists());
    ASSERT_EQ(probe.tracks().size(), 2);
    EXPECT_EQ(probe.info(), "2 tracks  -  choose a track or play the whole collection");

    probe.removeTrackFromPlaylist(1);
    EXPECT_EQ(bytesOf(list), "#EXTM3U\r\n#EXTINF:3,Gone\r\n/offline/gone.flac\r\n" + relative + "\r\n");
    ASSERT_EQ(probe.tracks().size(), 1);
    EXPECT_EQ(probe.trackList().getSelectedRow(), 0);
    EXPECT_EQ(probe.info(), "1 track  -  choose a track or play the whole collection");
    EXPECT_EQ(probe.indexEntryItems()[0].size(), 1);

    // A rewrite that cannot happen leaves the row listed.
    ASSERT_TRUE(list.deleteFile());
    probe.removeTrackFromPlaylist(0);
    EXPECT_EQ(probe.tracks().size(), 1);
    EXPECT_TRUE(probe.playButton().isEnabled());
}

TEST_F(IndexFixture, NoPlaylistAndNoSourceSayHowToStart)
{
    auto browser = makeBrowser(LibraryLaunchMode::Playlists);
    AlbumBrowserProbe probe(*browser);
    EXPECT_EQ(probe.view(), 3);
    EXPECT_EQ(probe.albumTitleText(), "No playlists yet");
    EXPECT_EQ(probe.info(), "Start with a name. Add music from any album whenever you want.");
    EXPECT_EQ(probe.subtitle().getText(), "Your collections. Create one and add the tracks you want to keep together.");
    EXPECT_EQ(probe.rootList().getSelectedRow(), -1);
    EXPECT_EQ(probe.placeholder(), "Search playlists...");

    probe.showIndexView(1);
    EXPECT_EQ(probe.title().getText(), "LUMENTIDE ARTISTS");
    EXPECT_EQ(probe.albumTitleText(), "No artists indexed");
    EXPECT_EQ(probe.info(), "0 indexed albums");
    EXPECT_EQ(probe.subtitle().getText(), "ARTIST INDEX  |  0 artists  |  select an entry on the left");
    probe.showIndexView(2);
    EXPECT_EQ(probe.albumTitleText(), "No genres indexed");
    EXPECT_EQ(probe.placeholder(), "Search genres or albums...");
}

TEST_F(IndexFixture, ArtistsGroupTheCachedAlbumsOnce)
{
    const auto a = music.file("A").getFullPathName(), b = music.file("B").getFullPathName();
    track("A/1999 - Some Artist - Some Album/01.wav");
    track("A/Jazz Legends/Some Album/01.wav");
    track("B/Music/Some Album/01.wav");
    ASSERT_TRUE(test::writeTaggedFlac(music.file("B/X/01.flac"), {"ARTIST=the band", "GENRE=Rock"}));
    ASSERT_TRUE(test::writeTaggedFlac(music.file("B/Y/01.flac"), {"ARTIST=The Band", "GENRE=rock"}));
    writeSources({a, b});
    const auto some = a + "/1999 - Some Artist - Some Album";
    writeAlbumCache(a, {some, a + "/Jazz Legends/Some Album", "", "relative/line"});
    writeAlbumCache(b, {b + "/Music/Some Album", b + "/X", b + "/Y", some.toUpperCase()});
    index.getChildFile("album_favorites.txt").replaceWithText(some + "\r\n" + b + "/Music/Missing");

    auto browser = makeBrowser(LibraryLaunchMode::Artists);
    AlbumBrowserProbe probe(*browser);
    EXPECT_EQ(probe.view(), 1);
    ASSERT_TRUE(probe.waitForIndexNames());
    EXPECT_EQ(probe.collectIndexedAlbums().size(), 6)
        << "the upper-cased path lies outside B, the favourite counts once";
    EXPECT_EQ(probe.indexEntryNames().joinIntoString("|"), "Jazz Legends|Some Artist|the band|Unknown Artist");
    EXPECT_EQ(probe.subtitle().getText(), "ARTIST INDEX  |  4 artists  |  select an entry on the left");
    EXPECT_EQ(probe.indexEntryItems()[2].joinIntoString("|"), b + "/X|" + b + "/Y");
    // The first entry opens: its albums fill the grid.
    EXPECT_EQ(probe.rootList().getSelectedRow(), 0);
    EXPECT_EQ(probe.albumFolders().joinIntoString("|"), a + "/Jazz Legends/Some Album");
    EXPECT_EQ(probe.info(), "1 albums by this artist");
    EXPECT_EQ(probe.albumTitleText(), "Jazz Legends");
    EXPECT_EQ(probe.selectedRoot(), "");

    probe.showIndexView(2);
    EXPECT_EQ(probe.title().getText(), "LUMENTIDE GENRES");
    ASSERT_TRUE(probe.waitForIndexNames());
    EXPECT_EQ(probe.indexEntryNames().joinIntoString("|"), "Rock|Unknown Genre");
    EXPECT_EQ(probe.info(), "2 albums in this genre");
}

// Folders whose names differ only in case are two albums, both indexed (the artist entry groups its
// names ignoring case, as first met); a favourite listed exactly as one of them counts once.
TEST_F(IndexFixture, AlbumsInFoldersDifferingOnlyInCaseAreBothIndexed)
{
    const auto root = music.file("Library").getFullPathName();
    track("Library/Rock/Same/01.wav");
    track("Library/rock/Same/01.wav");
    const auto upper = root + "/Rock/Same", lower = root + "/rock/Same";
    writeSources({root});
    writeAlbumCache(root, {upper, lower});
    index.getChildFile("album_favorites.txt").replaceWithText(lower);

    auto browser = makeBrowser(LibraryLaunchMode::Artists);
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(probe.waitForIndexNames());
    EXPECT_EQ(probe.collectIndexedAlbums(), (juce::Array<juce::File>{juce::File(upper), juce::File(lower)}));
    EXPECT_EQ(probe.indexEntryNames(), juce::StringArray("Rock"));
    ASSERT_EQ(probe.indexEntryItems().size(), 1u);
    EXPECT_EQ(probe.indexEntryItems()[0], juce::StringArray(upper, lower));
    EXPECT_EQ(probe.albumFolders(), juce::StringArray(upper, lower));
    EXPECT_EQ(probe.info(), "2 albums by this artist");
}

// However the names come in (in one batch, in many, the share's before, between or after the local
// ones, one by one backwards), the index ends as one pass over the albums in their gathered order
// makes it: each group named as first met, its albums in that order, and the first entry selected.
TEST_F(IndexFixture, TheIndexEndsTheSameHoweverItsNamesArrive)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    const struct
    {
        const char* how;
        std::vector<std::vector<int>> batches;
    } arrivals[] = {{"one batch", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
                    {"local batches, then the share", {{0, 1}, {2, 5}, {6, 8, 9}, {3, 4, 7}}},
                    {"the share first", {{3, 4, 7}, {0, 1, 2, 5, 6, 8, 9}}},
                    {"the share between", {{0, 1, 2}, {3, 4, 7}, {5, 6, 8, 9}}},
                    {"one by one, backwards", {{9}, {8}, {7}, {6}, {5}, {4}, {3}, {2}, {1}, {0}}}};
    for (const auto& arrival : arrivals)
    {
        const auto paths = gatherNamedAlbums(probe);
        postNames(probe, paths, arrival.batches);
        EXPECT_EQ(shownIndex(probe), "ARTIST INDEX  |  4 artists  |  select an entry on the left\n"
                                     "alpha: Share/Two, Alpha/One, Alpha/Two\n"
                                     "the Band: Mix/One, Share/One, Mix/Two\n"
                                     "Unknown Artist: Share/Three\n"
                                     "Zulu: Zulu/One, Zulu/Two, Zulu/Three\n"
                                     "row 0: alpha | 3 albums by this artist | Share/Two, Alpha/One, Alpha/Two")
            << arrival.how;
    }
}

// A row the user selects while the names come in stays selected as the index fills in, even when
// other entries come before it, its first spelling changes, or it was the row already selected.
TEST_F(IndexFixture, AnEntryTheUserSelectsWhileNamesArriveStaysSelected)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    const auto click = [&](int row)
    {
        const juce::Point<float> at(10.0f, 10.0f);
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, &probe.rootList(), &probe.rootList(), juce::Time(), at, juce::Time(), 1,
                                     false);
        probe.rootList().getModel()->listBoxItemClicked(row, event);
    };
    const struct
    {
        std::vector<int> first;
        std::vector<std::vector<int>> rest;
        juce::String chosen;
        bool clickSelected; // a click on the row already selected, else a selection
        juce::String shown;
    } cases[] = {
        {{0, 1, 2},
         {{3, 4, 7}, {5, 6, 8, 9}},
         "Zulu",
         false,
         "row 3: Zulu | 3 albums by this artist | Zulu/One, Zulu/Two, Zulu/Three"},
        {{0, 1, 2},
         {{3, 4, 7}, {5, 6, 8, 9}},
         "the Band",
         true,
         "row 1: the Band | 3 albums by this artist | Mix/One, Share/One, Mix/Two"},
        {{3, 4, 7},
         {{0, 1, 2}, {5, 6, 8, 9}},
         "The Band",
         false,
         "row 1: the Band | 3 albums by this artist | Mix/One, Share/One, Mix/Two"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.chosen);
        const auto paths = gatherNamedAlbums(probe);
        postNames(probe, paths, {c.first});
        const int row = probe.indexEntryNames().indexOf(c.chosen);
        ASSERT_GE(row, 0);
        ASSERT_EQ(probe.rootList().getSelectedRow() == row, c.clickSelected);
        if (c.clickSelected)
            click(row);
        else
            probe.rootList().selectRow(row);
        postNames(probe, paths, c.rest);
        EXPECT_TRUE(shownIndex(probe).endsWith("\n" + c.shown)) << shownIndex(probe);
    }
}

// A large playlist is changed on the playlists' own thread: two tracks added quickly land in the order
// chosen, a removal and a rename asked meanwhile wait their turn behind them, and the view ends as the
// file does. An addition refused is told once, also when the window that asked is gone by then.
TEST_F(IndexFixture, ChangesToALargePlaylistLandInTheOrderAsked)
{
    const auto one = track("Album/01.wav"), two = track("Album/02.wav"), three = track("Album/03.wav");
    const auto list = playlistsFolder().getChildFile("Big.m3u8");
    const std::string text = "#EXTM3U\r\n#" + std::string(static_cast<size_t>(PlaylistChanges::atOnceBytes), ' ')
                             + "\r\n" + one.getFullPathName().toStdString() + "\r\n";
    ASSERT_TRUE(list.replaceWithData(text.data(), text.size()));
    const auto queue = PlaylistChanges::shared(); // outlives the window, as the main window's views do
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    auto& warnings = probe.captureWarnings();
    probe.playlistsChip().triggerClick();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.view() == 3; }));
    ASSERT_TRUE(probe.waitForPlaylists());
    ASSERT_EQ(probe.tracks(), juce::Array<juce::File>{one});

    juce::WaitableEvent open{true};
    PlaylistChanges::gateForTesting = [&open] { open.wait(60000); };
    probe.trackMenuChosen(100, two, 0, {list});
    probe.trackMenuChosen(100, three, 0, {list});
    probe.removeTrackFromPlaylist(0);
    probe.renameSelectedPlaylist();
    answerDialog(1, "Renamed");
    PlaylistChanges::gateForTesting = nullptr;
    EXPECT_EQ(bytesOf(list), text) << "held";
    EXPECT_TRUE(queue->underWay());

    open.signal();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !queue->underWay(); }, 30000));
    const auto renamed = playlistsFolder().getChildFile("Renamed.m3u8");
    EXPECT_FALSE(list.exists());
    EXPECT_EQ(readPlaylist(renamed), (juce::Array<juce::File>{two, three}));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.tracks().size() == 2; }));
    EXPECT_EQ(probe.tracks(), (juce::Array<juce::File>{two, three}));
    EXPECT_EQ(probe.playlistFiles()[probe.rootList().getSelectedRow()], renamed);
    EXPECT_TRUE(warnings.isEmpty());

    open.reset();
    PlaylistChanges::gateForTesting = [&open] { open.wait(60000); };
    probe.trackMenuChosen(100, track("New\nLine Album/02.wav"), 0, {renamed});
    PlaylistChanges::gateForTesting = nullptr;
    browser.reset();
    open.signal();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !queue->underWay(); }, 30000));
    test::runMessageLoop(30);
    EXPECT_EQ(warnings.joinIntoString("|"), "Playlist error|Lumentide could not update the selected playlist.\n\n"
                                                + renamed.getFullPathName()
                                                + "\nThe track's path holds a line break, which a playlist line "
                                                  "cannot carry.");
    EXPECT_EQ(readPlaylist(renamed), (juce::Array<juce::File>{two, three}));
}
