#include "library/browser/AlbumBrowser.h"
#include "library/scan/AlbumCache.h"
#include "library/browser/LibraryWorkers.h"
#include "platform/files/DriveFolders.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PathKey.h"
#include "playback/model/LibraryPages.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/BrowserFixture.h"
#include "tests/library/support/LibraryTree.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
const juce::String dot = juce::String::charToString(0x00b7);

struct ScanFixture : test::BrowserFixture
{
    // Runs the message loop until the browser's scan result has been taken over.
    static bool waitForScan(AlbumBrowserProbe& probe)
    {
        return test::runMessageLoopUntil([&] { return probe.info().contains("albums indexed"); });
    }

    void writeSources(const juce::StringArray& lines)
    {
        ASSERT_TRUE(index.getChildFile("sources.txt").replaceWithText(lines.joinIntoString("\r\n")));
    }
    juce::File cacheOf(const juce::String& keySource) const
    {
        return index.getChildFile(platform::pathKey(keySource) + ".txt");
    }

    // A click is delivered through the message loop.
    static void click(juce::Button& button)
    {
        button.triggerClick();
        test::runMessageLoop(5);
    }

    // 1200 albums with long names below the root, so that their cache is read on a worker.
    static void makeLargeRoot(const juce::File& root)
    {
        const auto longName = juce::String::repeatedString("long name ", 20);
        for (int i = 0; i < 1200; ++i)
            ASSERT_TRUE(root.getChildFile("Artist " + juce::String(i % 30))
                            .getChildFile("Album " + juce::String(i).paddedLeft('0', 4) + " " + longName)
                            .getChildFile("01.flac")
                            .create());
    }

    // A browser as its owner builds it, before any message of its own (its first cache read) has run.
    std::unique_ptr<AlbumBrowser> makeBrowserNow()
    {
        auto browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
        browser->setBounds(0, 0, 1656, 892);
        return browser;
    }

    // A left click of `clicks` on the grid's tile of an album.
    static void clickTile(AlbumBrowserProbe& probe, int album, int clicks)
    {
        auto& grid = probe.albumGrid();
        const int position = probe.visibleAlbums().indexOf(album);
        ASSERT_GE(position, 0);
        const int columns = std::max(1, grid.getWidth() / 194);
        const juce::Point<float> at(static_cast<float>(position % columns * 194 + 90),
                                    static_cast<float>(position / columns * 244 + 90));
        grid.mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                      0.0f, &grid, &grid, juce::Time(), at, juce::Time(), clicks, false));
    }
};
} // namespace

TEST_F(ScanFixture, FirstSourceIsScannedCachedAndThenLoadedInstantly)
{
    const auto root = test::makeLibraryTree(music.folder());
    const auto path = root.getFullPathName();
    writeSources({music.file("missing").getFullPathName(), path});
    const auto expected = test::libraryTreeAlbums(root);

    {
        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        EXPECT_EQ(probe.rootList().getSelectedRow(), 1); // the first source that exists
        ASSERT_TRUE(waitForScan(probe));
        EXPECT_EQ(probe.albumFolders(), expected);
        EXPECT_EQ(probe.visibleAlbums().size(), expected.size());
        EXPECT_EQ(probe.subtitle().getText(), path);
        EXPECT_EQ(probe.info(), "8 albums indexed");
        EXPECT_EQ(probe.albumTitleText(), "Select an album");
        // Led by the count, ended by "END", no final line end.
        EXPECT_EQ(cacheOf(path).loadFileAsString(), "ALBUMS\t8\r\n" + expected.joinIntoString("\r\n") + "\r\nEND");
    }

    auto again = makeBrowser();
    AlbumBrowserProbe probe(*again);
    EXPECT_FALSE(probe.scanMade());
    EXPECT_EQ(probe.albumFolders(), expected);
    EXPECT_EQ(probe.info(), "8 albums loaded instantly");
    EXPECT_EQ(probe.subtitle().getText(), path + "  |  cached library");
    EXPECT_EQ(probe.selectedRoot(), path);
}

TEST_F(ScanFixture, EmptyCacheScansAgainAndAnEmptyResultIsWritten)
{
    ASSERT_TRUE(music.file("Empty").createDirectory());
    const auto path = music.file("Empty").getFullPathName();
    ASSERT_TRUE(cacheOf(path).create());
    writeSources({path});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    EXPECT_TRUE(probe.scanMade());
    ASSERT_TRUE(waitForScan(probe));
    EXPECT_EQ(probe.info(), "0 albums indexed");
    EXPECT_EQ(probe.albumTitleText(), "No albums found");
    EXPECT_TRUE(cacheOf(path).existsAsFile());
    EXPECT_EQ(cacheOf(path).getSize(), 0);
}

TEST_F(ScanFixture, AnAlbumNamedWithALineBreakIsThereAfterARestart)
{
    const auto root = music.file("Root");
    for (const char* file : {"Line\nBreak/01.flac", "Plain/01.flac"})
    {
        ASSERT_TRUE(root.getChildFile(file).getParentDirectory().createDirectory());
        ASSERT_TRUE(root.getChildFile(file).create());
    }
    const juce::StringArray expected{root.getChildFile("Line\nBreak").getFullPathName(),
                                     root.getChildFile("Plain").getFullPathName()};
    writeSources({root.getFullPathName()});
    {
        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        ASSERT_TRUE(waitForScan(probe));
        EXPECT_EQ(probe.albumFolders(), expected);
    }
    auto again = makeBrowser();
    AlbumBrowserProbe probe(*again);
    EXPECT_FALSE(probe.scanMade());
    EXPECT_EQ(probe.albumFolders(), expected);
    EXPECT_EQ(probe.info(), "2 albums loaded instantly");
}

TEST_F(ScanFixture, ACacheCutShortOrHoldingForeignLinesIsScannedAgainAndKeptAside)
{
    const auto root = test::makeLibraryTree(music.folder());
    const auto path = root.getFullPathName();
    const auto expected = test::libraryTreeAlbums(root);
    const auto whole = albumCacheText(path, expected, false);
    const std::pair<const char*, juce::String> damaged[] = {
        {"cut in half", whole.substring(0, whole.length() / 2)},
        {"cut at a line's end", "ALBUMS\t8\r\n" + expected[0] + "\r\n" + expected[1]},
        {"a foreign line", expected[0] + "\r\n" + expected[1] + "\r\n\x01\x02 not a line"},
    };
    writeSources({path});
    for (const auto& [name, text] : damaged)
    {
        for (const auto& kept : index.findChildFiles(juce::File::findFiles, false, "*.unreadable-*"))
            kept.deleteFile();
        ASSERT_TRUE(cacheOf(path).replaceWithText(text)) << name;
        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        EXPECT_TRUE(probe.scanMade()) << name;
        ASSERT_TRUE(waitForScan(probe)) << name;
        EXPECT_EQ(probe.albumFolders(), expected) << name;
        EXPECT_EQ(cacheOf(path).loadFileAsString(), whole) << name;
        const auto kept =
            index.findChildFiles(juce::File::findFiles, false, cacheOf(path).getFileName() + ".unreadable-*");
        ASSERT_EQ(kept.size(), 1) << name;
        EXPECT_EQ(kept[0].loadFileAsString(), text) << name;
    }
}

