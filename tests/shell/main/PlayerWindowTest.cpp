// The real player under a private X server: window size, letter-boxing, scaling, real clicks.
#include "tests/shell/support/DesignMapping.h"
#include "tests/shell/support/Desktop.h"
#include "tests/shell/support/LoopbackDirectory.h"
#include "tests/shell/support/Pixels.h"
#include "tests/shell/support/SilentSoundServer.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavWriter.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumentide;

namespace
{
constexpr const char* mainWindowTitle = "^Lumentide$";
// Only ends a wait for a picture that never comes; waits end when the picture shows.
constexpr int hangLimitMs = 120000;

using test::DesignMapping;

// Writes a capture into "screenshots" beside the test (the build folder) for a reviewer to look at;
// returns where it went.
juce::File keepScreenshot(const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    // No picture (the window went) leaves no file: the framework's writer aborts on an empty image.
    if (!image.isValid())
        return file;
    if (juce::FileOutputStream out(file); out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
    return file;
}

struct PlayerWindowTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(test::onlyLoopbackNetwork())
            << "the player talks to the network: run this test inside a private network namespace (scripts/test.sh)";
        ASSERT_TRUE(display.isRunning()) << "Xvfb did not start";
    }

    // Captures the window until the condition holds on the picture (the player repaints
    // asynchronously) or the time is up; returns the last picture.
    juce::Image captureWhen(const std::string& window, const std::function<bool(const juce::Image&)>& condition,
                            int timeoutMs = static_cast<int>(test::loadedMachineLimit.count()))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            auto image = display.capture(window);
            if (image.isValid() && condition(image))
                return image;
            if (std::chrono::steady_clock::now() >= deadline)
            {
                const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
                const auto keep = keepScreenshot(image, juce::String("failed-") + test->name());
                ADD_FAILURE() << "the window did not show the expected picture; last capture in "
                              << keep.getFullPathName();
                return image;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Waits for the main window and for its first full picture (TRANSPORT lit), as a user would
    // before touching it; returns the window, or an empty id.
    std::string waitForMainWindow()
    {
        const auto windows = display.waitForWindows(mainWindowTitle);
        if (windows.size() != 1)
        {
            ADD_FAILURE() << windows.size() << " main windows";
            return {};
        }
        const DesignMapping m(display.geometry(windows[0]));
        const auto ground = m.map(700, 30);
        captureWhen(windows[0], [&](const juce::Image& i)
                    { return litPage(i, m, 0) && test::pixelNear(i, ground.x, ground.y, 0xff05090c, 0); });
        return windows[0];
    }

    static bool litPage(const juce::Image& image, const DesignMapping& m, int page)
    {
        for (int p = 0; p < 3; ++p)
        {
            const auto area = m.map(juce::Rectangle<int>(1274 + 114 * p, 9, 114, 46));
            if ((test::countAccentPixels(image, area) > 5) != (p == page))
                return false;
        }
        return true;
    }

    void expectDesignColours(const juce::Image& image, const DesignMapping& m)
    {
        const int w = image.getWidth(), h = image.getHeight();
        if (m.offsetX >= 4.0)
        {
            EXPECT_TRUE(test::pixelNear(image, (int)(m.offsetX / 2), h / 2, 0xff010406, 0)) << "left bar";
            EXPECT_TRUE(test::pixelNear(image, w - 1 - (int)(m.offsetX / 2), h / 2, 0xff010406, 0)) << "right bar";
        }
        if (m.offsetY >= 4.0)
        {
            EXPECT_TRUE(test::pixelNear(image, w / 2, (int)(m.offsetY / 2), 0xff010406, 0)) << "top bar";
            EXPECT_TRUE(test::pixelNear(image, w / 2, h - 1 - (int)(m.offsetY / 2), 0xff010406, 0)) << "bottom bar";
        }
        // The bars end where the scale says: the top bar's ground starts right after them.
        const double designRight = m.offsetX + 1680.0 * m.scale;
        const int barY = m.map(700, 30).y;
        if (m.offsetX >= 4.0)
        {
            EXPECT_TRUE(test::pixelNear(image, (int)std::floor(m.offsetX) - 1, barY, 0xff010406, 0)) << "left edge";
            EXPECT_TRUE(test::pixelNear(image, (int)std::ceil(m.offsetX) + 1, barY, 0xff05090c, 0)) << "left edge";
            EXPECT_TRUE(test::pixelNear(image, (int)std::ceil(designRight) + 1, barY, 0xff010406, 0)) << "right edge";
            EXPECT_TRUE(test::pixelNear(image, (int)std::floor(designRight) - 2, barY, 0xff05090c, 0)) << "right edge";
        }
        if (m.offsetY >= 4.0)
        {
            const int x = m.map(700, 30).x;
            EXPECT_TRUE(test::pixelNear(image, x, (int)std::floor(m.offsetY) - 1, 0xff010406, 0)) << "top edge";
            EXPECT_TRUE(test::pixelNear(image, x, (int)std::ceil(m.offsetY) + 1, 0xff05090c, 0)) << "top edge";
        }
        // The top bar's ground, just inside its design edges, and the page background below it.
        for (const auto& p : {m.map(700, 30), m.map(3, 3), m.map(1000, 58)})
            EXPECT_TRUE(test::pixelNear(image, p.x, p.y, 0xff05090c, 0)) << "top bar at " << p.toString();
        for (const auto& p : {m.map(700, 68), m.map(1660, 900), m.map(1670, 970)}) // clear of the page's glow
            EXPECT_TRUE(test::pixelNear(image, p.x, p.y, 0xff010406, 0)) << "page at " << p.toString();
        EXPECT_TRUE(litPage(image, m, 0));
    }

    // Clicks a page's button in the top bar once the window shows a page whole (a window still
    // building a page, or just rid of a box, is not yet sure to take a click), then waits for the
    // page asked for; returns the last picture, which shows it when the click took.
    juce::Image switchToPage(const std::string& window, const DesignMapping& m, int page)
    {
        captureWhen(window, [&](const juce::Image& i)
                    { return pageShown(i, m, 0) || pageShown(i, m, 1) || pageShown(i, m, 2); });
        const auto centre = m.map(juce::Rectangle<int>(1274 + 114 * page, 9, 114, 46)).getCentre();
        display.click(window, centre.x, centre.y);
        return captureWhen(window, [&](const juce::Image& i) { return pageShown(i, m, page); });
    }

    // Pixels of bright text in the area.
    static int brightPixels(const juce::Image& image, juce::Rectangle<int> area)
    {
        int bright = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                bright += image.getPixelAt(x, y).getBrightness() > 0.8f;
        return bright;
    }

    // The LIBRARY page: bright title text where the word "LIBRARY" ends the title, the source list's
    // ground, and the lit "COLLECTION" chip; none of them on the TRANSPORT page.
    static bool browserShown(const juce::Image& image, const DesignMapping& m)
    {
        const auto libraryWord = m.map(juce::Rectangle<int>(12 + 18 + 215, 76 + 18, 80, 30));
        const auto sourceList = m.map(12 + 18 + 121, 76 + 176 + 200);
        const auto collectionChip = m.map(juce::Rectangle<int>(12 + 18, 76 + 72, 142, 34));
        return litPage(image, m, 1) && brightPixels(image, libraryWord) > 40
               && test::pixelNear(image, sourceList.x, sourceList.y, 0xff080e12, 1)
               && test::countAccentPixels(image, collectionChip) > 20;
    }

    // The RADIO page: its title in the accent colour where the page's title starts.
    static bool radioShown(const juce::Image& image, const DesignMapping& m)
    {
        return litPage(image, m, 2)
               && test::countAccentPixels(image, m.map(juce::Rectangle<int>(28, 88, 100, 34))) > 40;
    }

    // A page whole: its button lit and its own content drawn.
    static bool pageShown(const juce::Image& image, const DesignMapping& m, int page)
    {
        if (page == 1)
            return browserShown(image, m);
        if (page == 2)
            return radioShown(image, m);
        const auto ground = m.map(700, 30);
        return litPage(image, m, 0) && test::pixelNear(image, ground.x, ground.y, 0xff05090c, 0);
    }

    // Waits for a box of that title, keeps its picture under the name given, and closes it with its OK
    // button once it shows it where it stays; true once the box is gone.
    bool closeBox(const char* titleRegex, const juce::String& screenshot)
    {
        const auto box = display.waitForWindows(titleRegex);
        if (box.size() != 1)
            return false;
        juce::Rectangle<int> ok;
        const auto okShown = [&](const juce::Image& i)
        {
            const auto area = display.geometry(box[0]);
            ok = {area.getWidth() / 2 - 30, area.getHeight() - 62, 60, 40};
            return i.getBounds() == area.withZeroOrigin() && brightPixels(i, ok) > 10;
        };
        const auto shown = captureWhen(box[0], okShown);
        keepScreenshot(shown, screenshot);
        if (!okShown(shown))
            return false;
        display.click(box[0], ok.getCentreX(), ok.getCentreY());
        return test::waitUntil([&] { return display.findWindows(titleRegex).empty(); });
    }

    // Clicks LIBRARY in the top bar and waits for the browser; returns the last picture.
    juce::Image openLibrary(const std::string& window)
    {
        return switchToPage(window, DesignMapping(display.geometry(window)), 1);
    }

    test::VirtualDisplay display{1920, 1040};
};
} // namespace

