/*
 * Drives the album browser through a probe and judges it by what it paints and which windows it
 * opens. The fixture writes an album of two WAV files; a test builds a browser on it, opens a view
 * and then reads pixels from a snapshot or looks for a real menu or dialog. Clicks, focus and
 * windows take effect only while the message loop runs, so a test runs the loop between an action
 * and its check. Tests that put the browser on the desktop take it off again at their end.
 */
#include "library/browser/AlbumBrowser.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/ui/UiNotifier.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/BrowserFixture.h"
#include "tests/library/support/LibraryTree.h"
#include "tests/shell/support/RepaintCounter.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// What the user meets on the library's pages, drawn on the private X server this program starts
// (see AlbumBrowserTest.cpp): rows as painted, menus and dialogs as real windows.
struct PageFixture : test::BrowserFixture
{
    // Both files are written before a browser exists. The first gives 96000 * 3 frames at 96000
    // Hz, three seconds, which the column test expects to read as 24/96 and 0:03. The checks are
    // EXPECT because a constructor cannot use ASSERT, which returns from the function.
    PageFixture()
    {
        EXPECT_TRUE(
            test::writeBytes(album.getChildFile("01 Intro.wav"), test::pcmWav(96000, 2, 24, silence(96000 * 3))));
        EXPECT_TRUE(test::writeTone(album.getChildFile("02 Song.wav"), 2));
    }

    // One value per channel and frame, so a stereo file needs twice as many values as frames.
    static std::vector<int32_t> silence(size_t frames) { return std::vector<int32_t>(frames * 2, 0); }

    // The album's page with its tracks and their records, as opening it leaves them.
    std::unique_ptr<AlbumBrowser> albumPage(bool onScreen)
    {
        auto browser = makeBrowser();
        // Only real menus, dialogs and keyboard focus need a desktop window; a snapshot can be
        // taken of a component that has none.
        if (onScreen)
        {
            browser->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
            browser->setVisible(true);
            EXPECT_TRUE(test::runMessageLoopUntil([&] { return browser->isShowing(); }));
        }
        AlbumBrowserProbe probe(*browser);
        probe.openAlbumSummary(album.getFullPathName());
        probe.openAlbum(album.getFullPathName(), false);
        // A list box does not notice that its model has changed; this makes it ask for the number
        // of rows again.
        probe.trackList().updateContent();
        return browser;
    }

    // Member initialisers run before the constructor's body, so the folder is already set when the
    // WAV files are written into it.
    juce::File album = music.file("Artist/Album");
};

// Pixels of the teal accent, and of the dim grey text, in an area.
int countPixels(const juce::Image& image, juce::Rectangle<int> area, bool teal)
{
    int count = 0;
    // Keeps the loops inside the image when the area reaches past its edge.
    const auto clipped = area.getIntersection(image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            // Teal needs strong green and blue with red below a third of green: (30, 120, 110)
            // counts since 90 < 120, while (45, 120, 110) does not since 135 > 120. Grey needs red
            // above 50 and neighbouring channels less than 30 apart, so a dark background is left
            // out but white counts too.
            if (teal ? (g > 90 && b > 90 && r * 3 < g) : (r > 50 && std::abs(r - g) < 30 && std::abs(g - b) < 30))
                ++count;
        }
    return count;
}

// Compares only the area both images share; a difference in size does not add to the count.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); ++x)
            count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return count;
}

// The popup window the framework opened for a menu: a desktop window that is not the browser.
juce::Component* openMenuWindow(const juce::Component& besides)
{
    // Gives null until such a window is up, so callers poll it while the message loop runs. Alert
    // windows are passed over, as they are desktop windows too.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i);
            c != &besides && c->isVisible() && dynamic_cast<juce::AlertWindow*>(c) == nullptr)
            return c;
    return nullptr;
}
} // namespace