// The scan's list is cached only within the cache's bound (made small here), so every opening either
// reads back what the player wrote or scans again: every album shows each time. A list past the bound
// leaves no older cache behind to be shown in its place, and a damaged one is kept aside once only.
TEST_F(ScanFixture, EveryOpeningShowsEveryAlbumWhetherTheListFitsTheCacheOrNot)
{
    static_assert(maxLibraryPageCacheBytes == maxAlbumCacheBytes, "peers read the caches within the same bound");
    const auto root = test::makeLibraryTree(music.folder());
    const auto path = root.getFullPathName();
    const auto expected = test::libraryTreeAlbums(root);
    const auto listBytes = static_cast<juce::int64>(albumCacheText(path, expected, false).getNumBytesAsUTF8());
    const auto shorter = albumCacheText(path, {expected[0]}, false);
    const auto damaged = "ALBUMS\t2\r\n" + expected[0] + "\r\n\x01 not a line\r\nEND";
    writeSources({path});
    const struct
    {
        const char* what;
        juce::int64 bound;
        juce::String older;
    } cases[] = {{"a list at the bound over a shorter one", listBytes, shorter},
                 {"a list one byte past it over a shorter one", listBytes - 1, shorter},
                 {"a list at the bound over a damaged one", listBytes, damaged},
                 {"a list one byte past it over a damaged one", listBytes - 1, damaged}};
    for (const auto& c : cases)
    {
        for (const auto& kept : index.findChildFiles(juce::File::findFiles, false, "*.unreadable-*"))
            kept.deleteFile();
        ASSERT_TRUE(cacheOf(path).replaceWithText(c.older)) << c.what;
        const bool fits = c.bound == listBytes, whole = c.older == shorter;
        for (int opening = 1; opening <= 3; ++opening)
        {
            const auto what = juce::String(c.what) + ", opening " + juce::String(opening);
            const AlbumBrowserProbe::ScopedAlbumCacheBound smallCache(c.bound);
            auto browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
            AlbumBrowserProbe probe(*browser);
            browser->setBounds(0, 0, 1656, 892);
            test::runMessageLoop(30);
            // The shorter list shows until REFRESH scans the root.
            if (opening == 1 && whole)
            {
                EXPECT_EQ(probe.info(), "1 albums loaded instantly") << what;
                probe.scanRoot(path, true);
            }
            const bool fromCache = opening > 1 && fits;
            EXPECT_EQ(probe.scanMade(), !fromCache) << what;
            if (!fromCache)
            {
                ASSERT_TRUE(waitForScan(probe)) << what;
            }
            EXPECT_EQ(probe.albumFolders(), expected) << what;
            EXPECT_EQ(probe.info(), fromCache ? "8 albums loaded instantly" : "8 albums indexed") << what;
            EXPECT_EQ(cacheOf(path).existsAsFile(), fits) << what;
            // The artist and genre index reads the cache within the same bound.
            EXPECT_EQ(probe.collectIndexedAlbums().size(), fits ? 8 : 0) << what;
            const auto kept = index.findChildFiles(juce::File::findFiles, false, "*.unreadable-*");
            ASSERT_EQ(kept.size(), whole ? 0 : 1) << what;
            if (!whole)
            {
                EXPECT_EQ(kept[0].loadFileAsString(), damaged) << what;
            }
        }
    }
}

// An album lists what can be played: its listing, its technical index and playing its folder take
// regular files only (links followed), as the scan does. A named pipe, a socket or a link to a device
// named like a track is no track.
TEST_F(ScanFixture, AnAlbumListsOnlyWhatCanBePlayed)
{
    const auto root = music.file("Root");
    const auto album = root.getChildFile("Album");
    ASSERT_TRUE(test::writeTone(album.getChildFile("01 Real.wav"), 1));
    ASSERT_TRUE(test::makeNamedPipe(album.getChildFile("trap.flac")));
    ASSERT_TRUE(test::makeSocketNode(album.getChildFile("socket.flac")));
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(album.getChildFile("zero.wav"), true));
    const juce::StringArray playable{album.getChildFile("01 Real.wav").getFullPathName()};
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    ASSERT_EQ(probe.albumFolders(), juce::StringArray(album.getFullPathName()));
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.technicalRunning(); }));

    probe.openAlbumAt(0);
    juce::StringArray listed;
    for (const auto& track : probe.tracks())
        listed.add(track.getFullPathName());
    EXPECT_EQ(listed, playable);
    EXPECT_EQ(probe.openAlbumRecords().size(), 1);
    juce::Array<TechnicalTrackInfo> records;
    ASSERT_TRUE(probe.readTechnical(album.getFullPathName(), records));
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].valid);
    EXPECT_EQ(TransportModel::folderQueue(album.getFullPathName()), playable);
    EXPECT_FALSE(model->playFolder(album.getFullPathName(), 5)); // out of range: the queue built, nothing played
    EXPECT_EQ(model->queue, playable);
}

// A cache too large to read on the message thread is read on a worker: the same albums show, with no
// scan. One cut short is scanned again and kept aside, as a small one is.
TEST_F(ScanFixture, ALargeCacheIsReadOnAWorkerWithTheSameResult)
{
    const auto root = music.file("Big");
    const auto path = root.getFullPathName();
    makeLargeRoot(root);
    writeSources({path});
    juce::StringArray scanned;
    {
        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        ASSERT_TRUE(waitForScan(probe));
        scanned = probe.albumFolders();
        ASSERT_EQ(scanned.size(), 1200);
    }
    const auto cache = cacheOf(path);
    ASSERT_GT(cache.getSize(), 256 * 1024);
    const auto whole = cache.loadFileAsString();
    {
        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        ASSERT_TRUE(test::runMessageLoopUntil(
            [&] { return probe.info() == "1200 albums loaded instantly" && !probe.filtering(); }));
        EXPECT_EQ(probe.albumFolders(), scanned);
        EXPECT_EQ(probe.visibleAlbums().size(), 1200);
        EXPECT_EQ(probe.subtitle().getText(), path + "  |  cached library");
        EXPECT_FALSE(probe.scanMade());
        // Filters that list every album's files take more than one step of the message thread: the
        // pass goes on from step to step and ends with what one pass over all of them gives.
        const std::pair<int, int> filters[] = {{3, 0}, {2, 1200}, {1, 1200}}; // DSD, Lossless, All
        for (const auto& [id, visible] : filters)
        {
            probe.collectionBox().setSelectedId(id, juce::sendNotificationSync);
            ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.filtering(); })) << id;
            EXPECT_EQ(probe.visibleAlbums().size(), visible) << id;
        }
    }
    ASSERT_TRUE(cache.replaceWithText(whole.substring(0, whole.length() / 2)));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    EXPECT_EQ(probe.albumFolders(), scanned);
    EXPECT_EQ(cache.loadFileAsString(), whole);
    EXPECT_EQ(index.findChildFiles(juce::File::findFiles, false, cache.getFileName() + ".unreadable-*").size(), 1);
}

// A large cache read on a worker shows only while nothing else was shown or scanned since it began:
// it is dropped when another source's list shows first (roots whose names differ only in case are
// two sources), when a scan of another source starts, and when REFRESH scans its own source, whose
// old list then never comes back during the scan.
TEST_F(ScanFixture, ALateCacheReadIsDroppedOnceAnotherListShowsOrAScanStarts)
{
    const auto big = music.file("m/Rock"), small = music.file("m/rock");
    makeLargeRoot(big);
    for (const char* album : {"A", "B", "C"})
        ASSERT_TRUE(small.getChildFile(album).getChildFile("01.flac").create());
    writeSources({big.getFullPathName(), small.getFullPathName()});
    {
        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        ASSERT_TRUE(waitForScan(probe)); // Rock's cache written
    }
    ASSERT_GT(cacheOf(big.getFullPathName()).getSize(), 256 * 1024);
    const auto smallCache =
        albumCacheText(small.getFullPathName(),
                       {small.getChildFile("A").getFullPathName(), small.getChildFile("B").getFullPathName(),
                        small.getChildFile("C").getFullPathName()},
                       false);

    enum class Then
    {
        rockFromItsCache,
        rockScanned,
        rockRefreshed
    };
    for (const auto then : {Then::rockFromItsCache, Then::rockScanned, Then::rockRefreshed})
    {
        const auto what = "case " + std::to_string(static_cast<int>(then));
        if (then == Then::rockFromItsCache)
            ASSERT_TRUE(cacheOf(small.getFullPathName()).replaceWithText(smallCache));
        else
            cacheOf(small.getFullPathName()).deleteFile();
        auto browser = makeBrowserNow();
        AlbumBrowserProbe probe(*browser);
        ASSERT_TRUE(probe.cacheReading()) << what;
        ASSERT_EQ(probe.selectedRoot(), big.getFullPathName()) << what;
        probe.holdScans();
        if (then == Then::rockRefreshed)
            probe.reconnectSelectedSource();
        else
            probe.rootList().selectRow(1);
        const auto shown = then == Then::rockRefreshed ? big : small;
        ASSERT_EQ(probe.selectedRoot(), shown.getFullPathName()) << what;
        ASSERT_TRUE(probe.waitForCacheRead()) << what;

        if (then == Then::rockFromItsCache)
        {
            EXPECT_EQ(probe.albumFolders().size(), 3) << what;
            EXPECT_EQ(probe.info(), "3 albums loaded instantly") << what;
            EXPECT_EQ(probe.subtitle().getText(), small.getFullPathName() + "  |  cached library") << what;
            continue;
        }
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.scanHeld(); }, 20000)) << what;
        EXPECT_TRUE(probe.albumFolders().isEmpty()) << what;
        EXPECT_EQ(probe.albumTitleText(), "Reading albums...") << what;
        EXPECT_EQ(probe.subtitle().getText(), "Scanning in background: " + shown.getFullPathName()) << what;
        probe.releaseScans();
        ASSERT_TRUE(waitForScan(probe)) << what;
        EXPECT_EQ(probe.albumFolders().size(), then == Then::rockScanned ? 3 : 1200) << what;
        EXPECT_EQ(probe.selectedRoot(), shown.getFullPathName()) << what;
    }
}