TEST_F(PlayerWindowTest, OpensAtItsFirstSizeWithTheDesignLetterBoxed)
{
    test::PlayerProcess player(display);
    const auto windows = display.waitForWindows(mainWindowTitle);
    ASSERT_EQ(windows.size(), 1u);
    const auto geometry = display.geometry(windows[0]);
    EXPECT_EQ(geometry.getWidth(), 1680);
    EXPECT_EQ(geometry.getHeight(), 936);
    EXPECT_EQ(geometry.getCentre(), juce::Point<int>(960, 520)); // centred on the 1920 x 1040 screen

    const DesignMapping m(geometry);
    EXPECT_NEAR(m.offsetX, 37.7, 0.1); // 936 / 980 of the design, bars left and right
    const auto image = captureWhen(windows[0], [&](const juce::Image& i) { return litPage(i, m, 0); });
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getBounds().getWidth(), 1680);
    keepScreenshot(image, "main-window-1680x936");
    expectDesignColours(image, m);
    EXPECT_TRUE(player.isRunning());
}

TEST_F(PlayerWindowTest, RunsAboveNormalPriorityWhenAllowedAndStartsAnyway)
{
    test::PlayerProcess player(display);
    ASSERT_EQ(display.waitForWindows(mainWindowTitle).size(), 1u);
    // Raising the priority needs privileges (root outside any user namespace); without them the
    // start goes on at normal priority.
    auto uidMap = juce::StringArray::fromTokens(juce::File("/proc/self/uid_map").loadFileAsString(), " \n", "");
    uidMap.removeEmptyStrings();
    const bool privileged = ::geteuid() == 0 && uidMap == juce::StringArray{"0", "0", "4294967295"};
    EXPECT_EQ(player.niceValue(), privileged ? -5 : 0);
    EXPECT_TRUE(player.isRunning());
}

