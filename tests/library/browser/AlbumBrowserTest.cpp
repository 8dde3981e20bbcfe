/*
 * Checks the album browser against fixed pixel positions, titles, filter numbers and list files,
 * mostly through a probe that reaches its inner controls. The fixture gives each of its tests a
 * fresh home and a transport model with its timer stopped, and builds browsers whose deferred
 * first step has already run. Because clicks, text changes and that first step are handled by the
 * message loop, tests pump the loop before they look at the result. Tests that need real windows
 * first assert that the private display came up.
 */
#include "library/browser/AlbumBrowser.h"
#include "library/reference/ReferenceConsole.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
using Rect = juce::Rectangle<int>;

// Keyboard focus needs real windows, so this program draws on a private X server of its own,
// started before the framework connects to a display (and stopped when the program ends).
test::VirtualDisplay privateDisplay;
// Initialisers in one source file run in order of definition, so the display above is already
// constructed when this runs. On failure DISPLAY is left alone and the flag stays false, which the
// window tests turn into a failed assertion.
const bool displayReady = []
{
    if (!privateDisplay.isRunning())
        return false;
    ::setenv("DISPLAY", privateDisplay.name().c_str(), 1);
    return true;
}();

// The home is declared before the model, so it exists when the constructor body makes the model
// and is destroyed after it. A browser is a local of its test and takes the model by reference, so
// it must be gone before the fixture is.
struct BrowserFixture : ::testing::Test
{
    BrowserFixture()
    {
        model = std::make_unique<TransportModel>();
        // Tests pump the message loop, which would otherwise also deliver this timer's callbacks
        // in the middle of a check.
        model->stopTimer();
    }

    // A browser as its owner builds it, after its deferred first-show step.
    std::unique_ptr<AlbumBrowser> makeBrowser(LibraryLaunchMode mode, const juce::String& search, int width, int height,
                                              bool embedded)
    {
        auto browser = std::make_unique<AlbumBrowser>(*model, mode, search);
        // Embedding comes before the size is set, so the one layout checked afterwards is already
        // the embedded one, without CLOSE.
        if (embedded)
            browser->embedInShell();
        browser->setBounds(0, 0, width, height);
        // The title and the initial search text are set by a step posted to the message loop.
        // Without this pump a test would still see the constructor's placeholder title.
        test::runMessageLoop(30);
        return browser;
    }

    juce::File indexFile(const char* name) const
    {
        // Builds the path without creating anything, so a test that writes a list before any
        // browser exists must create the folder itself.
        return home.dataFolder().getChildFile("LibraryIndex").getChildFile(name);
    }

    test::ScopedTestHome home;
    std::unique_ptr<TransportModel> model;
};
} // namespace

TEST_F(BrowserFixture, EmbeddedPageLayoutOnTheShellPage)
{
    auto browser = makeBrowser(LibraryLaunchMode::Home, {}, 1656, 892, true);
    AlbumBrowserProbe probe(*browser);

    const auto chips = probe.chips();
    // The chips touch one another: 18 + 142 = 160, 160 + 132 = 292, 292 + 132 = 424. The loop
    // below runs to the browser's own chip count, so this table needs an entry for each chip.
    const Rect expectedChips[] = {{18, 72, 142, 34}, {160, 72, 132, 34}, {292, 72, 132, 34}, {424, 72, 138, 34}};
    for (size_t i = 0; i < chips.size(); ++i)
    {
        EXPECT_EQ(chips[i]->getBounds(), expectedChips[i]) << chips[i]->getButtonText();
        EXPECT_TRUE(chips[i]->isVisible());
    }
    EXPECT_TRUE(chips[0]->getToggleState()); // COLLECTION, no shelf shown
    for (size_t i = 1; i < chips.size(); ++i)
        EXPECT_FALSE(chips[i]->getToggleState());

    // Search row at y 112, 34 high: FILTER and the box in its right 260, then a gap of 10.
    EXPECT_EQ(probe.filterLabel().getBounds(), Rect(1378, 112, 54, 34));
    // Worked from the right edge: 1656 - 18 = 1638, less 206 gives 1432 for the box, less 54 gives
    // 1378 for FILTER. The search box ends at 18 + 1350 = 1368, which leaves the gap of 10.
    EXPECT_EQ(probe.collectionBox().getBounds(), Rect(1432, 113, 206, 32));
    EXPECT_EQ(probe.search().getBounds(), Rect(18, 113, 1350, 32));
    EXPECT_EQ(probe.title().getBounds(), Rect(18, 18, 1620, 30));
    EXPECT_EQ(probe.subtitle().getBounds(), Rect(18, 48, 1620, 20));

    // Source column 242 wide at x 18 with its buttons in the bottom 94; albums from x 278.
    EXPECT_EQ(probe.rootList().getBounds(), Rect(18, 176, 242, 558));
    EXPECT_EQ(probe.addSourceButton().getBounds(), Rect(20, 736, 186, 38));
    EXPECT_EQ(probe.sourceOptionsButton().getBounds(), Rect(216, 736, 42, 38));
    // The viewport ends at 176 + 652 = 828, which is 892 - 64, and the source column ends there
    // too: 176 + 558 + 94 = 828.
    EXPECT_EQ(probe.albumViewport().getBounds(), Rect(278, 176, 1360, 652));
    EXPECT_EQ(probe.albumGrid().getHeight(), 244); // no album yet
    EXPECT_EQ(probe.albumGrid().getWidth(), 1358);

    EXPECT_FALSE(probe.closeButton().isVisible());
    EXPECT_TRUE(probe.closeButton().getBounds().isEmpty());
    EXPECT_FALSE(probe.formatBox().isVisible());
    EXPECT_FALSE(probe.trackList().isVisible());
    EXPECT_FALSE(probe.playButton().isVisible());
}