TEST_F(ScanFixture, NetworkCachesAreNamedByTheShareAndWrittenRelative)
{
    const auto mount = music.file("mnt/nas").getFullPathName();
    ASSERT_TRUE(music.file("mnt/nas/Artist/Album").createDirectory());
    ASSERT_TRUE(index.getChildFile("network-sources.txt").replaceWithText("\\\\nas\\music\t" + mount));
    // A cache from before caches were named by the share.
    ASSERT_TRUE(cacheOf(mount).replaceWithText("REL\tJazz\r\nREL\t."));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    EXPECT_EQ(probe.rootList().getSelectedRow(), -1); // shares are never opened at start

    EXPECT_EQ(probe.cacheFile(mount), cacheOf("\\\\nas\\music"));
    EXPECT_EQ(cacheOf("\\\\nas\\music").loadFileAsString(), "REL\tJazz\r\nREL\t."); // copied once
    EXPECT_TRUE(cacheOf(mount).existsAsFile());                                     // and left in place

    ASSERT_TRUE(probe.loadCache(mount));
    EXPECT_EQ(probe.albumFolders(), (juce::StringArray{mount + "/Jazz", mount}));
    EXPECT_EQ(probe.subtitle().getText(), "music  |  SAVED  |  cached library ready");
    EXPECT_EQ(probe.info(), "2 albums loaded instantly from local cache");

    probe.saveCache(mount, {mount, mount + "/Artist/Album"});
    EXPECT_EQ(cacheOf("\\\\nas\\music").loadFileAsString(), "ALBUMS\t2\r\nREL\t.\r\nREL\tArtist/Album\r\nEND");
    EXPECT_EQ(cacheOf(mount).loadFileAsString(), "REL\tJazz\r\nREL\t.");
}

TEST_F(ScanFixture, StaleResultsAndMissingRootsChangeNothing)
{
    const auto root = test::makeLibraryTree(music.folder());
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    const auto shown = probe.albumFolders();

    // Another root's scan, also one whose name differs only in case (another folder here).
    for (const auto& other : {music.file("Other").getFullPathName(), root.getFullPathName().toUpperCase()})
    {
        probe.scanFinished(other, {"/elsewhere/Album"});
        EXPECT_EQ(probe.albumFolders(), shown) << other;
        EXPECT_FALSE(cacheOf(other).exists()) << other;
    }

    const auto gone = music.file("Gone").getFullPathName();
    probe.scanRoot(gone, true);
    EXPECT_EQ(probe.selectedRoot(), root.getFullPathName());
    EXPECT_EQ(probe.albumFolders(), shown);
    EXPECT_EQ(probe.info(), "8 albums indexed");

    EXPECT_EQ(probe.rowName(gone), "Gone");
    EXPECT_EQ(probe.rowDetail(gone), "OFFLINE  " + dot + "  local drive unavailable");
    EXPECT_EQ(probe.rowDetailColour(gone), juce::Colour(0xffee9e14).withAlpha(static_cast<juce::uint8>(0xb8)));
    EXPECT_EQ(probe.rowDetail(root.getFullPathName()), "LOCAL  " + dot + "  " + root.getFullPathName());
    EXPECT_EQ(probe.rowDetailColour(root.getFullPathName()), juce::Colour(0xff848e96));
}

// A scan told to stop while it writes its list hands nothing over: the list of the refresh made since
// stays, though the stopped scan ends later with what the tree held before.
TEST_F(ScanFixture, AScanStoppedWhileItWritesItsListHandsNothingOver)
{
    const auto root = test::makeLibraryTree(music.folder());
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    const auto added = root.getChildFile("New Album");
    ASSERT_TRUE(added.getChildFile("01.flac").create());
    probe.holdNextScanAfterItsCache();
    probe.scanRoot(root.getFullPathName(), true); // REFRESH: finds the new album, held once its list is written
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.scansHeld() == 1; }));

    ASSERT_TRUE(added.deleteRecursively());
    probe.scanRoot(root.getFullPathName(), true); // REFRESH again: the held scan is told to stop
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.scanning() && probe.info() == "8 albums indexed"; }));
    probe.releaseScans();
    ASSERT_TRUE(test::runMessageLoopUntil([] { return lateLibraryWorkerCount() == 0; }));
    ASSERT_TRUE(test::handlePostedMessages());
    EXPECT_EQ(probe.albumFolders().size(), 8);
    EXPECT_FALSE(probe.albumFolders().contains(added.getFullPathName()));
}

TEST_F(ScanFixture, ChosenFolderBecomesASourceAndIsScanned)
{
    const auto root = test::makeLibraryTree(music.folder());
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);

    for (const auto& refused : {juce::File(), music.file("nothing here")})
    {
        probe.chooseWith(refused); // cancelled, or not a folder
        probe.addSourceButton().triggerClick();
        test::runMessageLoop(20);
        EXPECT_TRUE(probe.roots().isEmpty());
    }

    probe.chooseWith(root);
    const auto scansBefore = probe.scansStarted();
    probe.addSourceButton().triggerClick();
    test::runMessageLoopUntil([&] { return !probe.roots().isEmpty(); });
    EXPECT_EQ(probe.roots(), juce::StringArray(root.getFullPathName()));
    EXPECT_EQ(index.getChildFile("sources.txt").loadFileAsString(), root.getFullPathName());
    EXPECT_EQ(probe.rootList().getSelectedRow(), 0);
    ASSERT_TRUE(waitForScan(probe));
    // Scanned once: a second scan started as the first ended showed its list as a cache instead.
    EXPECT_EQ(probe.scansStarted(), scansBefore + 1);
    EXPECT_EQ(probe.albumFolders(), test::libraryTreeAlbums(root));

    // Adding it again changes no list; a share text is taken without a look at the network.
    probe.addLocalSource(root.getFullPathName());
    probe.addLocalSource("\\\\nas\\unreachable");
    EXPECT_EQ(index.getChildFile("sources.txt").loadFileAsString(),
              root.getFullPathName() + "\r\n\\\\nas\\unreachable");
    probe.addLocalSource(music.file("not there").getFullPathName());
    EXPECT_EQ(probe.roots().size(), 2);
}

TEST_F(ScanFixture, DriveViewsOpenTheHomeFolder)
{
    test::makeAlbumFolders(home.home().getChildFile("Music"), 3, 2);
    auto browser = makeBrowser(LibraryLaunchMode::DriveC);
    AlbumBrowserProbe probe(*browser);
    EXPECT_EQ(probe.selectedRoot(), home.home().getFullPathName());
    ASSERT_TRUE(waitForScan(probe));
    EXPECT_EQ(probe.albumFolders().size(), 3);

    const juce::String mountInfo = "22 1 0:21 / /proc rw - proc proc rw\n"
                                   "30 1 8:1 / /mnt/backup\\040disk rw - ext4 /dev/sdb1 rw\n"
                                   "31 1 8:2 / /media/ann/USB rw - vfat /dev/sdc1 rw\n"
                                   "32 1 8:3 / /media/bob/Other rw - vfat /dev/sdd1 rw\n";
    EXPECT_EQ(platform::secondaryDriveFromMountInfo(mountInfo, "ann"), "/media/ann/USB");
    EXPECT_EQ(platform::secondaryDriveFromMountInfo(mountInfo, "cat"), "/mnt/backup disk");
    EXPECT_EQ(platform::secondaryDriveFromMountInfo("22 1 0:21 / /proc rw - proc proc rw", "ann"), "");
}