TEST_F(PlayerWindowTest, ResizingRescalesTheDesign)
{
    test::PlayerProcess player(display);
    const std::vector<std::string> windows{waitForMainWindow()};
    ASSERT_FALSE(windows[0].empty());

    // Moved to the screen's corner first, so that the wide size still fits on the screen; each step
    // waits until the server reports it done, so a later request never races an earlier one.
    display.run({"xdotool", "windowmove", "--sync", windows[0], "0", "0"});
    for (const auto size : {juce::Point<int>(1200, 900), juce::Point<int>(1900, 700), juce::Point<int>(900, 540)})
    {
        display.resize(windows[0], size.x, size.y);
        const auto geometry = display.geometry(windows[0]);
        ASSERT_EQ(geometry.getWidth(), size.x);
        ASSERT_EQ(geometry.getHeight(), size.y);

        // The test waits for the rescaled picture itself: however long a loaded machine takes to
        // repaint, the picture either comes or the player is broken (the limit only ends a hang).
        const DesignMapping m(geometry);
        const auto ground = m.map(700, 30);
        const auto image = captureWhen(
            windows[0],
            [&](const juce::Image& i)
            {
                return i.getWidth() == size.x && i.getHeight() == size.y && litPage(i, m, 0)
                       && test::pixelNear(i, ground.x, ground.y, 0xff05090c, 0);
            },
            hangLimitMs);
        ASSERT_TRUE(image.isValid());
        SCOPED_TRACE(size.toString().toStdString());
        keepScreenshot(image, "resized-" + juce::String(size.x) + "x" + juce::String(size.y));
        expectDesignColours(image, m);
    }
}

TEST_F(PlayerWindowTest, RealClicksSwitchPagesAndTheGuideButtonAnswers)
{
    test::PlayerProcess player(display);
    const std::vector<std::string> windows{waitForMainWindow()};
    ASSERT_FALSE(windows[0].empty());
    const DesignMapping m(display.geometry(windows[0]));

    for (int page : {1, 2, 0, 1})
        EXPECT_TRUE(pageShown(switchToPage(windows[0], m, page), m, page)) << "page " << page;

    // A click on the guide button opens the guide over everything: its teal tip line shows.
    const auto guide = m.map(juce::Rectangle<int>(1629, 12, 38, 40));
    const auto tip = m.map(juce::Rectangle<int>(302, 884, 400, 44));
    display.click(windows[0], guide.getCentreX(), guide.getCentreY());
    const auto image =
        captureWhen(windows[0], [&](const juce::Image& i) { return test::countAccentPixels(i, tip) > 5; });
    EXPECT_GT(test::countAccentPixels(image, tip), 5);
    EXPECT_TRUE(player.isRunning());
}

TEST_F(PlayerWindowTest, ClickOnLibraryShowsTheBrowser)
{
    test::PlayerProcess player(display);
    const std::vector<std::string> windows{waitForMainWindow()};
    ASSERT_FALSE(windows[0].empty());
    const DesignMapping m(display.geometry(windows[0]));
    EXPECT_FALSE(browserShown(display.capture(windows[0]), m));
    const auto image = openLibrary(windows[0]);
    EXPECT_TRUE(browserShown(image, m));
    keepScreenshot(image, "library-page");
    EXPECT_TRUE(player.isRunning());
}