TEST_F(BrowserFixture, LibraryWindowHasCloseInTheBottomBar)
{
    auto browser = makeBrowser(LibraryLaunchMode::Home, {}, 1440, 860, false);
    AlbumBrowserProbe probe(*browser);
    EXPECT_TRUE(probe.closeButton().isVisible());
    // The window also keeps 64 at the bottom: 860 - 64 = 796 is where the viewport ends, and CLOSE
    // starts 2 below that.
    EXPECT_EQ(probe.closeButton().getBounds(), Rect(1328, 798, 92, 42));
    EXPECT_EQ(probe.albumViewport().getBounds(), Rect(278, 176, 1144, 620));
}

TEST_F(BrowserFixture, ShelfAndPlaylistViewsMoveTheColumns)
{
    auto browser = makeBrowser(LibraryLaunchMode::Home, {}, 1440, 860, false);
    AlbumBrowserProbe probe(*browser);

    // The first two chips share view 0 and differ in the shelf flag. With the shelf shown the
    // source column goes away, and the albums take its room from x 18 instead of 278.
    probe.setView(0, true);
    EXPECT_FALSE(probe.rootList().isVisible());
    EXPECT_TRUE(probe.rootList().getBounds().isEmpty());
    EXPECT_FALSE(probe.addSourceButton().isVisible());
    EXPECT_EQ(probe.albumViewport().getBounds(), Rect(18, 176, 1404, 620));
    EXPECT_FALSE(probe.chips()[0]->getToggleState());
    EXPECT_TRUE(probe.chips()[1]->getToggleState());

    // The view number is not the chip index: view 3 lights chip 2. With the filter hidden the
    // search box takes the full width, 1440 - 2 * 18 = 1404.
    probe.setView(3);
    EXPECT_FALSE(probe.albumViewport().isVisible());
    EXPECT_FALSE(probe.filterLabel().isVisible());
    EXPECT_EQ(probe.search().getBounds(), Rect(18, 113, 1404, 32));
    EXPECT_EQ(probe.albumTitle().getBounds(), Rect(278, 176, 1144, 44));
    EXPECT_EQ(probe.trackList().getBounds(), Rect(278, 253, 1144, 543));
    EXPECT_TRUE(probe.chips()[2]->getToggleState());
    EXPECT_FALSE(probe.playButton().isVisible()); // an empty playlist offers no play
}