TEST_F(ScanFixture, DestroyingABrowserDuringALargeScanReturnsInTime)
{
    test::makeAlbumFolders(music.file("Big"), 3000, 1);
    writeSources({music.file("Big").getFullPathName()});
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        auto browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
        AlbumBrowserProbe probe(*browser);
        ASSERT_TRUE(probe.scanning());
        juce::Thread::sleep(attempt * 20);
        browser.reset();
        // The browser waits a while for its scan, then leaves it running: none is left.
        EXPECT_EQ(lateLibraryWorkerCount(), 0) << "attempt " << attempt;
        test::runMessageLoop(20); // a result posted meanwhile finds no browser
    }
    EXPECT_EQ(lateLibraryWorkerCount(), 0);
}

TEST_F(ScanFixture, GridSizingHitTestAndEmptyTexts)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    EXPECT_EQ(probe.albumGrid().getWidth(), 1358);
    EXPECT_EQ(probe.gridEmptyText(), "Your records will appear here");

    juce::StringArray folders;
    for (int i = 0; i < 20; ++i)
        folders.add("/Music/Album " + juce::String(i));
    probe.albumFolders() = folders;
    probe.applyFilters();
    EXPECT_EQ(probe.albumGrid().getHeight(), 3 * 244 + 12); // 7 columns of 194

    const struct
    {
        int x, y, position;
    } hits[] = {{0, 0, 0},
                {193, 243, 0},
                {194, 0, 1},
                {1357, 10, 6},
                {5, 244, 7},
                {5 * 194 + 1, 2 * 244 + 1, 19},
                // right of the last tile of the last row, below the last row, outside the grid
                {6 * 194 + 1, 2 * 244 + 1, -1},
                {5, 3 * 244 + 1, -1},
                {-1, 5, -1}};
    for (const auto& h : hits)
        EXPECT_EQ(AlbumBrowserProbe::gridPositionAt({h.x, h.y}, 1358, 20), h.position) << h.x << "," << h.y;
    // The strip right of the last full column hits nothing; below 194 there is one column.
    EXPECT_EQ(AlbumBrowserProbe::gridPositionAt({7 * 194 + 3, 10}, 1400, 20), -1);
    EXPECT_EQ(AlbumBrowserProbe::gridPositionAt({6 * 194 + 3, 10}, 1400, 20), 6);
    EXPECT_EQ(AlbumBrowserProbe::gridPositionAt({150, 5}, 193, 20), 0);
    EXPECT_EQ(AlbumBrowserProbe::gridPositionAt({194, 5}, 193, 20), -1);
    EXPECT_EQ(AlbumBrowserProbe::gridPositionAt({5, 300}, 193, 20), 1);

    // A tile without a cover: the dark fill with "LP", cells of 194 x 244.
    const auto image = probe.albumGrid().createComponentSnapshot({0, 0, 400, 250}, true, 1.0f);
    EXPECT_EQ(image.getPixelAt(194 + 25, 25).getARGB(), 0xff0d151bu);
    EXPECT_EQ(image.getPixelAt(194 + 160, 170).getARGB(), 0xff0d151bu);
    EXPECT_EQ(image.getPixelAt(194 + 3, 100).getARGB(), 0xff010406u);

    probe.search().setText("nothing like it", true);
    test::runMessageLoop(20);
    EXPECT_TRUE(probe.visibleAlbums().isEmpty());
    EXPECT_EQ(probe.albumGrid().getHeight(), 244);
    EXPECT_EQ(probe.gridEmptyText(), "Nothing matches that search");
}

TEST_F(ScanFixture, TrackButtonsFollowTheViewAndTheSelection)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    probe.tracks() = {juce::File("/Music/A/01 One.flac"), juce::File("/Music/A/02 Two.flac")};
    probe.updateTrackActionButtons();
    EXPECT_FALSE(probe.addToPlaylistButton().isVisible());
    EXPECT_FALSE(probe.newPlaylistButton().isVisible());
    EXPECT_TRUE(probe.addSourceButton().isVisible());
    EXPECT_EQ(probe.trackList().getRowHeight(), 42);

    probe.trackList().selectRow(1); // the model refreshes the buttons
    EXPECT_TRUE(probe.addToPlaylistButton().isVisible());
    EXPECT_TRUE(probe.addToPlaylistButton().isEnabled());
    EXPECT_FALSE(probe.removeTrackButton().isVisible());

    probe.setView(3);
    probe.updateTrackActionButtons();
    EXPECT_FALSE(probe.addToPlaylistButton().isVisible());
    EXPECT_TRUE(probe.removeTrackButton().isVisible());
    EXPECT_TRUE(probe.newPlaylistButton().isVisible());
    EXPECT_FALSE(probe.addSourceButton().isVisible());
    EXPECT_FALSE(probe.removeButton().isVisible());
    EXPECT_EQ(probe.trackList().getRowHeight(), 58);
}

TEST_F(ScanFixture, SelectingAShareShowsItsCacheOrWaits)
{
    const auto cached = music.file("mnt/cached").getFullPathName(),
               waiting = music.file("mnt/waiting").getFullPathName();
    ASSERT_TRUE(index.getChildFile("network-sources.txt")
                    .replaceWithText("\\\\nas\\cached\t" + cached + "\r\n\\\\nas\\waiting\t" + waiting));
    ASSERT_TRUE(cacheOf("\\\\nas\\cached").replaceWithText("REL\tArtist/Album"));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_EQ(probe.roots(), (juce::StringArray{cached, waiting}));
    EXPECT_EQ(probe.rowDetail(waiting), "SAVED  " + dot + "  \\\\nas\\waiting");

    probe.rootList().selectRow(0);
    EXPECT_EQ(probe.albumFolders(), juce::StringArray(cached + "/Artist/Album"));
    EXPECT_EQ(probe.subtitle().getText(), "cached  |  SAVED  |  cached library ready");
    EXPECT_TRUE(probe.removeButton().isEnabled()); // a share's root is listed among the sources

    probe.rootList().selectRow(1);
    EXPECT_EQ(probe.selectedRoot(), waiting);
    EXPECT_TRUE(probe.albumFolders().isEmpty());
    EXPECT_TRUE(probe.visibleAlbums().isEmpty());
    EXPECT_EQ(probe.albumTitleText(), "Network library");
    EXPECT_EQ(probe.info(), "Saved source. Lumentide is reconnecting in the background.");
    EXPECT_EQ(probe.subtitle().getText(), "waiting  |  waking NAS...");
    EXPECT_FALSE(probe.scanMade()); // nothing on the share is walked
}