TEST_F(PlayerWindowTest, ALibrarySourceWithATruncatedCoverKeepsThePlayerUp)
{
    // One album whose cover.png is cut in half, as a download stopped midway leaves it.
    test::TempFolder data;
    const auto album = data.file("Music/Artist/Album");
    ASSERT_TRUE(album.createDirectory());
    ASSERT_TRUE(test::writeBytes(album.getChildFile("01 One.wav"),
                                 test::pcmWav(8000, 2, 16, std::vector<int32_t>(8000 * 2, 1000))));
    juce::Image picture(juce::Image::RGB, 600, 600, false);
    picture.clear({0, 0, 600, 300}, juce::Colours::teal);
    auto png = test::pngBytes(picture);
    png.resize(png.size() / 2);
    ASSERT_TRUE(album.getChildFile("cover.png").replaceWithData(png.data(), png.size()));
    const auto index = data.file("Lumentide/LibraryIndex");
    ASSERT_TRUE(index.createDirectory());
    ASSERT_TRUE(index.getChildFile("sources.txt").replaceWithText(data.file("Music").getFullPathName()));

    test::PlayerProcess player(display, {{"XDG_DATA_HOME", data.folder().getFullPathName().toStdString()}});
    const std::vector<std::string> windows{waitForMainWindow()};
    ASSERT_FALSE(windows[0].empty());
    const DesignMapping m(display.geometry(windows[0]));
    EXPECT_TRUE(browserShown(openLibrary(windows[0]), m));
    // The album's cover is looked for once the source is read; the player is still there after it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(player.isRunning());
    const auto image = display.capture(windows[0]);
    EXPECT_TRUE(browserShown(image, m));
    keepScreenshot(image, "library-truncated-cover");
}