TEST(AlbumHero, ColumnAndArtworkFollowTheBrowserSize)
{
    // The results fit a third of the width, rounded down and held between 330 and 470. So 989
    // gives 329 and is raised to 330, 1409 gives 469, and 1656 gives 552 and is cut to 470.
    const std::pair<int, int> columns[] = {{600, 330},  {989, 330},  {990, 330}, {1200, 400},
                                           {1409, 469}, {1410, 470}, {1656, 470}};
    for (const auto& [width, column] : columns)
        EXPECT_EQ(AlbumBrowser::heroColumnWidth(width), column) << width;

    const struct
    {
        // The rows fit the smallest of height - 160, column - 26 and 430, never below 0. For 590
        // and 455 that is min(430, 429, 430) = 429; for 100 the height would give -60, so the side
        // is 0.
        int heroHeight, column, side;
    } artwork[] = {{590, 470, 430}, {900, 470, 430}, {590, 455, 429}, {589, 470, 429},
                   {200, 470, 40},  {160, 470, 0},   {100, 470, 0}};
    for (const auto& a : artwork)
        EXPECT_EQ(AlbumBrowser::heroArtworkSide(a.heroHeight, a.column), a.side) << a.heroHeight << " " << a.column;

    // The arguments are the number of moments, favorite and reference. The parts that apply are
    // joined with a spaced dash, and the invitation to press play appears when there are none.
    EXPECT_EQ(AlbumBrowser::yourCopyText(0, false, false), "Press play and let the record speak.");
    EXPECT_EQ(AlbumBrowser::yourCopyText(1, false, false), "1 saved moment");
    EXPECT_EQ(AlbumBrowser::yourCopyText(3, true, true), "3 saved moments  -  favorite  -  reference album");
    EXPECT_EQ(AlbumBrowser::yourCopyText(0, false, true), "reference album");
}

TEST_F(BrowserFixture, AlbumDetailLayout)
{
    test::TempFolder album;
    const auto folder = album.folder().getFullPathName();

    auto page = makeBrowser(LibraryLaunchMode::Home, {}, 1656, 892, true);
    AlbumBrowserProbe probe(*page);
    probe.openAlbum(folder, false);
    EXPECT_FALSE(probe.rootList().isVisible());
    EXPECT_FALSE(probe.search().isVisible());
    EXPECT_EQ(probe.albumsButton().getBounds(), Rect(26, 33, 128, 44));
    // Margin 24, hero column 470 (the upper limit at this width), then a gap of 34.
    EXPECT_EQ(probe.albumTitle().getX(), 24 + 470 + 34);
    // Embedded: no CLOSE, so PLAY ALBUM sits at the right edge of the bottom bar.
    EXPECT_EQ(probe.playButton().getBounds(), Rect(1632 - 176 + 2, 814, 172, 52));
    // Buttons sit 2 inside their slots. PLAY ALBUM has a slot of 176 ending at 1656 - 24 = 1632;
    // this one has a slot of 162 to its left after a gap of 8, so it starts at 1288 and is 158
    // wide.
    EXPECT_EQ(probe.addToPlaylistButton().getBounds(), Rect(1632 - 176 - 8 - 162 + 2, 814, 158, 52));
    EXPECT_EQ(probe.favoriteButton().getBounds(), Rect(26, 814, 154, 52));
    EXPECT_FALSE(probe.summaryLabel().isVisible());
    EXPECT_FALSE(probe.notesEditor().isVisible());

    auto window = makeBrowser(LibraryLaunchMode::Home, {}, 960, 860, false);
    AlbumBrowserProbe narrow(*window);
    // The album is put on the reference list before it is opened, because the summary and roles
    // checked below belong to a reference album.
    ASSERT_TRUE(narrow.change(LibraryList::references, folder, true));
    narrow.openAlbum(folder, true);
    // A third of 960 is 320, so the hero column is held at its minimum of 330.
    EXPECT_EQ(narrow.albumTitle().getX(), 24 + 330 + 34);
    EXPECT_EQ(narrow.closeButton().getBounds(), Rect(936 - 92 + 2, 782, 88, 52));
    EXPECT_EQ(narrow.playButton().getRight(), 936 - 92 - 8 - 2);
    // A reference album: summary line, and the expanded panel with the role buttons is 230 high.
    EXPECT_TRUE(narrow.summaryLabel().isVisible());
    EXPECT_TRUE(narrow.roleButton(0).isVisible());
    // Five buttons share 936 - 388 = 548 less four gaps of 4: 532 / 5 = 106, rounded down. The
    // last one therefore ends at 388 + 4 * 110 + 106 = 934, two short of the edge.
    EXPECT_EQ(narrow.roleButton(0).getBounds(), Rect(388, 568, (936 - 388 - 16) / 5, 30));
    EXPECT_EQ(narrow.roleButton(4).getRight(), 388 + 4 * ((936 - 388 - 16) / 5 + 4) + (936 - 388 - 16) / 5);
    EXPECT_TRUE(narrow.notesEditor().isVisible());
    EXPECT_EQ(narrow.notesEditor().getBottom(), 780); // the bottom bar starts there

    // A folder that is gone shows the grid again.
    narrow.openAlbum(folder + "-missing", true);
    EXPECT_TRUE(narrow.rootList().isVisible());
    EXPECT_FALSE(narrow.notesEditor().isVisible());
}