namespace
{
void writeWav(const juce::File& file, uint32_t rate, uint16_t bits, int frames)
{
    file.getParentDirectory().createDirectory();
    const auto bytes = test::pcmWav(rate, 2, bits, std::vector<int32_t>(size_t(frames) * 2, 0));
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

bool waitForIndex(AlbumBrowserProbe& probe, int albums)
{
    return test::runMessageLoopUntil(
        [&] { return probe.technicalStatus() == "TECH INDEX | READY | " + juce::String(albums) + " ALBUMS"; });
}
} // namespace

TEST_F(ScanFixture, TechnicalIndexIsBuiltKeptCurrentAndSearched)
{
    const auto root = music.file("Root");
    for (int t = 1; t <= 10; ++t)
        writeWav(root.getChildFile("HiRes/" + juce::String(t) + " Piece.wav"), 96000, 24, 960);
    writeWav(root.getChildFile("Plain/Blue Train.wav"), 44100, 16, 441);
    root.getChildFile("Broken/01 Nothing.flac").create(); // no reader opens it
    const auto hiRes = root.getChildFile("HiRes").getFullPathName();
    const auto plain = root.getChildFile("Plain").getFullPathName();
    const auto broken = root.getChildFile("Broken").getFullPathName();
    writeSources({root.getFullPathName()});

    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    ASSERT_TRUE(waitForIndex(probe, 3));
    ASSERT_EQ(probe.albumFolders(), (juce::StringArray{broken, hiRes, plain}));

    // The files: one record per audio file, in track order, CRLF lines.
    const auto hiResIndex = probe.technicalIndexFile(hiRes);
    EXPECT_EQ(hiResIndex.getParentDirectory(), index.getChildFile("TechnicalIndex"));
    EXPECT_EQ(hiResIndex.getFileName(), platform::pathKey(hiRes) + ".xml");
    const auto text = hiResIndex.loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n<technical version=\"2\" album=\"" + hiRes + "\""));
    juce::Array<TechnicalTrackInfo> records;
    juce::String key;
    ASSERT_TRUE(readTechnicalIndexFile(hiResIndex, records, maxTechnicalIndexBytes, &key));
    EXPECT_EQ(key, trackListKey(hiRes, albumTrackFiles(juce::File(hiRes))));
    ASSERT_TRUE(probe.readTechnical(hiRes, records));
    ASSERT_EQ(records.size(), 10);
    EXPECT_EQ(records[0], (TechnicalTrackInfo{"WAV", 96000, 24, 2, 0.01,
                                              root.getChildFile("HiRes/1 Piece.wav").getSize(), 0, true}));
    ASSERT_TRUE(probe.readTechnical(broken, records));
    EXPECT_FALSE(records[0].valid);

    // Search finds an album by a track name; the format and collection filters read the records.
    probe.search().setText("blue train", false);
    probe.applyFilters();
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({2}));
    probe.search().setText("", false);
    const std::pair<int, juce::Array<int>> formats[] = {{1, {1}}, {7, {1, 2}}, {2, {}}, {0, {0, 1, 2}}};
    for (const auto& [filter, visible] : formats)
    {
        probe.setFormatFilter(filter);
        EXPECT_EQ(probe.visibleAlbums(), visible) << filter;
    }
    probe.setCollectionFilter(3);
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({0, 1, 2}));
    probe.setCollectionFilter(4);
    EXPECT_TRUE(probe.visibleAlbums().isEmpty());
    probe.setCollectionFilter(0);

    // A stale count or another version is probed again and rewritten; the label counts from 0.
    ASSERT_TRUE(probe.technicalIndexFile(hiRes).replaceWithText(text.replaceFirstOccurrenceOf("<track ", "<other ")));
    ASSERT_TRUE(probe.technicalIndexFile(plain).replaceWithText(
        probe.technicalIndexFile(plain).loadFileAsString().replace("version=\"2\"", "version=\"1\"")));
    ASSERT_TRUE(probe.readTechnical(hiRes, records));
    EXPECT_EQ(records.size(), 9);
    probe.startTechnicalIndex();
    EXPECT_EQ(probe.technicalStatus(), "TECH INDEX | 0/3");
    ASSERT_TRUE(waitForIndex(probe, 3));
    ASSERT_TRUE(probe.readTechnical(hiRes, records));
    EXPECT_EQ(records.size(), 10);
    EXPECT_TRUE(probe.readTechnical(plain, records));

    // The open album's line, and its records from the index.
    const auto dot3 = "   " + dot + "   ";
    EXPECT_EQ(probe.openAlbumSummary(hiRes),
              juce::StringArray({"WAV", "24-BIT", "96 kHz", "STEREO", "10 TRACKS", "0 MIN"}).joinIntoString(dot3));
    EXPECT_EQ(probe.openAlbumSummary(music.file("gone").getFullPathName()), "0 TRACKS" + dot3 + "FORMAT UNKNOWN");
}

// An album with disc folders equal but for case: its track list, the records of its technical index
// and PLAY ALBUM's queue each take one folder whole, then the other.
TEST_F(ScanFixture, DiscFoldersEqualButForCaseEachStayWhole)
{
    const auto root = music.file("Root");
    const auto album = root.getChildFile("Album");
    for (const char* name : {"cd1/01.wav", "cd1/02.wav"})
        writeWav(album.getChildFile(name), 96000, 24, 96);
    for (const char* name : {"CD1/01.wav", "CD1/02.wav"})
        writeWav(album.getChildFile(name), 44100, 16, 441);
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    ASSERT_TRUE(waitForIndex(probe, 1));

    const juce::StringArray whole{"CD1/01.wav", "CD1/02.wav", "cd1/01.wav", "cd1/02.wav"};
    juce::Array<TechnicalTrackInfo> records;
    ASSERT_TRUE(probe.readTechnical(album.getFullPathName(), records));
    juce::Array<int> rates;
    for (const auto& record : records)
        rates.add(record.sampleRate);
    EXPECT_EQ(rates, juce::Array<int>({44100, 44100, 96000, 96000}));

    probe.openAlbumAt(0);
    juce::StringArray order;
    for (const auto& track : probe.tracks())
        order.add(track.getRelativePathFrom(album));
    EXPECT_EQ(order, whole);
    juce::StringArray formats;
    for (int row = 0; row < probe.openAlbumRecords().size(); ++row)
        formats.add(trackFormatText(probe.openAlbumRecords()[row], probe.tracks()[row].getFullPathName()));
    EXPECT_EQ(formats, juce::StringArray({"16/44.1", "16/44.1", "24/96", "24/96"}));

    click(probe.playButton());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->queue.size() == 4; }));
    juce::StringArray queued;
    for (const auto& path : model->queue)
        queued.add(juce::File(path).getRelativePathFrom(album));
    EXPECT_EQ(queued, whole);
    EXPECT_EQ(TransportModel::folderQueue(album.getFullPathName()), model->queue);

    // An index written before, when the two folders' tracks came interleaved, holds as many records:
    // it is read as stale, and made again in the order of the tracks, by the index pass and by the
    // album's opening alike.
    juce::Array<TechnicalTrackInfo> interleaved;
    for (const int pair : {0, 2, 1, 3})
        interleaved.add(records[pair]);
    const auto file = probe.technicalIndexFile(album.getFullPathName());
    const auto writtenBefore = [&]
    { return file.replaceWithText(technicalIndexText(album.getFullPathName(), interleaved)); };
    probe.closeAlbumDetail();
    ASSERT_TRUE(writtenBefore());
    probe.startTechnicalIndex();
    ASSERT_TRUE(waitForIndex(probe, 1));
    ASSERT_TRUE(probe.readTechnical(album.getFullPathName(), records));
    rates.clearQuick();
    for (const auto& record : records)
        rates.add(record.sampleRate);
    EXPECT_EQ(rates, juce::Array<int>({44100, 44100, 96000, 96000}));
    EXPECT_TRUE(file.loadFileAsString().contains(" files=\""));

    ASSERT_TRUE(writtenBefore());
    probe.openAlbumAt(0);
    formats.clearQuick();
    for (int row = 0; row < probe.openAlbumRecords().size(); ++row)
        formats.add(trackFormatText(probe.openAlbumRecords()[row], probe.tracks()[row].getFullPathName()));
    EXPECT_EQ(formats, juce::StringArray({"16/44.1", "16/44.1", "24/96", "24/96"}));
    EXPECT_TRUE(file.loadFileAsString().contains(" files=\""));
}

// Two tracks whose names were swapped, and a file replaced under its name by another of the same
// length: the index's key no longer fits (it covers each file's size and last write), so the rows
// show what each file is now, from the index pass and from the album's opening alike.
TEST_F(ScanFixture, ATrackSwappedOrReplacedUnderItsNameIsReadAgain)
{
    const auto root = music.file("Root");
    const auto album = root.getChildFile("Album");
    const auto first = album.getChildFile("01.wav"), second = album.getChildFile("02.wav");
    writeWav(first, 96000, 24, 960);
    writeWav(second, 44100, 16, 441);
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    ASSERT_TRUE(waitForIndex(probe, 1));
    const auto formats = [&]
    {
        juce::StringArray shown;
        for (int row = 0; row < probe.openAlbumRecords().size(); ++row)
            shown.add(trackFormatText(probe.openAlbumRecords()[row], probe.tracks()[row].getFullPathName()));
        return shown;
    };
    const auto indexed = [&]
    {
        juce::Array<TechnicalTrackInfo> records;
        juce::StringArray rates;
        if (probe.readTechnical(album.getFullPathName(), records))
            for (const auto& record : records)
                rates.add(juce::String(record.sampleRate));
        return rates;
    };
    ASSERT_EQ(indexed(), juce::StringArray({"96000", "44100"}));

    // Swapped: each name now holds the other file.
    const auto aside = album.getChildFile("aside.tmp");
    ASSERT_TRUE(first.moveFileTo(aside) && second.moveFileTo(first) && aside.moveFileTo(second));
    probe.openAlbumAt(0);
    EXPECT_EQ(formats(), juce::StringArray({"16/44.1", "24/96"}));
    probe.closeAlbumDetail();
    EXPECT_EQ(indexed(), juce::StringArray({"44100", "96000"}));

    // Replaced in place by a file of the same size, written later: the index pass probes it again.
    const auto size = first.getSize();
    writeWav(first, 48000, 16, 441); // the same length and format: the same size
    ASSERT_EQ(first.getSize(), size);
    ASSERT_TRUE(platform::setLastWriteMillis(first.getFullPathName(), juce::Time::currentTimeMillis() + 5000));
    probe.startTechnicalIndex();
    ASSERT_TRUE(waitForIndex(probe, 1));
    EXPECT_EQ(indexed(), juce::StringArray({"48000", "96000"}));
}