// Out of sight (unmapped, as a window manager minimises) the window paints nothing; back in sight it
// shows its page at once and answers clicks as before.
TEST_F(PlayerWindowTest, AWindowBackFromOutOfSightShowsItsPageAndAnswers)
{
    test::PlayerProcess player(display);
    const auto window = waitForMainWindow();
    ASSERT_FALSE(window.empty());
    const DesignMapping m(display.geometry(window));
    ASSERT_TRUE(display.run({"xdotool", "windowunmap", "--sync", window}).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(display.run({"xdotool", "windowmap", "--sync", window}).has_value());
    const auto ground = m.map(700, 30);
    const auto back =
        captureWhen(window, [&](const juce::Image& i)
                    { return litPage(i, m, 0) && test::pixelNear(i, ground.x, ground.y, 0xff05090c, 0); });
    EXPECT_TRUE(litPage(back, m, 0));

    EXPECT_TRUE(pageShown(switchToPage(window, m, 2), m, 2));
    EXPECT_TRUE(player.isRunning());
}

TEST_F(PlayerWindowTest, TwoCopiesOpenTwoWindows)
{
    test::PlayerProcess first(display);
    ASSERT_EQ(display.waitForWindows(mainWindowTitle, 1).size(), 1u);
    test::PlayerProcess second(display);
    const auto windows = display.waitForWindows(mainWindowTitle, 2);
    EXPECT_EQ(windows.size(), 2u);
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(second.isRunning());
}

TEST_F(PlayerWindowTest, FirstSizeFollowsASmallerScreen)
{
    test::VirtualDisplay small(1280, 680);
    ASSERT_TRUE(small.isRunning());
    test::PlayerProcess player(small);
    const auto windows = small.waitForWindows(mainWindowTitle);
    ASSERT_EQ(windows.size(), 1u);
    const auto geometry = small.geometry(windows[0]);
    EXPECT_EQ(geometry.getWidth(), 1178);
    EXPECT_EQ(geometry.getHeight(), 612);
}

TEST_F(PlayerWindowTest, ADeeplyNestedRadioStateFileLeavesThePlayerUpAndUsable)
{
    // The RADIO page reads its state file while the window is built: 60,000 levels of nesting once
    // crashed the player at every start.
    test::TempFolder data;
    const auto state = data.file("Lumentide/radio-intelligence-v1.json");
    ASSERT_TRUE(state.getParentDirectory().createDirectory());
    ASSERT_TRUE(state.replaceWithText("{\"version\": 2, \"favorites\": " + juce::String::repeatedString("[", 60000)
                                      + juce::String::repeatedString("]", 60000) + "}"));
    test::PlayerProcess player(display, {{"XDG_DATA_HOME", data.folder().getFullPathName().toStdString()}});
    const std::vector<std::string> windows{waitForMainWindow()};
    ASSERT_FALSE(windows[0].empty());
    // The file is kept aside as unreadable, and a box says so; its OK button closes it.
    const char* const boxTitle = "^Lumentide kept files aside$";
    const auto box = display.waitForWindows(boxTitle);
    ASSERT_EQ(box.size(), 1u);
    // The box takes the click once it shows its OK button where it stays; the click took when the
    // box is gone.
    juce::Rectangle<int> ok;
    const auto okShown = [&](const juce::Image& i)
    {
        const auto area = display.geometry(box[0]);
        ok = {area.getWidth() / 2 - 30, area.getHeight() - 62, 60, 40};
        return i.getBounds() == area.withZeroOrigin() && brightPixels(i, ok) > 10;
    };
    ASSERT_TRUE(okShown(captureWhen(box[0], okShown))) << "the box shows its OK button";
    display.click(box[0], ok.getCentreX(), ok.getCentreY());
    ASSERT_TRUE(test::waitUntil([&] { return display.findWindows(boxTitle).empty(); })) << "the box closed";
    const DesignMapping m(display.geometry(windows[0]));
    for (int page : {2, 1, 2})
        EXPECT_TRUE(pageShown(switchToPage(windows[0], m, page), m, page)) << "page " << page;
    EXPECT_TRUE(player.isRunning());
}

TEST_F(PlayerWindowTest, AStationWhoseFaviconIsADeepSvgIsShownWithoutItsLogo)
{
    // The first top station's favicon nests 20,000 groups in 140 KB: its logo run, which starts with
    // the player, once overflowed the XML parser's stack about 12 s after every start.
    radiohost::test::StreamServer site;
    radiohost::test::StreamRoute favicon;
    favicon.body = test::bytesOf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                                 + juce::String::repeatedString("<g>", 20000).toStdString()
                                 + juce::String::repeatedString("</g>", 20000).toStdString() + "</svg>");
    favicon.headers = {"Content-Type: image/svg+xml"};
    site.serve("/favicon.svg", favicon);
    test::StationFixture station{"id-deep", "Deep Logo FM", site.url("/stream.mp3"), "MP3", 128, 10, "Country"};
    station.favicon = site.url("/favicon.svg");
    test::LoopbackDirectory directory(test::stationsJson({station}));
    ASSERT_TRUE(directory.isRunning()) << directory.whyNotRunning();

    test::PlayerProcess player(display, {}, {}, directory.playerLauncher());
    const std::vector<std::string> windows{waitForMainWindow()};
    ASSERT_FALSE(windows[0].empty());
    const DesignMapping m(display.geometry(windows[0]));
    // The run tries the favicon first and, finding no other source, ends without a logo.
    const auto log = player.dataFolder().getChildFile("logs/radio-artwork.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (player.isRunning() && !log.loadFileAsString().contains("FINAL")
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto trace = log.loadFileAsString();
    EXPECT_TRUE(trace.contains("MISS source=selected-directory-favicon url=" + juce::String(station.favicon))) << trace;
    EXPECT_TRUE(trace.contains("FINAL MISS")) << trace;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(player.isRunning());

    // The RADIO page shows the station: its name in the hero, and its letters in the logo tile.
    ASSERT_TRUE(pageShown(switchToPage(windows[0], m, 2), m, 2));
    const auto tile = m.map(juce::Rectangle<int>(12 + 38, 76 + 192 + 18, 148, 148));
    const auto nameLine = m.map(juce::Rectangle<int>(12 + 208, 76 + 192 + 14, 300, 36));
    const auto image = captureWhen(
        windows[0], [&](const juce::Image& i)
        { return litPage(i, m, 2) && test::countAccentPixels(i, tile) > 40 && brightPixels(i, nameLine) > 100; });
    keepScreenshot(image, "radio-deep-svg-favicon");
    EXPECT_GT(test::countAccentPixels(image, tile), 40) << "the station's letters in the tile";
    EXPECT_GT(brightPixels(image, nameLine), 100) << "the station's name";
    for (int page : {0, 2})
        EXPECT_TRUE(pageShown(switchToPage(windows[0], m, page), m, page)) << "page " << page;
    EXPECT_TRUE(player.isRunning());
}

// Names whose bytes are not UTF-8 where the player meets them through the framework alone: its
// argument, the folder it starts in, a font in the user's font folder, and a folder its file chooser
// lists. Overlong forms measure shorter than they are and a lead byte at the end has no byte after
// it; the player starts, lists them, and quits with status 0.
TEST_F(PlayerWindowTest, NamesThatAreNotUtf8LeaveThePlayerUp)
{
    test::TempFolder temp;
    const auto root = temp.folder().getFullPathName().toStdString();
    const std::string letters(200, 'a');
    const std::string overlong = "\xc0\x80" + letters;
    const auto make = [](const std::string& path, bool folder)
    {
        if (folder)
            return ::mkdir(path.c_str(), 0755) == 0;
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        return fd >= 0 && ::close(fd) == 0;
    };
    const auto startsIn = root + "/" + overlong;
    ASSERT_TRUE(make(startsIn, true));
    // The chooser opens where the player starts, on one folder; inside it, the names.
    const auto music = root + "/Music";
    const auto inner = music + "/Inner";
    ASSERT_TRUE(make(music, true) && make(inner, true));
    for (const auto& [name, folder] :
         std::vector<std::pair<std::string, bool>>{{overlong + ".flac", false},
                                                   {"A\xe0.wav", false},
                                                   {"\xe0\x80\x80" + letters, true},
                                                   {"\xf0\x80\x80\x80" + letters + ".dsf", false},
                                                   {"\xc1\xbf.mp3", false},
                                                   {"\xff\xfe", true},
                                                   {"01 Plain.wav", false}})
        ASSERT_TRUE(make(inner + "/" + name, folder)) << name;
    const auto data = root + "/data";
    ASSERT_TRUE(make(data, true) && make(data + "/fonts", true));
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                           data + "/fonts/" + overlong + ".ttf", copied))
        << copied.message();

    struct Door
    {
        const char* what;
        std::map<std::string, std::string> environment;
        std::string folder;
        std::vector<std::string> arguments;
    };
    for (const auto& door :
         {Door{"its argument", {}, {}, {overlong, "A\xe0"}}, Door{"the folder it starts in", {}, startsIn, {}},
          Door{"a font in the user's font folder", {{"XDG_DATA_HOME", data}}, {}, {}}})
    {
        test::PlayerProcess player(display, door.environment, door.folder, {}, door.arguments);
        ASSERT_FALSE(waitForMainWindow().empty()) << door.what;
        const auto status = player.terminate(20000);
        ASSERT_TRUE(status.has_value()) << door.what << ": the player did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << door.what << ": wait status " << *status;
        EXPECT_TRUE(display.findWindows(mainWindowTitle).empty());
    }

    // PLAY with nothing loaded opens the chooser on "Inner"; a double click lists the names in it.
    test::PlayerProcess player(display, {}, music);
    const auto window = waitForMainWindow();
    ASSERT_FALSE(window.empty());
    const DesignMapping m(display.geometry(window));
    const auto play = m.map(870, 486);
    display.click(window, play.x, play.y);
    const char* const chooserTitle = "^Open tracks, album or music folder$";
    const auto choosers = display.waitForWindows(chooserTitle);
    ASSERT_EQ(choosers.size(), 1u);
    const juce::Rectangle<int> firstEntry(50, 86, 80, 16), seventhEntry(50, 86 + 6 * 22, 80, 16);
    captureWhen(choosers[0], [&](const juce::Image& i) { return brightPixels(i, firstEntry) > 20; });
    display.click(choosers[0], firstEntry.getCentreX(), firstEntry.getCentreY(), 2);
    // Seven entries now, where there was one: the files and folders under their names as read.
    const auto listed =
        captureWhen(choosers[0], [&](const juce::Image& i) { return brightPixels(i, seventhEntry) > 20; });
    keepScreenshot(listed, "chooser-names-not-utf8");
    ASSERT_TRUE(player.isRunning());
    // The last, "A" and U+FFFD ".wav", is chosen with a double click: the player says why it cannot
    // open it.
    display.click(choosers[0], seventhEntry.getCentreX(), seventhEntry.getCentreY(), 2);
    const auto boxes = display.waitForWindows("^Lumentide Codec Core$");
    ASSERT_EQ(boxes.size(), 1u) << "no box for a track whose name is not UTF-8";
    keepScreenshot(display.capture(boxes[0]), "box-name-not-utf8");
    EXPECT_TRUE(display.findWindows(chooserTitle).empty());
    const auto status = player.terminate(20000);
    ASSERT_TRUE(status.has_value()) << "the player did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// Real double clicks on the album grid, two X clicks 60 ms or 300 ms apart, on the first tile and on