TEST_F(BrowserFixture, LaunchModesSetTitlesSubtitlesAndFilters)
{
    const juce::String start = "Add a music folder, drop one here, or open Favorites";
    const struct
    {
        int mode;
        const char* title;
        juce::String subtitle;
        // The filter numbers and the box ids are separate scales. A format id is the filter plus
        // 1, while collection filters 4 and 5 have ids 3 and 4. Mode 5 sets collection filter 1
        // yet leaves the box on id 1, the same id that filter 0 shows.
        int collection, format, collectionId, formatId;
    } cases[] = {
        {0, "LUMENTIDE MUSIC LIBRARY", start, 0, 0, 1, 1},
        {1, "LUMENTIDE ALBUMS", "ALBUMS  |  browse the selected library source", 0, 0, 1, 1},
        {10, "LUMENTIDE FOLDERS", "LIBRARY SOURCES  |  choose, add, remove or refresh a music location", 0, 0, 1, 1},
        {14, "LUMENTIDE MUSIC LIBRARY", start, 0, 0, 1, 1},
        {-1, "LUMENTIDE MUSIC LIBRARY", start, 0, 0, 1, 1},
        {6, "LUMENTIDE RECENT", "RECENT  |  albums heard in the last 30 days", 5, 0, 4, 1},
        {7, "LUMENTIDE MUSIC", start, 0, 1, 1, 2},
        {8, "LUMENTIDE MUSIC", "PCM VIEW  |  cached technical index", 0, 7, 1, 8},
        {9, "LUMENTIDE MUSIC", start, 4, 0, 3, 1},
        {5, "LUMENTIDE MUSIC LIBRARY", "Music you love. Open a record and press Play.", 1, 0, 1, 1},
    };
    // Modes are cast from plain numbers so that values such as 14 and -1 can be tried too; both
    // must give the same result as mode 0.
    for (const auto& c : cases)
    {
        auto browser = makeBrowser(static_cast<LibraryLaunchMode>(c.mode), {}, 1440, 860, false);
        AlbumBrowserProbe probe(*browser);
        EXPECT_EQ(probe.title().getText(), c.title) << c.mode;
        EXPECT_EQ(probe.subtitle().getText(), c.subtitle) << c.mode;
        EXPECT_EQ(probe.collectionFilter(), c.collection) << c.mode;
        EXPECT_EQ(probe.formatFilter(), c.format) << c.mode;
        EXPECT_EQ(probe.collectionBox().getSelectedId(), c.collectionId) << c.mode;
        EXPECT_EQ(probe.formatBox().getSelectedId(), c.formatId) << c.mode;
        EXPECT_EQ(probe.view(), 0) << c.mode;
    }
}

TEST_F(BrowserFixture, TheTitleWaitsForTheFirstShow)
{
    // Built directly, since makeBrowser would already have run the deferred step whose absence is
    // checked here.
    AlbumBrowser browser(*model, LibraryLaunchMode::Home, "x");
    AlbumBrowserProbe probe(browser);
    EXPECT_EQ(probe.title().getText(), "LUMENTIDE MUSIC");
    EXPECT_EQ(probe.search().getText(), "");
    test::runMessageLoop(30);
    EXPECT_EQ(probe.title().getText(), "LUMENTIDE MUSIC LIBRARY");
}

TEST_F(BrowserFixture, FilterBoxesAndSearchFilterTheAlbums)
{
    auto browser = makeBrowser(LibraryLaunchMode::Home, {}, 1440, 860, false);
    AlbumBrowserProbe probe(*browser);
    // The paths need not exist, as the text filter works on the strings. Replacing the list does
    // not refilter by itself, so applyFilters follows; the visible albums are indexes into this
    // list.
    probe.albumFolders() = {"/Music/Miles Davis/Kind of Blue", "/Music/Bach/Goldberg", "/Music/Davis/Live"};
    probe.applyFilters();
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({0, 1, 2}));

    // The text is trimmed and matched without regard to case against the whole path, so album 2
    // passes because of its parent folder "Davis".
    probe.search().setText("  DAVIS ", true); // the editor reports the change asynchronously
    test::runMessageLoop(20);
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({0, 2}));

    // Filters that need the technical index or the history pass no album while none can be read.
    probe.collectionBox().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(probe.collectionFilter(), 3);
    EXPECT_TRUE(probe.visibleAlbums().isEmpty());
    probe.collectionBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(probe.collectionFilter(), 0);
    probe.formatBox().setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(probe.formatFilter(), 3);
    EXPECT_TRUE(probe.visibleAlbums().isEmpty());
    // The search text still applies after both boxes are back at id 1, so the result is albums 0
    // and 2 and not the three of the start.
    probe.formatBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({0, 2}));
}