// A list an earlier player saved, when any folder whose name began with "disc", "disk" or "cd" was a
// disc of its parent, is scanned again once the index pass meets such a folder: "Discovery" and
// "Discipline" come back as albums. Its albums stay in view meanwhile, and nothing the user saved
// changes: favourites, references, notes and moments keep the folders they name. A list this player
// made is not scanned again.
TEST_F(ScanFixture, AListOfTheEarlierDiscRuleIsScannedAgainKeepingWhatWasSaved)
{
    const auto root = music.file("Root");
    for (const char* track : {"Nova/Discovery/01.wav", "Nova/Homework/01.wav", "Grey/Discipline/01.wav",
                              "Opera/CD1/01.wav", "Opera/CD2/01.wav"})
        writeWav(root.getChildFile(track), 44100, 16, 441);
    const auto path = [&](const char* folder) { return root.getChildFile(folder).getFullPathName(); };
    writeSources({root.getFullPathName()});
    ASSERT_TRUE(cacheOf(root.getFullPathName())
                    .replaceWithText("ALBUMS\t3\r\n" + path("Grey") + "\r\n" + path("Nova") + "\r\n" + path("Opera")
                                     + "\r\nEND"));
    ASSERT_TRUE(index.getChildFile("album_favorites.txt").replaceWithText(path("Nova")));
    ASSERT_TRUE(index.getChildFile("references.txt").replaceWithText(path("Grey")));
    const auto note = AlbumBrowserProbe::notesFile(path("Nova"));
    const auto moments = AlbumBrowserProbe::momentsFile(path("Nova"));
    ASSERT_TRUE(note.replaceWithText("the horns"));
    ASSERT_TRUE(moments.replaceWithText("<referenceMoments><moment track=\"" + path("Nova/Discovery/01.wav")
                                        + "\" seconds=\"1\"/></referenceMoments>"));
    const auto saved = [&]
    {
        return index.getChildFile("album_favorites.txt").loadFileAsString() + "|"
               + index.getChildFile("references.txt").loadFileAsString() + "|" + note.loadFileAsString() + "|"
               + moments.loadFileAsString();
    };
    const auto before = saved();

    {
        auto browser = makeBrowserNow();
        AlbumBrowserProbe probe(*browser);
        probe.holdScans();
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.scanHeld(); }));
        EXPECT_EQ(probe.albumFolders(), (juce::StringArray{path("Grey"), path("Nova"), path("Opera")}));
        EXPECT_EQ(probe.info(), "3 albums ready  |  updating in background");
        probe.releaseScans();
        ASSERT_TRUE(waitForScan(probe));
        EXPECT_EQ(probe.albumFolders(), (juce::StringArray{path("Grey/Discipline"), path("Nova/Discovery"),
                                                           path("Nova/Homework"), path("Opera")}));
        EXPECT_EQ(probe.scansStarted(), 1u);
        ASSERT_TRUE(waitForIndex(probe, 4));
        EXPECT_EQ(probe.scansStarted(), 1u);
        EXPECT_EQ(saved(), before);
        EXPECT_TRUE(probe.lists().albumFavorites.contains(path("Nova")));
    }
    EXPECT_EQ(cacheOf(root.getFullPathName()).loadFileAsString(),
              "ALBUMS\t4\r\n" + path("Grey/Discipline") + "\r\n" + path("Nova/Discovery") + "\r\n"
                  + path("Nova/Homework") + "\r\n" + path("Opera") + "\r\nEND");

    // The list it wrote is shown at the next start as it stands, and scanned no more.
    auto again = makeBrowser();
    AlbumBrowserProbe probe(*again);
    EXPECT_EQ(probe.info(), "4 albums loaded instantly");
    ASSERT_TRUE(waitForIndex(probe, 4));
    EXPECT_FALSE(probe.scanMade());
    EXPECT_EQ(saved(), before);
}

// FILTER Recent holds every album played, those with disc folders too: a track of Opera/CD1 counts
// for Opera, the album the grid shows.
TEST_F(ScanFixture, RecentHoldsEveryPlayedAlbumThoseWithDiscFoldersToo)
{
    const auto root = music.file("Root");
    const char* const played[] = {"Opera/CD1/01.wav", "Box/Disc 1 - Live/01.wav", "Nova/Discovery/01.wav",
                                  "Grey/Discipline/01.wav", "Plain/01.wav"};
    for (const char* track : played)
        writeWav(root.getChildFile(track), 44100, 16, 441);
    writeWav(root.getChildFile("Opera/CD2/01.wav"), 44100, 16, 441);
    writeWav(root.getChildFile("Unplayed/01.wav"), 44100, 16, 441);
    for (const char* track : played)
    {
        model->queue.add(root.getChildFile(track).getFullPathName());
        model->currentIndex = model->queue.size() - 1;
        model->tickListeningHistory(true);
    }
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    probe.setCollectionFilter(5);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.filtering(); }));
    juce::StringArray recent;
    for (const int album : probe.visibleAlbums())
        recent.add(juce::File(probe.albumFolders()[album]).getRelativePathFrom(root));
    EXPECT_EQ(recent, juce::StringArray({"Box", "Grey/Discipline", "Nova/Discovery", "Opera", "Plain"}));
}

// A search typed before the index has read an album's track names finds the album once they are in.
TEST_F(ScanFixture, ASearchFindsAnAlbumByItsTracksOnceTheIndexHasReadThem)
{
    const auto root = music.file("Root");
    writeWav(root.getChildFile("Other/Moment.wav"), 44100, 16, 441);
    writeWav(root.getChildFile("Plain/Blue Train.wav"), 44100, 16, 441);
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    ASSERT_TRUE(waitForIndex(probe, 2));

    probe.search().setText("blue train", false);
    // Opened again from its cache: no album has its track names until the index has run again.
    probe.scanRoot(root.getFullPathName(), false);
    EXPECT_EQ(probe.info(), "2 albums loaded instantly");
    EXPECT_TRUE(probe.visibleAlbums().isEmpty());
    ASSERT_TRUE(waitForIndex(probe, 2));
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({1}));
}

namespace
{
// Waits for its exit flag, as a worker in the middle of a listing would.
class WaitingWorker : public juce::Thread
{
public:
    WaitingWorker() : juce::Thread("Lumentide test worker") {}
    void run() override
    {
        while (!threadShouldExit())
            juce::Thread::sleep(2);
    }
};
} // namespace

TEST_F(ScanFixture, NetworkPathsAndFreeingTheNetworkBeforePlayback)
{
    const auto mount = music.file("mnt/nas").getFullPathName();
    ASSERT_TRUE(
        index.getChildFile("network-sources.txt").replaceWithText("\\\\nas\\music\t" + mount + "\r\n\\\\nas\\empty\t"));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);

    const std::pair<juce::String, bool> cases[] = {{"", false},
                                                   {"\\\\nas\\music\\a.flac", true},
                                                   {mount, true},
                                                   {mount.toUpperCase(), true},
                                                   {mount + "/Artist/01.flac", true},
                                                   {mount + "2/Artist/01.flac", false},
                                                   {music.file("local/01.flac").getFullPathName(), false}};
    for (const auto& [path, network] : cases)
        EXPECT_EQ(probe.isNetworkPath(path), network) << path;

    const auto start = [&]
    {
        probe.setTechnicalWorker(std::make_unique<WaitingWorker>());
        probe.setConnectWorker(std::make_unique<WaitingWorker>());
        probe.technicalWorker()->startThread();
        probe.connectWorker()->startThread();
    };
    // A local album leaves the workers alone; a network track signals all but the NAS connect one.
    start();
    probe.currentAlbum() = music.file("local").getFullPathName();
    probe.tracks() = {music.file("local/01.flac")};
    probe.stopThreadsForNetworkPlayback();
    EXPECT_FALSE(probe.technicalWorker()->threadShouldExit());
    probe.tracks().add(juce::File(mount + "/Artist/02.flac"));
    probe.stopThreadsForNetworkPlayback();
    EXPECT_TRUE(probe.technicalWorker()->threadShouldExit());
    EXPECT_TRUE(probe.technicalWorker()->waitForThreadToExit(2000));
    EXPECT_FALSE(probe.connectWorker()->threadShouldExit());
    probe.connectWorker()->stopThread(2000);
}