TEST(TrackColumns, FormatAndDurationTexts)
{
    struct Case
    {
        int dsd, rate, bits;
        const char* path;
        const char* expected;
    };
    // A DSD multiple wins over rate and bits. Otherwise the rate is shown in kHz, after the bit
    // depth if that is known: 88200 with 0 bits gives 88.2. Without a rate the upper-cased
    // extension stands in, even when a bit depth is present, and a path without an extension gives
    // an empty text.
    const Case cases[] = {
        {64, 2822400, 1, "/m/a.dsf", "DSD64"}, {128, 5644800, 1, "/m/a.DFF", "DSD128"},
        {0, 96000, 24, "/m/a.flac", "24/96"},  {0, 44100, 16, "/m/a.flac", "16/44.1"},
        {0, 88200, 0, "/m/a.mp3", "88.2"},     {0, 0, 0, "/m/a.Flac", "FLAC"},
        {0, 0, 24, "/m/no extension", ""},
    };
    for (const auto& c : cases)
    {
        TechnicalTrackInfo record;
        record.dsdMultiple = c.dsd, record.sampleRate = c.rate, record.bitDepth = c.bits;
        EXPECT_EQ(trackFormatText(record, c.path), c.expected) << c.path << " " << c.rate;
    }
    // Seconds are rounded before they are split, so 59.5 becomes 1:00 and not 0:60. Minutes do not
    // roll over into hours: 3725 is 62 * 60 + 5. Zero, negative and NaN durations give no text,
    // while 0.4 is a real duration and shows 0:00.
    const std::pair<double, const char*> durations[] = {{187.0, "3:07"}, {186.6, "3:07"},   {59.5, "1:00"},
                                                        {0.4, "0:00"},   {3725.0, "62:05"}, {0.0, ""},
                                                        {-3.0, ""},      {std::nan(""), ""}};
    for (const auto& [seconds, expected] : durations)
        EXPECT_EQ(trackDurationText(seconds), expected) << seconds;
    EXPECT_EQ(trackCount(1), "1 TRACK");
    EXPECT_EQ(trackCount(2), "2 TRACKS");
}

TEST_F(PageFixture, TrackRowsDrawTheFormatAndDurationColumns)
{
    auto browser = albumPage(false);
    AlbumBrowserProbe probe(*browser);
    auto& list = probe.trackList();
    ASSERT_EQ(probe.tracks().size(), 2);
    ASSERT_EQ(probe.openAlbumRecords().size(), 2);
    EXPECT_EQ(trackFormatText(probe.openAlbumRecords()[0], probe.tracks()[0].getFullPathName()), "24/96");
    EXPECT_EQ(trackDurationText(probe.openAlbumRecords()[0].duration), "0:03");
    ASSERT_GT(list.getWidth(), 400);

    // The columns of row 0 as laid out for its width: format, then duration at the right edge.
    const int w = list.getVisibleRowWidth(), h = list.getRowHeight(), n = std::min(42, w - 8), a = w - 8 - n;
    // With w = 600, n is 42 and a is 550, so r = min(550, 183, 142) = 142 and d = 48. The format
    // then covers x 458 to 544 and the duration 551 to 593. The numbers are written out here by
    // hand, so a change to the row's layout has to be repeated in them.
    const int r = std::min({a, a / 3, 142}), d = std::min(r, 48);
    const juce::Rectangle<int> format(w - r, 1, r - d - 8, h - 2), duration(w - d - 1, 1, d - 6, h - 2);
    const auto drawn = list.createComponentSnapshot(list.getLocalBounds(), true, 1.0f);
    // Lower bounds rather than exact counts, because the number of matching pixels depends on the
    // font and its smoothing.
    EXPECT_GT(countPixels(drawn, format, true), 15) << "teal format text";
    EXPECT_GT(countPixels(drawn, duration, false), 10) << "grey duration text";
    EXPECT_EQ(countPixels(drawn, duration, true), 0);
    // Row 1 (16/8) draws its own columns too.
    EXPECT_GT(countPixels(drawn, format.translated(0, h), true), 10);

    // Records of another length belong to other rows: the columns stay empty.
    probe.openAlbumRecords().removeLast();
    list.repaint();
    const auto bare = list.createComponentSnapshot(list.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(countPixels(bare, format, true), 0);
    EXPECT_EQ(countPixels(bare, duration, false), 0);
}

TEST_F(PageFixture, TheTrackMenuOpensAtTheMouse)
{
    auto browser = albumPage(true);
    AlbumBrowserProbe probe(*browser);
    auto& list = probe.trackList();
    const auto mouse = list.localPointToGlobal(juce::Point<int>(list.getWidth() / 2, 20));
    juce::Desktop::setMousePosition(mouse);
    // The X server moves the pointer in its own time; opening the menu sooner could place it at
    // the old position.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return juce::Desktop::getMousePosition() == mouse; }));

    probe.showTrackMenu(0);
    juce::Component* menu = nullptr;
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return (menu = openMenuWindow(*browser)) != nullptr; }));
    // The menu opens to the right of the mouse, or to its left where the screen ends.
    const auto bounds = menu->getScreenBounds();
    // Measures from whichever upper corner is nearer, so the check holds whether the menu opened
    // to the right or to the left.
    const auto corner = bounds.getTopLeft().getDistanceFrom(mouse) < bounds.getTopRight().getDistanceFrom(mouse)
                            ? bounds.getTopLeft()
                            : bounds.getTopRight();
    EXPECT_LT(corner.getDistanceFrom(mouse), 40)
        << "menu at " << corner.toString() << ", mouse at " << mouse.toString() << ", list bottom-left at "
        << list.getScreenBounds().getBottomLeft().toString();
    juce::PopupMenu::dismissAllActiveMenus();
    // Lets the dismissed menu finish closing while the browser still exists.
    test::runMessageLoop(30);
    browser->removeFromDesktop();
}

