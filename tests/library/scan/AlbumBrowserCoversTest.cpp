#include "library/browser/AlbumBrowser.h"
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
struct CoversFixture : test::BrowserFixture
{
    juce::String album(const juce::String& path, juce::Colour cover)
    {
        const auto folder = music.file(path);
        folder.createDirectory();
        folder.getChildFile("01.wav").replaceWithText("x");
        if (!cover.isTransparent())
            test::writeImageFile(folder.getChildFile("cover.png"), test::solidImage(40, 40, cover));
        return folder.getFullPathName();
    }

    // Starts a load and runs the loop until the thread has ended and its results are in.
    static void loadArtwork(AlbumBrowserProbe& probe)
    {
        probe.startArtworkLoad();
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.artworkRunning(); }));
        test::runMessageLoop(50);
    }
};

std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}
} // namespace

TEST_F(CoversFixture, FoundCoversAreCachedOnceAndReadBackFromTheCache)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    const auto red = album("Root/Red", juce::Colours::red), bare = album("Root/Bare", {});
    probe.showAlbums(music.file("Root").getFullPathName(), {red, bare});
    loadArtwork(probe);
    ASSERT_TRUE(probe.albumArtwork()[0].isValid());
    EXPECT_FALSE(probe.albumArtwork()[1].isValid());
    const auto cached = probe.artworkCacheFile(red);
    EXPECT_EQ(cached.getParentDirectory().getFileName(), "Artwork");
    ASSERT_TRUE(cached.existsAsFile());
    EXPECT_FALSE(probe.artworkCacheFile(bare).exists());
    const auto written = bytesOf(cached);

    // The folder's cover changes; the cache keeps the first one and is not rewritten.
    test::writeImageFile(music.file("Root/Red/cover.png"), test::solidImage(40, 40, juce::Colours::blue));
    probe.albumArtwork().set(0, {});
    loadArtwork(probe);
    EXPECT_EQ(probe.albumArtwork()[0].getPixelAt(4, 4), juce::Colours::red);
    EXPECT_EQ(bytesOf(cached), written);

    // A result for another root is dropped.
    probe.showAlbums(music.file("Other").getFullPathName(), {red});
    probe.startArtworkLoad();
    probe.showAlbums(music.file("Root").getFullPathName(), {red});
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.artworkRunning(); }));
    test::runMessageLoop(50);
    EXPECT_FALSE(probe.albumArtwork()[0].isValid());

    // Track rows resolve their folder's cover once.
    const auto row = probe.trackRowArtwork(red + "/01.wav");
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.getPixelAt(2, 2), juce::Colours::blue);
}

// Only the covers of what the grid shows, and a row either side, are looked up; those far out of view
// are let go again and come back when the grid returns to them: memory follows the screen, not the
// library.
TEST_F(CoversFixture, OnlyTheCoversInViewAreLookedUpAndHeld)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    juce::StringArray albums;
    for (int i = 0; i < 140; ++i) // 20 rows of 7
        albums.add(album("Root/Album " + juce::String(i).paddedLeft('0', 3), juce::Colours::red));
    probe.showAlbums(music.file("Root").getFullPathName(), albums);
    const int columns = probe.albumGrid().getWidth() / 194;
    ASSERT_EQ(columns, 7);
    // Albums in the rows the viewport shows, with `extra` rows either side.
    const auto rowsInView = [&](int extra)
    {
        const auto area = probe.albumViewport().getViewArea();
        return juce::Range<int>(std::max(0, area.getY() / 244 - extra), area.getBottom() / 244 + 1 + extra);
    };
    const auto expectCoversIn = [&](juce::Range<int> shown, juce::Range<int> atMost)
    {
        for (int i = 0; i < albums.size(); ++i)
        {
            const int row = i / columns;
            if (shown.contains(row) || !atMost.contains(row))
            {
                EXPECT_EQ(probe.albumArtwork()[i].isValid(), shown.contains(row)) << i;
            }
        }
    };
    loadArtwork(probe);
    ASSERT_LT(rowsInView(1).getEnd(), 10);
    expectCoversIn(rowsInView(0), rowsInView(1));

    probe.albumViewport().setViewPosition(0, probe.albumGrid().getHeight());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.artworkRunning(); }));
    test::runMessageLoop(50);
    ASSERT_GT(rowsInView(0).getStart(), 10);
    expectCoversIn(rowsInView(0), rowsInView(3));
    EXPECT_FALSE(probe.albumArtwork()[0].isValid()) << "let go far out of view";

    probe.albumViewport().setViewPosition(0, 0);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.artworkRunning(); }));
    test::runMessageLoop(50);
    expectCoversIn(rowsInView(0), rowsInView(3));
}

TEST_F(CoversFixture, ALateResultForAnOldListNeverLandsInTheNewOne)
{
    // Shelves and index entries all have an empty root: only the list itself tells them apart.
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    const auto red = album("Root/Red", juce::Colours::red), bare = album("Root/Bare", {});
    probe.showAlbums({}, {red});
    probe.startArtworkLoad();
    // The old list's result is held in the message queue until after the switch.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (probe.artworkRunning() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(5);
    ASSERT_FALSE(probe.artworkRunning());

    probe.showAlbums({}, {bare});
    probe.startArtworkLoad();
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.artworkRunning(); }));
    test::runMessageLoop(50);
    EXPECT_FALSE(probe.albumArtwork()[0].isValid()) << "the old list's cover is not shown";
    EXPECT_FALSE(probe.artworkCacheFile(bare).exists()) << "nor written as the new album's cover";

    // The same switch back and forth: only the current list's covers arrive.
    probe.showAlbums({}, {red});
    loadArtwork(probe);
    EXPECT_EQ(probe.albumArtwork()[0].getPixelAt(4, 4), juce::Colours::red);
}

TEST_F(CoversFixture, WhileANetworkAlbumPlaysOnlyCachedCoversLoad)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    const auto root = music.file("Share").getFullPathName();
    probe.setNetworkSources({NetworkSource{"\\\\nas\\music", root, NetworkState::Online}});
    const auto fresh = album("Share/Fresh", juce::Colours::green), known = album("Share/Known", {});
    EXPECT_EQ(probe.artworkKey(fresh), "\\\\nas\\music/Fresh");
    ASSERT_TRUE(test::writeImageFile(probe.artworkCacheFile(known), test::solidImage(20, 20, juce::Colours::red)));

    probe.setNetworkAlbumPlaying(true);
    probe.showAlbums(root, {fresh, known});
    loadArtwork(probe);
    EXPECT_FALSE(probe.albumArtwork()[0].isValid()) << "nothing is read from the share";
    EXPECT_FALSE(probe.artworkCacheFile(fresh).exists());
    EXPECT_TRUE(probe.albumArtwork()[1].isValid()) << "the cache is local";

    // Once playback stops, the next load finds it and caches it under the share's key.
    probe.setNetworkAlbumPlaying(false);
    loadArtwork(probe);
    ASSERT_TRUE(probe.albumArtwork()[0].isValid());
    EXPECT_TRUE(probe.artworkCacheFile(fresh).existsAsFile());

    // An offline share resolves nothing either.
    probe.setNetworkSources({NetworkSource{"\\\\nas\\music", root, NetworkState::Offline}});
    const auto other = album("Share/Other", juce::Colours::green);
    probe.showAlbums(root, {other});
    loadArtwork(probe);
    EXPECT_FALSE(probe.albumArtwork()[0].isValid());
}