TEST_F(ScanFixture, FavoriteReferenceAndSourceChangesShowTheListsAsWritten)
{
    const auto root = test::makeLibraryTree(music.folder());
    writeSources({root.getFullPathName()});
    // The music tree, an entry a line with its size. The link back to the root is listed as a link:
    // followed, the listing went round the loop to the system's limit of 40 links in a path, and a
    // lookup that deep may fail when the system's mounts change meanwhile.
    const auto listing = [&]
    {
        juce::StringArray lines;
        for (const auto& f :
             root.findChildFiles(juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            lines.add(f.getRelativePathFrom(root)
                      + (f.isSymbolicLink() ? " -> " + f.getNativeLinkedTarget() : " " + juce::String(f.getSize())));
        lines.sort(false);
        return lines.joinIntoString("\n").toStdString();
    };
    const auto tree = listing();
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    const auto album = probe.albumFolders()[0];
    probe.openAlbum(album, false);

    probe.toggleAlbumList(LibraryList::albumFavorites);
    EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITED");
    EXPECT_TRUE(probe.favoriteButton().getToggleState());
    EXPECT_TRUE(index.getChildFile("album_favorites.txt").loadFileAsString().contains(album));
    probe.toggleAlbumList(LibraryList::references);
    EXPECT_EQ(probe.referenceButton().getButtonText(), "YOUR REFERENCE");

    // A change that fails is told and not shown as saved (the list file cannot be read or replaced
    // while a folder holds its name): the favourite of another album is not shown.
    juce::StringArray boxes;
    probe.recordWarnings(boxes);
    const auto favorites = index.getChildFile("album_favorites.txt");
    ASSERT_TRUE(favorites.deleteFile() && favorites.createDirectory());
    probe.openAlbum(probe.albumFolders()[1], false);
    probe.toggleAlbumList(LibraryList::albumFavorites);
    EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITE");
    EXPECT_FALSE(probe.favoriteButton().getToggleState());
    EXPECT_EQ(boxes, juce::StringArray("Lumentide Library|Lumentide could not add the album to the favorites.\n\n"
                                       + favorites.getFullPathName() + "\nIs a directory"));

    // Removing the source: gone from the list, the music folder untouched.
    probe.rootList().selectRow(0);
    probe.removeSourceButton().triggerClick();
    test::runMessageLoop(30);
    EXPECT_FALSE(index.getChildFile("sources.txt").loadFileAsString().contains(root.getFullPathName()));
    EXPECT_TRUE(probe.albumFolders().isEmpty());
    EXPECT_EQ(probe.albumTitleText(), "Select a library source");
    EXPECT_EQ(probe.info(), "The source was removed from Lumentide only. No music files were deleted.");
    EXPECT_EQ(listing(), tree); // as text, so that a difference shows line by line
}

// A source and an album whose folder names hold a line break: + SOURCE, FAVORITE and MARK AS
// REFERENCE keep them whole, the next browser reads them back as one source and shows the album as
// saved, and taking each off again gives every list back byte for byte.
TEST_F(ScanFixture, NamesWithALineBreakAreKeptWholeAcrossARestart)
{
    const struct
    {
        const char* what;
        const char* source;
        const char* album;
    } cases[] = {
        {"LF", "Vinyl\nRips", "New\nLine Album"},
        {"CR", "Vinyl\rRips", "Car\rReturn"},
        {"CR LF", "Vinyl\r\nRips", "100% \r\n Both"},
    };
    // Lists as another copy left them: sources that are not here, albums elsewhere.
    const std::string before = "/elsewhere/A\r\n/elsewhere/B";
    const char* names[] = {"sources.txt", "album_favorites.txt", "references.txt"};
    const auto bytesOf = [this](const char* name)
    {
        juce::MemoryBlock block;
        index.getChildFile(name).loadFileAsData(block);
        return block.toString().toStdString();
    };
    for (const auto* name : names)
        ASSERT_TRUE(index.getChildFile(name).replaceWithData(before.data(), before.size()));
    for (const auto& c : cases)
    {
        const auto root = music.file(c.source);
        writeWav(root.getChildFile(juce::String(c.album) + "/01.wav"), 44100, 16, 441);
        const auto album = root.getChildFile(c.album).getFullPathName();
        {
            auto browser = makeBrowser();
            AlbumBrowserProbe probe(*browser);
            probe.chooseWith(root);
            click(probe.addSourceButton());
            ASSERT_TRUE(waitForScan(probe)) << c.what << ": " << probe.info();
            ASSERT_EQ(probe.albumFolders(), juce::StringArray(album)) << c.what;
            probe.openAlbumAt(0);
            click(probe.favoriteButton());
            click(probe.referenceButton());
        }

        auto browser = makeBrowser();
        AlbumBrowserProbe probe(*browser);
        EXPECT_EQ(probe.roots(), juce::StringArray("/elsewhere/A", "/elsewhere/B", root.getFullPathName())) << c.what;
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders() == juce::StringArray(album); }))
            << c.what;
        probe.openAlbumAt(0);
        EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITED") << c.what;
        EXPECT_EQ(probe.referenceButton().getButtonText(), "YOUR REFERENCE") << c.what;
        click(probe.favoriteButton());
        click(probe.referenceButton());
        EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITE") << c.what;
        EXPECT_EQ(probe.referenceButton().getButtonText(), "MARK AS REFERENCE") << c.what;
        probe.rootList().selectRow(2);
        click(probe.removeSourceButton());
        EXPECT_TRUE(probe.roots().size() == 2) << c.what;
        for (const auto* name : names)
            EXPECT_EQ(bytesOf(name), before) << c.what << ", " << name;
    }
}

TEST_F(ScanFixture, OpeningAnAlbumOrdersItsTracksAndPlayingHandsOffLater)
{
    const auto root = music.file("Root");
    for (const char* name : {"Album/CD2/10 b.wav", "Album/CD2/2 a.wav", "Album/CD10/1 x.wav", "Album/10 ten.wav",
                             "Album/2 two.wav", "Album/CD1/1 Blue.wav"})
        writeWav(root.getChildFile(name), 44100, 16, 441);
    writeSources({root.getFullPathName()});
    auto browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
    browser->setBounds(0, 0, 1656, 892);
    test::runMessageLoop(30);
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    ASSERT_EQ(probe.albumFolders().size(), 1);

    probe.openAlbumAt(0);
    juce::StringArray order;
    for (const auto& track : probe.tracks())
        order.add(track.getRelativePathFrom(root.getChildFile("Album")));
    EXPECT_EQ(order, juce::StringArray(
                         {"2 two.wav", "10 ten.wav", "CD1/1 Blue.wav", "CD10/1 x.wav", "CD2/2 a.wav", "CD2/10 b.wav"}));
    EXPECT_EQ(probe.trackList().getSelectedRow(), 0);
    EXPECT_TRUE(probe.albumOpen());
    EXPECT_TRUE(probe.playButton().isEnabled());

    // Search text that names a track but not the album selects that track; PLAY plays from it.
    probe.search().setText("blue", false);
    probe.openAlbumAt(0);
    EXPECT_EQ(probe.trackList().getSelectedRow(), 2);
    int started = 0;
    browser->onPlaybackStarted = [&] { ++started; };
    probe.playButton().triggerClick();
    test::runMessageLoop(5);
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(probe.albumOpen());
    // The hand-off still runs when the browser is gone within the 40 ms.
    browser.reset();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return model->currentTrackPath().isNotEmpty(); }));
    EXPECT_EQ(model->currentTrackPath(), root.getChildFile("Album/CD1/1 Blue.wav").getFullPathName());
}