TEST_F(PageFixture, AnAlbumPageHasNoSourceButtonAfterThePlaylists)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    // View 3 is the playlists view; this number is not the index of its chip, which is 2 in the
    // captions test below.
    probe.showIndexView(3);
    EXPECT_FALSE(probe.addSourceButton().isVisible());
    probe.showAlbumsView();
    // With the button seen visible here, the check further down proves that opening the album
    // hides it and that it was not simply still hidden from the playlists.
    EXPECT_TRUE(probe.addSourceButton().isVisible()) << "the collection shows it";

    probe.openAlbumSummary(album.getFullPathName());
    probe.openAlbum(album.getFullPathName(), false);
    probe.trackList().updateContent();
    probe.trackList().selectRow(1); // refreshes the track buttons
    test::runMessageLoop(5);
    EXPECT_TRUE(probe.addToPlaylistButton().isVisible());
    EXPECT_FALSE(probe.addSourceButton().isVisible());
    EXPECT_FALSE(probe.removeSourceButton().isVisible());
}

TEST_F(PageFixture, CreatePlaylistTakesTypingAtOnce)
{
    auto browser = makeBrowser();
    browser->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    browser->setVisible(true);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return browser->isShowing(); }));
    AlbumBrowserProbe probe(*browser);

    probe.createPlaylist({});
    juce::AlertWindow* dialog = nullptr;
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            // The call above returns before the dialog is answered, so the dialog is found as the
            // current modal component. The cast gives null as long as there is none.
            dialog = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            return dialog != nullptr && dialog->isShowing();
        }));
    auto* field = dialog->getTextEditor("name");
    ASSERT_NE(field, nullptr);
    // False asks for focus on the field itself and not on a child of it. Typing must wait for
    // this, since the keys go to whatever has the focus.
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return field->hasKeyboardFocus(false); }));

    // Keys typed on the X server land in the field without a click.
    juce::ChildProcess typing;
    // Needs xdotool on the machine; it sends real key events, 20 ms apart.
    ASSERT_TRUE(typing.start(juce::StringArray{"xdotool", "type", "--delay", "20", "Evening"}));
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return field->getText() == "Evening"; }))
        << "typed: '" << field->getText() << "'";
    // Waits only after the text has arrived: this call blocks the message loop, and the keys could
    // not reach the field meanwhile.
    typing.waitForProcessToFinish(5000);
    dialog->exitModalState(0);
    // Runs what the closing dialog still has to do before the browser leaves the desktop.
    test::runMessageLoop(20);
    browser->removeFromDesktop();
}

