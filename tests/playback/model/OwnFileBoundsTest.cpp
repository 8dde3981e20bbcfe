#include "playback/model/LibraryPages.h"
#include "playback/model/ListeningHistoryFile.h"
#include "playback/model/TransportModel.h"
#include "playback/model/WaveformCacheText.h"
#include "tests/support/SizeBound.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace ui = lumentide::ui;
namespace test = lumentide::test;

// The playback side's own files, each just within its bound and one byte past it: the listening
// history, a waveform cache and a list the library pages read for peers.
TEST(OwnFileBounds, PlaybackFilesAreReadWithinTheirBoundsOnly)
{
    test::ScopedTestHome home;
    const auto album = home.home().getChildFile("Music/Artist/Album");
    ASSERT_TRUE(album.createDirectory().wasOk());
    const auto albumPath = album.getFullPathName().toStdString();
    auto model = std::make_unique<ui::TransportModel>();
    model->stopTimer();

    const juce::String track = album.getChildFile("01.flac").getFullPathName();
    std::string levels;
    for (int i = 0; i < 40; ++i)
        levels += "0.5\n";
    const auto pageList = home.dataFolder().getChildFile("LibraryIndex").getChildFile("albums.txt");

    test::expectSizeBoundsHold({
        {"the listening history", ui::TransportModel::listeningHistoryFile(), ui::maxListeningHistoryBytes,
         "<listeningHistory version=\"1\">",
         "<album path=\"" + albumPath + "\" sessions=\"2\" trackStarts=\"3\" seconds=\"10\"/></listeningHistory>",
         [&]
         {
             model->loadListeningHistory();
             return model->albumListeningStats(album.getFullPathName()).sessions == 2;
         }},
        {"a waveform cache", ui::waveformCacheFile(track), ui::maxWaveformCacheBytes, ui::waveformCacheMagic,
         "\n" + levels, [&] { return ui::readWaveformCache(track).size() == 40; }},
        {"an album list read for peers", pageList, ui::maxLibraryPageListBytes, albumPath + "\r\n", "",
         [&] { return ui::libraryAlbumFolders({}).contains(album.getFullPathName()); }},
    });
}