TEST_F(ScanFixture, ShelvesListTheirExistingAlbumsAndCountTheMissingOnes)
{
    juce::StringArray missing;
    for (const char* name : {"Gone A", "Gone B", "Gone C"})
        missing.add(music.file(name).getFullPathName());
    ASSERT_TRUE(index.getChildFile("album_favorites.txt").replaceWithText(missing.joinIntoString("\r\n")));
    {
        auto browser = makeBrowser(LibraryLaunchMode::Favorites);
        AlbumBrowserProbe probe(*browser);
        EXPECT_TRUE(probe.favoritesShelf());
        EXPECT_EQ(probe.title().getText(), "LUMENTIDE MUSIC LIBRARY");
        EXPECT_EQ(probe.subtitle().getText(), "Music you love. Open a record and press Play.");
        EXPECT_EQ(probe.albumTitleText(), "No favorite albums yet");
        EXPECT_EQ(probe.info(), "0 favorite albums  |  3 offline");
        EXPECT_EQ(probe.collectionFilter(), 1);
        EXPECT_EQ(probe.collectionBox().getSelectedId(), 1);
        EXPECT_TRUE(probe.chips()[1]->getToggleState());
        EXPECT_FALSE(probe.chips()[0]->getToggleState());
        // "Lossless" there replaces the shelf's own filter.
        probe.collectionBox().setSelectedId(2, juce::sendNotificationSync);
        EXPECT_EQ(probe.collectionFilter(), 3);
    }

    // References: named in natural order, one album in the singular, the same entry once.
    for (const char* name : {"B/Vol 10", "A/Vol 2"})
        ASSERT_TRUE(music.file(name).createDirectory());
    const auto vol2 = music.file("A/Vol 2").getFullPathName(), vol10 = music.file("B/Vol 10").getFullPathName();
    ASSERT_TRUE(index.getChildFile("references.txt")
                    .replaceWithText(juce::StringArray(vol10, missing[0], vol2).joinIntoString("\r\n")));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    click(*probe.chips()[3]);
    EXPECT_TRUE(probe.referenceShelf());
    EXPECT_EQ(probe.albumFolders(), juce::StringArray(vol2, vol10));
    EXPECT_EQ(probe.visibleAlbums().size(), 2);
    EXPECT_EQ(probe.albumTitleText(), "Your Reference");
    EXPECT_EQ(probe.info(), "2 reference albums  |  1 offline");
    EXPECT_EQ(probe.subtitle().getText(), "Records you know and trust for critical listening.");
    ASSERT_TRUE(music.file("B/Vol 10").deleteRecursively());
    click(*probe.chips()[3]);
    EXPECT_EQ(probe.info(), "1 reference album  |  2 offline");
}

TEST_F(ScanFixture, UnfavouritingRebuildsTheShelfButFromASourceOnlyTheCaptionChanges)
{
    const auto root = test::makeLibraryTree(music.folder());
    writeSources({root.getFullPathName()});
    const auto albums = test::libraryTreeAlbums(root);
    ASSERT_TRUE(
        index.getChildFile("album_favorites.txt").replaceWithText(albums[0] + "\r\n" + albums[1] + "\r\n" + albums[3]));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));

    click(*probe.chips()[1]);
    ASSERT_EQ(probe.albumFolders(), juce::StringArray(albums[0], albums[1], albums[3])); // Album, Band, Box
    EXPECT_EQ(probe.info(), "3 favorite albums");
    EXPECT_EQ(probe.selectedRoot(), "");
    probe.openAlbumAt(1);
    ASSERT_TRUE(probe.albumOpen());
    click(probe.favoriteButton());
    EXPECT_FALSE(probe.albumOpen());
    EXPECT_TRUE(probe.favoritesShelf());
    EXPECT_EQ(probe.albumFolders(), juce::StringArray(albums[0], albums[3]));
    EXPECT_EQ(probe.info(), "2 favorite albums");

    // Back to the source the shelf was opened from: the grid stays, the caption changes.
    click(*probe.chips()[0]);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders() == albums; }));
    EXPECT_FALSE(probe.favoritesShelf());
    EXPECT_EQ(probe.selectedRoot(), root.getFullPathName());
    EXPECT_TRUE(probe.chips()[0]->getToggleState());
    probe.openAlbumAt(0);
    EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITED");
    click(probe.favoriteButton());
    EXPECT_EQ(probe.favoriteButton().getButtonText(), "FAVORITE");
    EXPECT_TRUE(probe.albumOpen());
    EXPECT_EQ(probe.albumFolders(), albums);
    EXPECT_EQ(index.getChildFile("album_favorites.txt").loadFileAsString(), albums[3]);
}

// An album whose folder was renamed or removed since the source was read stays listed; each click on
// it says so in a box of its own, naming the folder, and opens nothing, plays nothing and scans
// nothing. "Refresh this source" then shows the source as it is now.
TEST_F(ScanFixture, AClickOnAnAlbumWhoseFolderIsGoneSaysSoEachTime)
{
    const auto root = test::makeLibraryTree(music.folder());
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));
    const auto albums = probe.albumFolders();
    const int gone = albums.indexOf(root.getChildFile("Series/Vol 2").getFullPathName());
    ASSERT_GE(gone, 0);
    ASSERT_TRUE(juce::File(albums[gone]).moveFileTo(root.getChildFile("Series/Vol 2 (remaster)")));
    int started = 0;
    browser->onPlaybackStarted = [&] { ++started; };
    auto& boxes = probe.captureWarnings();
    const auto box = juce::StringArray{"Album not found",
                                       albums[gone]
                                           + "\n\nThis album's folder is no longer there. \"Refresh this source\" "
                                             "shows the source as it is now."};

    for (int clicks : {1, 1, 2})
    {
        clickTile(probe, gone, clicks);
        test::runMessageLoop(60); // a hand-off to playback would come 40 ms later
    }
    juce::StringArray threeBoxes;
    for (int i = 0; i < 3; ++i)
        threeBoxes.addArray(box);
    EXPECT_EQ(boxes, threeBoxes);
    EXPECT_FALSE(probe.albumOpen());
    EXPECT_EQ(started, 0);
    EXPECT_EQ(model->currentTrackPath(), "");
    EXPECT_FALSE(probe.scanning());
    EXPECT_EQ(probe.albumFolders(), albums);
    EXPECT_EQ(probe.info(), "8 albums indexed");

    // An album that is there still opens with one click.
    clickTile(probe, albums.indexOf(root.getChildFile("Series/Vol 10").getFullPathName()), 1);
    EXPECT_TRUE(probe.albumOpen());
    EXPECT_EQ(boxes.size(), 6);
    probe.closeAlbumDetail();

    probe.reconnectSelectedSource();
    ASSERT_TRUE(waitForScan(probe));
    EXPECT_FALSE(probe.albumFolders().contains(albums[gone]));
    EXPECT_TRUE(probe.albumFolders().contains(root.getChildFile("Series/Vol 2 (remaster)").getFullPathName()));
}

TEST_F(ScanFixture, BackNavigationAndRefresh)
{
    const auto root = test::makeLibraryTree(music.folder());
    writeSources({root.getFullPathName()});
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(waitForScan(probe));

    // An open album goes back to the grid, "<  ALBUMS" likewise.
    probe.openAlbumAt(0);
    probe.goBack();
    EXPECT_FALSE(probe.albumOpen());
    EXPECT_EQ(probe.playButton().getButtonText(), "PLAY ALBUM");
    probe.openAlbumAt(0);
    click(probe.albumsButton());
    EXPECT_FALSE(probe.albumOpen());

    // A shelf goes back to the first source.
    click(*probe.chips()[3]);
    EXPECT_TRUE(probe.referenceShelf());
    probe.goBack();
    EXPECT_FALSE(probe.referenceShelf());
    EXPECT_EQ(probe.rootList().getSelectedRow(), 0);
    EXPECT_EQ(probe.selectedRoot(), root.getFullPathName());

    // An index view goes back to the albums of the source it showed, the search cleared.
    probe.search().setText("Vol", false);
    probe.setView(1);
    click(probe.backButton());
    EXPECT_EQ(probe.view(), 0);
    EXPECT_EQ(probe.search().getText(), "");
    EXPECT_EQ(probe.selectedRoot(), root.getFullPathName());

    // REFRESH scans afresh where the cache would have answered.
    ASSERT_TRUE(root.getChildFile("New/01.flac").create());
    click(probe.refreshButton());
    // The scan's thread may end before its result comes through the message loop: wait for the
    // result itself.
    const auto added = root.getChildFile("New").getFullPathName();
    EXPECT_TRUE(test::runMessageLoopUntil(
        [&] { return probe.albumFolders().contains(added) && probe.info().contains("albums indexed"); }));

    // With no usable source, back leaves the hint.
    probe.setView(2);
    ASSERT_TRUE(root.deleteRecursively());
    probe.goBack();
    EXPECT_EQ(probe.subtitle().getText(),
              "Library roots are explicit: use + ADD FOLDER to choose another music location");
}