TEST_F(PageFixture, LeavingForTheCollectionForgetsTrackRowCovers)
{
    const auto cover = album.getChildFile("cover.png");
    ASSERT_TRUE(test::writeImageFile(cover, test::solidImage(40, 40, juce::Colours::red)));
    const auto track = album.getChildFile("02 Song.wav").getFullPathName();
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    // Asks for the artwork anew at each call, so the checks below see whether it comes from memory
    // or from the file.
    const auto centre = [&] { return probe.trackRowArtwork(track).getPixelAt(20, 20); };
    EXPECT_EQ(centre(), juce::Colours::red);

    // From here on the file is blue, so a red answer can only be a kept image and a blue one has
    // to be a fresh read.
    ASSERT_TRUE(test::writeImageFile(cover, test::solidImage(40, 40, juce::Colours::blue)));
    EXPECT_EQ(centre(), juce::Colours::red) << "kept while the view stays";
    probe.showAlbumsView();
    EXPECT_EQ(centre(), juce::Colours::blue);
}

TEST_F(PageFixture, CoversAreDrawnAtFullStrength)
{
    // Each cover is drawn just after something translucent: the grid's shadow, the record and the
    // sleeve's shadow on the album's page, a track row's number.
    const juce::Colour wine(128, 48, 64);
    ASSERT_TRUE(test::writeImageFile(album.getChildFile("cover.png"), test::solidImage(40, 40, wine)));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    probe.showAlbums(music.folder().getFullPathName(), {album.getFullPathName()});
    // The image is handed over directly, so the cover is there when the grid is first painted. A
    // single colour survives scaling unchanged, which allows exact comparisons.
    probe.albumArtwork().set(0, test::solidImage(600, 600, wine));
    probe.applyFilters();
    const auto tile = probe.albumGrid().createComponentSnapshot({0, 0, 194, 244}, true, 1.0f);
    // The middle of the tile's width of 194. Exact equality fails if the cover is blended even
    // slightly with what lies behind it.
    EXPECT_EQ(tile.getPixelAt(97, 97), wine) << tile.getPixelAt(97, 97).toDisplayString(true);

    // The album's page: the 430-pixel square at (44, 114), over the record that shows at its right.
    probe.openAlbumAt(0);
    ASSERT_TRUE(probe.albumOpen());
    const auto page = browser->createComponentSnapshot(browser->getLocalBounds(), true, 1.0f);
    // The first point is the middle of the square, 44 + 215 and 114 + 215. The second lies just
    // inside its right edge at 474, where the record is behind the sleeve and would show through a
    // translucent cover.
    for (const auto point : {juce::Point<int>(259, 329), juce::Point<int>(470, 329)})
        EXPECT_EQ(page.getPixelAt(point.x, point.y), wine) << point.toString();

    // A playlist's row shows the track's folder's cover beside its number.
    probe.closeAlbumDetail();
    probe.setView(3);
    // The tracks are set without a playlist file, so the list has to be told to count its rows
    // again.
    probe.tracks() = {album.getChildFile("02 Song.wav")};
    probe.trackList().updateContent();
    const auto rows = probe.trackList().createComponentSnapshot(probe.trackList().getLocalBounds(), true, 1.0f);
    EXPECT_EQ(rows.getPixelAt(72, 29), wine);
}

TEST_F(PageFixture, EachViewShowsItsOwnCaptionsWhateverViewCameBefore)
{
    auto browser = makeBrowser();
    browser->setVisible(true); // repaints reach only a visible view
    AlbumBrowserProbe probe(*browser);
    const auto chips = probe.chips();
    // COLLECTION, FAVORITES, PLAYLISTS, REFERENCE, each reached from another view.
    const struct
    {
        int chip;
        const char* placeholder;
    } steps[] = {{2, "Search playlists..."},        {3, "Search albums or tracks..."},
                 {2, "Search playlists..."},        {1, "Search albums or tracks..."},
                 {0, "Search albums or tracks..."}, {1, "Search albums or tracks..."},
                 {3, "Search albums or tracks..."}, {0, "Search albums or tracks..."}};
    // The captions' row under the header, across the whole width.
    const juce::Rectangle<int> captions(0, 18 + 136, browser->getWidth(), 22);
    for (const auto& step : steps)
    {
        // Taken before the click, as the picture the window is still showing when the view
        // changes.
        const auto before = browser->createComponentSnapshot(browser->getLocalBounds(), true, 1.0f);
        auto& repaints = test::RepaintCounter::installOn(*browser);
        repaints.areas.clear(); // the repaint of installing it
        chips[static_cast<size_t>(step.chip)]->triggerClick();
        // A triggered click is delivered as a message, so nothing has happened until the loop
        // runs.
        test::runMessageLoop(40);
        // What the window shows once it has repainted what was asked: the view's own captions.
        const auto shown = repaints.repaintedOver(before).getClippedImage(captions);
        // Removes the counter, which the component owns, so the reference to it must not be used
        // after this. The next snapshot paints everything and serves as the standard: a pixel that
        // differs lies where no repaint was asked for.
        browser->setCachedComponentImage(nullptr);
        const auto fresh =
            browser->createComponentSnapshot(browser->getLocalBounds(), true, 1.0f).getClippedImage(captions);
        EXPECT_EQ(differingPixels(shown, fresh), 0) << chips[static_cast<size_t>(step.chip)]->getButtonText();
        EXPECT_EQ(probe.placeholder(), step.placeholder) << chips[static_cast<size_t>(step.chip)]->getButtonText();
    }
}

