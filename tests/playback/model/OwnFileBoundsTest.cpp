#include "playback/model/LibraryPages.h"
#include "playback/model/ListeningHistoryFile.h"
#include "playback/model/TransportModel.h"
#include "playback/model/WaveformCacheText.h"
#include "tests/support/SizeBound.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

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
    const auto pageList = home.dataFolder().getChildFile("LibraryIndex").getChildFile("references.txt");
    // The history's own bound is a hundred megabytes: the reader keeps whatever bound it is given.
    model->historyByteBound = 64 * 1024;

    test::expectSizeBoundsHold({
        {"the listening history", ui::TransportModel::listeningHistoryFile(), model->historyByteBound,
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

// The history is saved only within its bound (made small here), so the next start reads back what the
// player wrote; a history that has grown past it is not written, the file keeps what it held, and
// nothing is ever kept aside.
TEST(OwnFileBounds, TheListeningHistoryIsSavedWithinItsBoundAndReadBackAtTheNextStart)
{
    test::ScopedTestHome home;
    const auto file = ui::TransportModel::listeningHistoryFile();
    // A model that played `albums` albums saves its history as it quits.
    const auto quitAfter = [](int albums, juce::int64 bound, const juce::String& path = "/Music/Artist/Album ")
    {
        auto model = std::make_unique<ui::TransportModel>();
        model->stopTimer();
        model->historyByteBound = bound;
        model->history.clear();
        for (int i = 0; i < albums; ++i)
            model->history.push_back({path + juce::String(i), 2, 7, 631.25, 1765000000000 + i});
        model->historyDirty = true;
    };
    const auto startAndRead = [](juce::int64 bound)
    {
        auto model = std::make_unique<ui::TransportModel>();
        model->stopTimer();
        model->historyByteBound = bound;
        model->loadListeningHistory();
        return model->history.size();
    };
    quitAfter(20, 1 << 20);
    const auto bytes = file.getSize();
    const struct
    {
        const char* what;
        int albums;
        size_t read;
    } cases[] = {{"at its bound", 20, 20}, {"one album past it", 21, 19}};
    for (const auto& c : cases)
    {
        quitAfter(19, bytes);
        quitAfter(c.albums, bytes);
        EXPECT_LE(file.getSize(), bytes) << c.what;
        EXPECT_EQ(startAndRead(bytes), c.read) << c.what;
        EXPECT_TRUE(test::keptAsideCopies(file).isEmpty()) << c.what;
    }
}

// Whatever its counts and times, an entry takes at most 160 bytes beside its path: the bound holds
// 100,000 albums at paths of 1,180 bytes.
TEST(OwnFileBounds, TheListeningHistorysBoundHoldsACollectorsAlbums)
{
    test::ScopedTestHome home;
    const auto file = ui::TransportModel::listeningHistoryFile();
    auto model = std::make_unique<ui::TransportModel>();
    model->stopTimer();
    const juce::String path = "/" + juce::String::repeatedString("a", 1179);
    const auto savedSize = [&](size_t albums)
    {
        model->history.assign(albums, {path, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                                       -1.7976931348623157e308, std::numeric_limits<int64_t>::min()});
        model->historyDirty = true;
        model->saveListeningHistory();
        return file.getSize();
    };
    const auto perAlbum = savedSize(2) - savedSize(1);
    EXPECT_LE(perAlbum, 160 + 1180);
    EXPECT_LE(savedSize(1) + 99999 * perAlbum, ui::maxListeningHistoryBytes);
}

// Peers' library pages read an album cache within the cache's own bound, not a list's: a cache larger
// than any list may be is the library's own, listed for peers and never kept aside.
TEST(OwnFileBounds, PeersReadAnAlbumCacheLargerThanAnyList)
{
    test::ScopedTestHome home;
    const auto album = home.home().getChildFile("Music/Artist/Album");
    ASSERT_TRUE(album.createDirectory().wasOk());
    const auto cache = home.dataFolder().getChildFile("LibraryIndex").getChildFile("a72c53219acee435.txt");
    const auto text = "ALBUMS\t1\r\n" + album.getFullPathName().toStdString()
                      + std::string(static_cast<size_t>(ui::maxLibraryPageListBytes), ' ') + "\r\nEND";
    ASSERT_TRUE(cache.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(cache.replaceWithData(text.data(), text.size()));
    EXPECT_EQ(ui::libraryAlbumFolders({}), juce::StringArray(album.getFullPathName()));
    EXPECT_TRUE(test::keptAsideCopies(cache).isEmpty());
}