// one of the last row once the grid is scrolled to its end: each plays its album (the transport
// counts its track's start in the listening history it saves at the quit) and shows TRANSPORT. A
// single click only opens its album. The source is read at the start while LIBRARY is hidden, so
// the grid must be laid out at its real width when shown for its last row to be where it is looked
// for.
TEST_F(PlayerWindowTest, ADoubleClickOnATilePlaysItsAlbumAndASingleClickOnlyOpensIt)
{
    if (!test::SilentSoundServer::available())
        GTEST_SKIP() << "pulseaudio cannot run here: the player has no output to play through";
    test::SilentSoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.failure();
    // 30 albums of one short track: five rows of seven tiles, the last row holding two.
    test::TempFolder data;
    const auto music = data.file("Music");
    const auto album = [&](int position) { return music.getChildFile("Album " + juce::String(position + 1)); };
    for (int position = 0; position < 30; ++position)
        ASSERT_TRUE(test::writeBytes(album(position).getChildFile("01 Track.wav"),
                                     test::pcmWav(8000, 2, 16, std::vector<int32_t>(8000 * 2 * 4, 700))));

    // Tiles in the design: the grid's viewport at (290, 252), 1360 x 652, cells of 194 x 244 in rows
    // of seven; the grid scrolled to its end shows its last 652 of 5 x 244 + 12.
    const auto coverPoint = [](int position, int scrolled) -> juce::Point<int> {
        return {290 + position % 7 * 194 + 97, 252 + position / 7 * 244 + 97 - scrolled};
    };
    constexpr int endOfGrid = 5 * 244 + 12 - 652;
    const auto tileShown = [](const juce::Image& image, const DesignMapping& m, juce::Point<int> cover)
    {
        // The cover's ground without a picture, clear of its "LP".
        const auto at = m.map(cover.x - 60, cover.y - 60);
        return test::pixelNear(image, at.x, at.y, 0xff0d151b, 2);
    };

    const struct
    {
        int firstDelayMs, scrolledDelayMs;
    } runs[] = {{60, 300}, {300, 60}};
    for (const auto& run : runs)
    {
        const auto folder = data.file("Data " + juce::String(run.firstDelayMs));
        const auto index = folder.getChildFile("Lumentide/LibraryIndex");
        ASSERT_TRUE(index.createDirectory());
        ASSERT_TRUE(index.getChildFile("sources.txt").replaceWithText(music.getFullPathName()));
        auto environment = server.environment();
        environment["XDG_DATA_HOME"] = folder.getFullPathName().toStdString();
        test::PlayerProcess player(display, environment);
        const auto window = waitForMainWindow();
        ASSERT_FALSE(window.empty());
        const DesignMapping m(display.geometry(window));
        const auto doubleClick = [&](juce::Point<int> design, int delayMs)
        {
            const auto at = m.map(design.x, design.y);
            display.click(window, at.x, at.y, 2, delayMs);
        };

        // The first tile, double-clicked: its album plays and TRANSPORT shows.
        {
            SCOPED_TRACE(std::to_string(run.firstDelayMs) + " ms on the first tile");
            openLibrary(window);
            captureWhen(window, [&](const juce::Image& i) { return tileShown(i, m, coverPoint(0, 0)); });
            doubleClick(coverPoint(0, 0), run.firstDelayMs);
            captureWhen(window, [&](const juce::Image& i) { return pageShown(i, m, 0); });
        }
        // Back on the grid, scrolled to its end: a tile of the last row.
        {
            SCOPED_TRACE(std::to_string(run.scrolledDelayMs) + " ms on a tile of the scrolled grid");
            openLibrary(window);
            const auto wheelAt = m.map(700, 500);
            display.run(
                {"xdotool", "mousemove", "--window", window, std::to_string(wheelAt.x), std::to_string(wheelAt.y)});
            display.run({"xdotool", "click", "--repeat", "40", "--delay", "20", "5"});
            const auto scrolled =
                captureWhen(window, [&](const juce::Image& i) { return tileShown(i, m, coverPoint(29, endOfGrid)); });
            keepScreenshot(scrolled, "library-grid-scrolled-" + juce::String(run.firstDelayMs));
            doubleClick(coverPoint(29, endOfGrid), run.scrolledDelayMs);
            captureWhen(window, [&](const juce::Image& i) { return pageShown(i, m, 0); });
        }
        // A single click opens an album and plays nothing: the page stays, past a double click's time.
        {
            SCOPED_TRACE("a single click");
            openLibrary(window);
            const auto single = m.map(coverPoint(22, endOfGrid).x, coverPoint(22, endOfGrid).y);
            captureWhen(window, [&](const juce::Image& i) { return tileShown(i, m, coverPoint(22, endOfGrid)); });
            display.click(window, single.x, single.y, 1);
            captureWhen(window, [&](const juce::Image& i)
                        { return litPage(i, m, 1) && !tileShown(i, m, coverPoint(22, endOfGrid)); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const auto after = display.capture(window);
            EXPECT_TRUE(litPage(after, m, 1)) << "a single click left LIBRARY";
            keepScreenshot(after, "library-single-click-" + juce::String(run.firstDelayMs));
        }

        const auto status = player.terminate(20000);
        ASSERT_TRUE(status.has_value()) << "the player did not end";
        const auto history = juce::parseXML(folder.getChildFile("Lumentide/LibraryIndex/ListeningHistory.xml"));
        ASSERT_NE(history, nullptr) << "no listening history was saved";
        const auto started = [&](int position)
        {
            const auto* entry = history->getChildByAttribute("path", album(position).getFullPathName());
            return entry != nullptr && entry->getIntAttribute("trackStarts") >= 1;
        };
        EXPECT_TRUE(started(0)) << run.firstDelayMs << " ms: the first tile's album did not play\n"
                                << history->toString();
        EXPECT_TRUE(started(29)) << run.scrolledDelayMs << " ms: the scrolled tile's album did not play\n"
                                 << history->toString();
        EXPECT_FALSE(started(22)) << "a single click played its album";
    }
}

namespace
{
// Every name below a folder, by its bytes, with each regular file's bytes.
std::map<std::string, std::string> treeOf(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        std::string bytes;
        if (entry.is_regular_file())
        {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        tree[entry.path().string()] = bytes;
    }
    return tree;
}
} // namespace

// The player's data folder named by bytes that are not UTF-8 ("xd-" C0 80 in XDG_DATA_HOME): the
// start says so on standard error and in a box, the player goes on with no saved state, and after a
// quit the user's folder is as it was and nothing was made beside it (under the name as the
// framework reads it, nor as Windows-1252 reads it).
TEST_F(PlayerWindowTest, ADataFolderWhosePathIsNotUtf8IsToldAndNothingIsWrittenInItsPlace)
{
    test::TempFolder temp, output;
    const auto root = temp.folder().getFullPathName().toStdString();
    const auto users = root + "/xd-\xc0\x80";
    ASSERT_TRUE(std::filesystem::create_directories(users + "/Lumentide/LibraryIndex"));
    ASSERT_TRUE(std::filesystem::create_directories(root + "/Music/Album"));
    uint64_t offset = 0;
    ASSERT_TRUE(test::writeSparseWav(root + "/Music/Album/01 Track.wav", 44100, 44100, offset));
    {
        std::ofstream(users + "/Lumentide/LibraryIndex/sources.txt") << root << "/Music";
    }
    const auto before = treeOf(root);
    const auto errors = output.file("stderr.txt").getFullPathName().toStdString();

    test::PlayerProcess player(display, {{"XDG_DATA_HOME", users}}, {}, "/bin/sh",
                               {"-c", "exec \"$0\" 2>\"$1\"", LUMENTIDE_PLAYER_PATH, errors});
    const auto window = waitForMainWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(closeBox("^Lumentide folders$", "box-data-folder-not-utf8")) << "no box for the data folder";
    keepScreenshot(openLibrary(window), "library-data-folder-not-utf8");
    const auto status = player.terminate(20000);
    ASSERT_TRUE(status.has_value()) << "the player did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    std::ifstream said(errors);
    const std::string told(std::istreambuf_iterator<char>(said), {});
    EXPECT_NE(told.find("Lumentide folders: Lumentide cannot use the folder XDG_DATA_HOME names: its path is not "
                        "UTF-8 text"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("XDG_DATA_HOME = " + root + "/xd-\xef\xbf\xbd\xef\xbf\xbd"), std::string::npos) << told;
    EXPECT_EQ(treeOf(root), before);
}

// PLAY's chooser in a folder holding a track whose name really holds U+FFFD (4 s) beside one whose
// bytes are not UTF-8 and read the same (7 s): the chooser lists the one name both read as, and the
// player, which cannot tell which of the two it stands for, says why it cannot open it and plays
// neither.
TEST_F(PlayerWindowTest, PlaysChooserRefusesATrackBesideALookAlikeWhoseNameIsNotUtf8)
{
    test::TempFolder temp;
    const auto root = temp.folder().getFullPathName().toStdString();
    uint64_t offset = 0;
    ASSERT_TRUE(test::writeSparseWav(root + "/Real \xef\xbf\xbd.wav", 44100, 4 * 44100, offset));
    ASSERT_TRUE(test::writeSparseWav(root + "/Real \xff.wav", 44100, 7 * 44100, offset));
    test::PlayerProcess player(display, {}, root);
    const auto window = waitForMainWindow();
    ASSERT_FALSE(window.empty());
    const DesignMapping m(display.geometry(window));
    const auto play = m.map(870, 486);
    const char* const chooserTitle = "^Open tracks, album or music folder$";
    display.click(window, play.x, play.y);
    const auto choosers = display.waitForWindows(chooserTitle);
    ASSERT_EQ(choosers.size(), 1u);
    const juce::Rectangle<int> entry(50, 86, 80, 16);
    keepScreenshot(captureWhen(choosers[0], [&](const juce::Image& i) { return brightPixels(i, entry) > 20; }),
                   "chooser-look-alike-names");
    display.click(choosers[0], entry.getCentreX(), entry.getCentreY(), 2);
    EXPECT_TRUE(closeBox("^Lumentide Codec Core$", "box-look-alike")) << "no box for a name with a look-alike";
    EXPECT_TRUE(display.findWindows(chooserTitle).empty());
    // Nothing was loaded: PLAY opens the chooser again.
    display.click(window, play.x, play.y);
    EXPECT_EQ(display.waitForWindows(chooserTitle).size(), 1u);
    const auto status = player.terminate(20000);
    ASSERT_TRUE(status.has_value()) << "the player did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}