TEST_F(PageFixture, AWarningBoxHasTheWindowsItCoveredPaintedAfreshWhenItCloses)
{
    // Without a compositor the area a closed box leaves may keep showing it: the box would seem to
    // come twice. The windows it covered are repainted whole once it is answered.
    auto browser = albumPage(true);
    platform::showWarningBox("Lumentide Codec Core", "Lumentide FLAC Stream: impossibile aprire il file.\n\nx.flac");
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE(test::runMessageLoopUntil(
        [&]
        {
            box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            return box != nullptr && box->isShowing();
        }));
    // Installed once the box is up and then emptied, so that only repaints caused by closing it
    // are counted.
    auto& repaints = test::RepaintCounter::installOn(*browser);
    repaints.areas.clear();
    juce::Button* ok = nullptr;
    // Keeps the last button among the box's direct children, which is enough for a box with a
    // single button.
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
            ok = button;
    ASSERT_NE(ok, nullptr);
    ok->triggerClick();
    // The box may be deleted once it has closed, so neither it nor its button is touched from here
    // on.
    ASSERT_TRUE(test::runMessageLoopUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    test::runMessageLoop(30);
    // The recorded areas together have to cover the whole browser; repainting just the part under
    // the box would fail.
    EXPECT_TRUE(repaints.areas.containsRectangle(browser->getLocalBounds()));
    browser->setCachedComponentImage(nullptr);
    browser->removeFromDesktop();
}

TEST_F(PageFixture, AddingASourceStartsInTheMusicFolder)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::File start;
    probe.recordChooserStart(start);
    const auto dirs = home.home().getChildFile(".config/user-dirs.dirs");
    const auto musik = home.home().getChildFile("Musik");

    struct Case
    {
        const char* name;
        juce::String dirsText; // empty: no file
        bool makeFolder;
        juce::File expected;
    };
    // The Musik folder made for the second case stays for the later ones. That is why the missing
    // folder has another name, and why the relative value is refused for its form and not because
    // its folder is absent. Every case without a usable folder falls back to the home folder.
    const Case cases[] = {
        {"no user-dirs.dirs", {}, false, home.home()},
        {"$HOME form",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", true,
         musik},
        {"absolute form", "XDG_MUSIC_DIR=\"" + musik.getFullPathName() + "\"\n", true, musik},
        {"folder missing", "XDG_MUSIC_DIR=\"$HOME/Gone\"\n", false, home.home()},
        {"relative value", "XDG_MUSIC_DIR=\"Musik\"\n", true, home.home()},
    };
    for (const auto& c : cases)
    {
        // Each case starts without the file, so the settings of the one before cannot carry over.
        dirs.deleteFile();
        if (c.dirsText.isNotEmpty())
        {
            dirs.getParentDirectory().createDirectory();
            ASSERT_TRUE(dirs.replaceWithText(c.dirsText));
        }
        if (c.makeFolder)
            musik.createDirectory();
        // Cleared so that a click which never reaches the chooser fails instead of passing on the
        // previous case's folder.
        start = juce::File();
        probe.addSourceButton().triggerClick();
        test::runMessageLoop(5);
        EXPECT_EQ(start, c.expected) << c.name;
    }
}
