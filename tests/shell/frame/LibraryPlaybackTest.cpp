#include "library/browser/AlbumBrowser.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/files/PathKey.h"
#include "playback/model/TransportModel.h"
#include "shell/frame/MainShell.h"
#include "shell/frame/TopBar.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
namespace va = platform::audio::virtualaudio;

// The shell on its real models with one made-up output, and a source of one short album.
struct LibraryPlaybackTest : ::testing::Test
{
    LibraryPlaybackTest()
    {
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(8000, 16, 16, false));
        audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);
        for (const char* name : {"01 One.wav", "02 Two.wav", "03 Three.wav"})
        {
            const auto bytes = test::pcmWav(8000, 2, 16, std::vector<int32_t>(8000 * 2 * 2, 1000));
            album.createDirectory();
            EXPECT_TRUE(test::writeBytes(album.getChildFile(name), bytes));
        }
        const auto index = home.dataFolder().getChildFile("LibraryIndex");
        index.createDirectory();
        EXPECT_TRUE(index.getChildFile("sources.txt").replaceWithText(root.getFullPathName()));
        shell = std::make_unique<MainShell>();
        shell->setVisible(true);
    }

    ~LibraryPlaybackTest() override { shell.reset(); } // before the virtual output goes

    // A left click on a track row, as the row itself receives it.
    static void clickRow(juce::ListBox& list, int row)
    {
        auto* rowComponent = list.getComponentAt(list.getRowPosition(row, true).getCentre());
        ASSERT_NE(rowComponent, nullptr);
        const juce::Point<float> at(20.0f, 10.0f);
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), at,
                                     juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, rowComponent, rowComponent, juce::Time::getCurrentTime(), at,
                                     juce::Time::getCurrentTime(), 1, false);
        rowComponent->mouseDown(event);
        rowComponent->mouseUp(event.withNewPosition(at));
    }

    // Opens the album on the browser once its source is read.
    static void openTheAlbum(AlbumBrowserProbe& probe)
    {
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders().size() == 1; }));
        probe.openAlbumAt(0);
        ASSERT_EQ(probe.tracks().size(), 3);
    }

    bool playing(const juce::File& track)
    {
        auto& model = shell->getTransportModel();
        return test::runMessageLoopUntil(
            [&] { return model.isPlaying() && model.currentTrackPath() == track.getFullPathName(); });
    }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    juce::File root = home.home().getChildFile("Music");
    juce::File album = root.getChildFile("Artist/Album");
    std::unique_ptr<MainShell> shell;
};
} // namespace

TEST_F(LibraryPlaybackTest, ATrackRowOfTheLibraryPagePlaysThatFileAndShowsTransport)
{
    shell->showPage(TopBar::Library);
    AlbumBrowserProbe probe(shell->getLibraryPage());
    openTheAlbum(probe);

    clickRow(probe.trackList(), 1);
    EXPECT_EQ(shell->getCurrentPage(), TopBar::Transport);
    EXPECT_FALSE(probe.albumOpen());
    ASSERT_TRUE(playing(album.getChildFile("02 Two.wav")));
    EXPECT_EQ(shell->getTransportModel().queueSize(), 3);
    // Opening the album again selects the playing track's row.
    probe.openAlbumAt(0);
    EXPECT_EQ(probe.trackList().getSelectedRow(), 1);
}

TEST_F(LibraryPlaybackTest, TheHandOffPlaysWhenTheWindowsBrowserIsGoneWithinTheDelay)
{
    auto browser = std::make_unique<AlbumBrowser>(shell->getTransportModel(), LibraryLaunchMode::Home, juce::String());
    browser->setBounds(0, 0, 1656, 892);
    AlbumBrowserProbe probe(*browser);
    openTheAlbum(probe);

    clickRow(probe.trackList(), 2);
    browser.reset();
    ASSERT_TRUE(playing(album.getChildFile("03 Three.wav")));
}

// A source read at the start, while LIBRARY is hidden, shows its grid at the page's width once the
// page is shown: every row of tiles, not one column's height. So does a filter changed while hidden.
TEST_F(LibraryPlaybackTest, AGridReadWhileTheLibraryIsHiddenIsLaidOutAtItsWidthWhenShown)
{
    // A start with 30 albums more than the fixture's in the saved source, not read before.
    shell.reset();
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(root.getChildFile("More/Album " + juce::String(i)).getChildFile("01.wav").create());
    home.dataFolder().getChildFile("LibraryIndex/" + platform::pathKey(root.getFullPathName()) + ".txt").deleteFile();
    shell = std::make_unique<MainShell>();
    shell->setVisible(true);
    AlbumBrowserProbe probe(shell->getLibraryPage());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.albumFolders().size() == 31 && !probe.filtering(); }));
    EXPECT_FALSE(shell->getLibraryPage().isVisible());

    const auto rowsShown = [&](int albums)
    {
        const auto& grid = probe.albumGrid();
        const int columns = grid.getWidth() / 194;
        EXPECT_EQ(grid.getWidth(), probe.albumViewport().getWidth() - 2);
        EXPECT_EQ(grid.getHeight(), std::max(244, (albums + columns - 1) / columns * 244 + 12)) << columns;
        return columns;
    };
    shell->showPage(TopBar::Library);
    EXPECT_EQ(rowsShown(31), 7);

    shell->showPage(TopBar::Transport);
    probe.search().setText("Album 1", true); // Album 1 and Album 10 to 19
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return probe.visibleAlbums().size() == 11 && !probe.filtering(); }));
    shell->showPage(TopBar::Library);
    rowsShown(11);
}