TEST_F(BrowserFixture, InitialSearchIsInTheBoxSelectedAndFocused)
{
    ASSERT_TRUE(displayReady) << "Xvfb did not start";

    auto browser = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, "Kind of");
    AlbumBrowserProbe probe(*browser);
    // Set before the loop first runs, so that the deferred step, which fills in the search text,
    // has these albums to filter.
    probe.albumFolders() = {"/Music/Kind of Blue", "/Music/Goldberg"};
    browser->setBounds(0, 0, 1440, 860);
    browser->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    browser->setVisible(true);
    // The return value is ignored because the next check fails anyway if the text never arrives.
    test::runMessageLoopUntil([&] { return probe.search().getText().isNotEmpty(); });

    EXPECT_EQ(probe.search().getText(), "Kind of");
    // The whole text is selected: "Kind of" has 7 characters, so the range is 0 to 7.
    EXPECT_EQ(probe.search().getHighlightedRegion(), juce::Range<int>(0, 7));
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return probe.search().hasKeyboardFocus(true); }));
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({0}));

    // Without a search text the box stays empty and unfocused.
    auto plain = std::make_unique<AlbumBrowser>(*model, LibraryLaunchMode::Home, juce::String());
    AlbumBrowserProbe plainProbe(*plain);
    plain->setBounds(0, 0, 1440, 860);
    plain->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    plain->setVisible(true);
    // Something that must not happen cannot be waited for, so the loop runs for a fixed time
    // before the box is checked.
    test::runMessageLoop(100);
    EXPECT_EQ(plainProbe.search().getText(), "");
    EXPECT_FALSE(plainProbe.search().hasKeyboardFocus(true));
    plain->removeFromDesktop();
    browser->removeFromDesktop();
}

TEST_F(BrowserFixture, TwoBrowsersAddingToOneListKeepBothEntries)
{
    auto page = makeBrowser(LibraryLaunchMode::Home, {}, 1656, 892, true);
    auto window = makeBrowser(LibraryLaunchMode::Home, {}, 1440, 860, false);
    AlbumBrowserProbe pageProbe(*page), windowProbe(*window);

    ASSERT_TRUE(pageProbe.change(LibraryList::albumFavorites, "/Albums/From the page", true));
    // This browser was built before the page added its entry. The change must start from the file
    // as it is now; writing back the list loaded at construction would drop the page's album.
    ASSERT_TRUE(windowProbe.change(LibraryList::albumFavorites, "/Albums/From the window", true));
    EXPECT_EQ(indexFile("album_favorites.txt").loadFileAsString(), "/Albums/From the page\r\n/Albums/From the window");
    EXPECT_EQ(windowProbe.lists().albumFavorites,
              juce::StringArray({"/Albums/From the page", "/Albums/From the window"}));

    ASSERT_TRUE(pageProbe.change(LibraryList::sources, "/Music/A", true));
    ASSERT_TRUE(windowProbe.change(LibraryList::sources, "/Music/B", true));
    EXPECT_EQ(indexFile("sources.txt").loadFileAsString(), "/Music/A\r\n/Music/B");
}

TEST_F(BrowserFixture, NetworkRootsAreLookedUpByRootAndShare)
{
    // The list files are written before the browser is made, so that they are there when it loads
    // its roots, and writing them needs the folder to exist.
    ASSERT_TRUE(indexFile("network-sources.txt").getParentDirectory().createDirectory());
    ASSERT_TRUE(
        indexFile("network-sources.txt").replaceWithText("\\\\nas\\Music\\Jazz\t/mnt/nas-jazz\r\nsmb://box/share/"));
    ASSERT_TRUE(indexFile("sources.txt").replaceWithText("/Music/Local Albums\r\n/"));
    auto browser = makeBrowser(LibraryLaunchMode::Home, {}, 1440, 860, false);
    AlbumBrowserProbe probe(*browser);

    EXPECT_EQ(probe.roots(), juce::StringArray({"/Music/Local Albums", "/", "/mnt/nas-jazz", "\\\\box\\share"}));
    // The lookup ignores case, and the name comes from the end of the share, "Jazz", not from the
    // mount folder "nas-jazz".
    EXPECT_EQ(probe.displayName("/MNT/NAS-JAZZ"), "Jazz");
    EXPECT_EQ(probe.displayName("\\\\box\\share"), "share");
    EXPECT_EQ(probe.displayName("/Music/Local Albums"), "Local Albums");
    EXPECT_EQ(probe.displayName("/"), "");
    EXPECT_EQ(probe.sharePathFor("/mnt/nas-jazz"), "\\\\nas\\Music\\Jazz");
    EXPECT_EQ(probe.sharePathFor("/Music/Local Albums"), "");
    // A network root with no state set yet counts as Saved, while a root that is not a network
    // source reports Offline.
    EXPECT_EQ(probe.stateOf("/mnt/nas-jazz"), AlbumBrowser::NetworkState::Saved);
    EXPECT_EQ(probe.stateOf("/Music/Local Albums"), AlbumBrowser::NetworkState::Offline);
    // The state is set under another spelling of the share, with other slashes and case, and must
    // still be found through the mount path.
    probe.setState("smb://NAS/music/jazz", AlbumBrowser::NetworkState::Online);
    EXPECT_EQ(probe.stateOf("/mnt/nas-jazz"), AlbumBrowser::NetworkState::Online);
}

TEST_F(BrowserFixture, CloseEndsTheLibraryWindowThatHoldsTheBrowser)
{
    ASSERT_TRUE(displayReady) << "Xvfb did not start";
    // A plain pointer, because setOwned hands the browser to the dialog, which deletes it. Neither
    // it nor the probe may be used once the window has closed.
    auto* browser = new AlbumBrowser(*model, LibraryLaunchMode::Home, {});
    browser->setSize(1440, 860);
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(browser);
    options.dialogTitle = "Lumentide Music";
    options.useNativeTitleBar = true;
    // The safe pointer turns null when the window is deleted, which is how the wait at the end
    // sees that CLOSE worked.
    juce::Component::SafePointer<juce::DialogWindow> window(options.launchAsync());
    ASSERT_NE(window, nullptr);
    test::runMessageLoop(50);

    AlbumBrowserProbe probe(*browser);
    ASSERT_TRUE(probe.closeButton().isVisible());
    probe.closeButton().triggerClick();
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return window == nullptr; }));
}

TEST_F(BrowserFixture, ReferenceToolsOpensOneMoreConsoleWindowPerClick)
{
    ASSERT_TRUE(displayReady) << "Xvfb did not start";
    auto browser = makeBrowser(LibraryLaunchMode::Home, {}, 1440, 860, false);
    AlbumBrowserProbe probe(*browser);
    EXPECT_FALSE(probe.referenceToolsButton().isVisible()); // no control on screen opens it
    // Looks the windows up afresh on each call and returns safe pointers, so a caller can watch
    // one of them being deleted.
    const auto consoles = []
    {
        std::vector<juce::Component::SafePointer<juce::DialogWindow>> found;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* window = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
                if (window->getName() == "Lumentide Reference Listening")
                    found.emplace_back(window);
        return found;
    };
    for (int clicks = 1; clicks <= 2; ++clicks)
    {
        // triggerClick works on a hidden button too, and its click arrives through the message
        // loop, hence the wait for the count.
        probe.referenceToolsButton().triggerClick();
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return int(consoles().size()) == clicks; })) << clicks;
    }
    auto* content = consoles()[0]->getContentComponent();
    ASSERT_NE(dynamic_cast<ReferenceConsole*>(content), nullptr);
    for (auto& window : consoles())
    {
        // CLOSE is found as the console's last child, so adding a child after it breaks this
        // lookup; the check of the button's text below catches that before anything is clicked.
        auto* close = dynamic_cast<juce::TextButton*>(window->getContentComponent()->getChildren().getLast());
        ASSERT_NE(close, nullptr);
        ASSERT_EQ(close->getButtonText(), "CLOSE");
        close->triggerClick();
        EXPECT_TRUE(test::runMessageLoopUntil([&] { return window == nullptr; }));
    }
}
