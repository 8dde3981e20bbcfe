// Covers, the artist index and playlists at library sizes. The browser benchmarks build a playback
// model, which opens the Link ports: run inside a private network namespace,
//   unshare --net -- bash -c 'ip link set lo up && build/bench/library/library_bench --benchmark_filter=Cover'
#include "library/scan/AlbumArtwork.h"
#include "library/browser/AlbumBrowser.h"
#include "library/scan/AlbumCache.h"
#include "library/lists/Playlists.h"
#include "platform/files/FolderListing.h"
#include "platform/shell/ShellThumbnail.h"
#include "platform/system/HeapUsage.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include "bench/library/scan/TimedLoop.h"

#include <benchmark/benchmark.h>

using namespace lumentide;

namespace
{
constexpr int coverAlbums = 200, memoryAlbums = 500, indexAlbums = 2000, playlistLines = 5000;
const ui::CoverGuard never = [] { return false; };

using bench::timedLoop;

// Album folders holding copies of one cover.jpg of side x side pixels, and a folder of their
// cached covers.
struct CoverTree
{
    CoverTree(int albums, int side)
    {
        const auto cover = temp.file("cover.jpg");
        test::writeImageFile(cover, test::solidImage(side, side, juce::Colour(0xff4a6c8e)));
        for (int i = 0; i < albums; ++i)
        {
            const auto folder = temp.file("Album " + juce::String(i));
            folder.createDirectory();
            cover.copyFileTo(folder.getChildFile("cover.jpg"));
            folders.add(folder.getFullPathName());
        }
    }

    juce::File cacheFile(int i) const { return temp.file("cache/" + juce::String(i) + ".png"); }

    test::TempFolder temp;
    juce::StringArray folders;
};

CoverTree& coverTree()
{
    static CoverTree tree(coverAlbums, 1000);
    return tree;
}

double decodeOnlyMs = 0.0;

// Reference: decoding the 1000 x 1000 JPEG, nothing else.
void BM_CoverDecodeOnlyReference(benchmark::State& state)
{
    auto& tree = coverTree();
    int i = 0;
    decodeOnlyMs = timedLoop(state,
                             [&]
                             {
                                 const juce::File file(tree.folders[i++ % coverAlbums] + "/cover.jpg");
                                 benchmark::DoNotOptimize(juce::ImageFileFormat::loadFrom(file));
                             });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoverDecodeOnlyReference)->Unit(benchmark::kMillisecond);

// A cover found in its folder (the named-cover step), scaled to the kept size.
void BM_CoversFromFiles(benchmark::State& state)
{
    auto& tree = coverTree();
    int i = 0;
    const double ms =
        timedLoop(state, [&] { benchmark::DoNotOptimize(ui::resolveCover(tree.folders[i++ % coverAlbums], never)); });
    state.SetItemsProcessed(state.iterations());
    state.counters["x decode only"] = decodeOnlyMs > 0.0 ? ms / decodeOnlyMs : 0.0;
}
BENCHMARK(BM_CoversFromFiles)->Unit(benchmark::kMillisecond);

// The same covers read back from the artwork cache's PNG files.
void BM_CoversFromCache(benchmark::State& state)
{
    auto& tree = coverTree();
    for (int n = 0; n < coverAlbums; ++n)
        if (!tree.cacheFile(n).exists())
            ui::writeArtworkFileOnce(tree.cacheFile(n), ui::resolveCover(tree.folders[n], never));
    int i = 0;
    const double ms =
        timedLoop(state, [&] { benchmark::DoNotOptimize(ui::loadArtworkFile(tree.cacheFile(i++ % coverAlbums))); });
    state.SetItemsProcessed(state.iterations());
    state.counters["x decode only"] = decodeOnlyMs > 0.0 ? ms / decodeOnlyMs : 0.0;
}
BENCHMARK(BM_CoversFromCache)->Unit(benchmark::kMillisecond);

// Two FLAC files with the same 600 x 600 cover: one with 200,000 comments before it, as a tagger
// may leave a file, one with ten.
struct CommentedFlacs
{
    CommentedFlacs()
    {
        const auto cover = test::pngBytes(test::solidImage(600, 600, juce::Colour(0xff4a6c8e)));
        made = test::writeFlacWithManyComments(many, 200000, cover) && test::writeFlacWithManyComments(few, 10, cover);
    }
    test::TempFolder temp;
    juce::File many = temp.file("many.flac"), few = temp.file("few.flac");
    bool made = false;
};

CommentedFlacs& commentedFlacs()
{
    static CommentedFlacs flacs;
    return flacs;
}

double fewCommentsMs = 0.0;

// Reference: the cover lookup of the FLAC with ten comments.
void BM_CoverOfAFlacWithTenCommentsReference(benchmark::State& state)
{
    auto& flacs = commentedFlacs();
    if (!flacs.made)
        state.SkipWithError("the FLAC files could not be made");
    const auto path = flacs.few.getFullPathName();
    fewCommentsMs = timedLoop(state, [&] { benchmark::DoNotOptimize(platform::shellThumbnailForFile(path, 900)); });
}
BENCHMARK(BM_CoverOfAFlacWithTenCommentsReference)->Unit(benchmark::kMillisecond);

// The cover lookup of the FLAC with 200,000 comments: the comment block is passed by its size.
void BM_CoverOfAFlacWith200000Comments(benchmark::State& state)
{
    auto& flacs = commentedFlacs();
    if (!flacs.made)
        state.SkipWithError("the FLAC files could not be made");
    const auto path = flacs.many.getFullPathName();
    const double ms = timedLoop(state, [&] { benchmark::DoNotOptimize(platform::shellThumbnailForFile(path, 900)); });
    state.counters["MB file"] = static_cast<double>(flacs.many.getSize()) / 1.0e6;
    state.counters["x ten comments"] = fewCommentsMs > 0.0 ? ms / fewCommentsMs : 0.0;
}
BENCHMARK(BM_CoverOfAFlacWith200000Comments)->Unit(benchmark::kMillisecond);

// The heap the album artwork holds after the covers of 500 albums have loaded, with 1500 and 3000
// pixel scans in the folders; "MB full size" is what the covers would take unscaled.
void BM_MemoryOf500AlbumCovers(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    CoverTree tree(memoryAlbums, side);
    for (auto _ : state)
    {
        const auto before = platform::heapBytesInUse();
        juce::Array<juce::Image> artwork;
        for (const auto& folder : tree.folders)
            artwork.add(ui::resolveCover(folder, never));
        const auto after = platform::heapBytesInUse();
        state.counters["MB held"] = static_cast<double>(after - before) / 1.0e6;
    }
    state.counters["MB full size"] = memoryAlbums * 4.0 * side * side / 1.0e6;
}
BENCHMARK(BM_MemoryOf500AlbumCovers)->Arg(1500)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A browser on a private home, its background workers stopped.
struct BenchBrowser
{
    explicit BenchBrowser(const juce::StringArray& sources)
    {
        index.createDirectory();
        index.getChildFile("sources.txt").replaceWithText(sources.joinIntoString("\r\n"));
        model = std::make_unique<ui::TransportModel>();
        model->stopTimer();
        browser = std::make_unique<ui::AlbumBrowser>(*model, ui::LibraryLaunchMode::Home, juce::String());
        browser->setBounds(0, 0, 1656, 892);
        test::runMessageLoop(30);
        ui::AlbumBrowserProbe(*browser).stopWorkers();
    }

    juce::ScopedJuceInitialiser_GUI framework;
    test::ScopedTestHome home;
    juce::File index = home.dataFolder().getChildFile("LibraryIndex");
    std::unique_ptr<ui::TransportModel> model;
    std::unique_ptr<ui::AlbumBrowser> browser;
};

// A playlist row's cover resolved on the message thread for a folder not seen yet, then cached.
void BM_TrackRowCoverOnTheMessageThread(benchmark::State& state)
{
    auto& tree = coverTree();
    for (int n = 0; n < coverAlbums; ++n)
        juce::File(tree.folders[n]).getChildFile("01.wav").replaceWithText("x");
    BenchBrowser bench(juce::StringArray{});
    ui::AlbumBrowserProbe probe(*bench.browser);
    const bool cached = state.range(0) != 0;
    if (cached)
        for (const auto& folder : tree.folders)
            probe.trackRowArtwork(folder + "/01.wav");
    int i = 0;
    for (auto _ : state)
    {
        if (!cached)
            probe.clearTrackRowCovers();
        benchmark::DoNotOptimize(probe.trackRowArtwork(tree.folders[i++ % coverAlbums] + "/01.wav"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackRowCoverOnTheMessageThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 2,000 album folders of one small WAV each, named "Artist - Album", listed in their root's cache.
struct IndexTree
{
    IndexTree()
    {
        const auto wav = test::pcmWav(44100, 2, 16, std::vector<int32_t>(64, 0));
        for (int i = 0; i < indexAlbums; ++i)
        {
            const auto folder = temp.file("Artist " + juce::String(i / 10) + " - Album " + juce::String(i));
            folder.createDirectory();
            folder.getChildFile("01.wav").replaceWithData(wav.data(), wav.size());
            albums.add(folder.getFullPathName());
        }
    }
    test::TempFolder temp;
    juce::StringArray albums;
};

double listingOnlyMs = 0.0;

// Reference: only listing each album folder's audio files.
void BM_ArtistIndexListingOnlyReference(benchmark::State& state)
{
    static IndexTree tree;
    listingOnlyMs = timedLoop(state,
                              [&]
                              {
                                  for (const auto& album : tree.albums)
                                      benchmark::DoNotOptimize(platform::listFilesWithExtensions(
                                          juce::File(album), {".wav", ".flac", ".mp3", ".dsf", ".dff"}, false));
                              });
}
BENCHMARK(BM_ArtistIndexListingOnlyReference)->Unit(benchmark::kMillisecond);

// Opening the artist index over 2,000 cached albums (synchronous, on the message thread).
void BM_OpenArtistIndexOver2000Albums(benchmark::State& state)
{
    static IndexTree tree;
    const auto root = tree.temp.folder().getFullPathName();
    BenchBrowser bench(juce::StringArray{root});
    ui::albumCacheFileIn(bench.index, root).replaceWithText(tree.albums.joinIntoString("\r\n"));
    ui::AlbumBrowserProbe probe(*bench.browser);
    const double ms = timedLoop(state,
                                [&]
                                {
                                    probe.showIndexView(1);
                                    probe.stopWorkers();
                                });
    state.counters["artists"] = probe.indexEntryNames().size();
    state.counters["x listing only"] = listingOnlyMs > 0.0 ? ms / listingOnlyMs : 0.0;
}
BENCHMARK(BM_OpenArtistIndexOver2000Albums)->Unit(benchmark::kMillisecond);

struct LongPlaylist
{
    LongPlaylist()
    {
        juce::StringArray lines{"#EXTM3U"};
        for (int i = 0; i < playlistLines; ++i)
            lines.add("/srv/music/Artist " + juce::String(i / 100) + "/Album " + juce::String(i / 10) + "/"
                      + juce::String(i % 10) + ".flac");
        text = lines.joinIntoString("\r\n") + "\r\n";
        track.replaceWithText("x");
    }
    void reset() const { list.replaceWithText(text); }

    test::TempFolder temp;
    juce::File list = temp.file("Long.m3u8"), track = temp.file("new.flac");
    juce::String text;
};

double plainRewriteMs = 0.0;

// Reference: reading the file and writing it back with one more line, in place.
void BM_PlaylistPlainRewriteReference(benchmark::State& state)
{
    LongPlaylist playlist;
    plainRewriteMs = timedLoop(state,
                               [&]
                               {
                                   state.PauseTiming();
                                   playlist.reset();
                                   state.ResumeTiming();
                                   playlist.list.replaceWithText(playlist.list.loadFileAsString()
                                                                 + playlist.track.getFullPathName() + "\r\n");
                               });
}
BENCHMARK(BM_PlaylistPlainRewriteReference)->Unit(benchmark::kMillisecond);

// Appending one track to a 5,000-line playlist: every line is resolved against the track first.
void BM_AppendToA5000LinePlaylist(benchmark::State& state)
{
    LongPlaylist playlist;
    const double ms = timedLoop(state,
                                [&]
                                {
                                    state.PauseTiming();
                                    playlist.reset();
                                    state.ResumeTiming();
                                    if (!ui::appendToPlaylist(playlist.track, playlist.list))
                                        state.SkipWithError("append failed");
                                });
    state.counters["x plain rewrite"] = plainRewriteMs > 0.0 ? ms / plainRewriteMs : 0.0;
}
BENCHMARK(BM_AppendToA5000LinePlaylist)->Unit(benchmark::kMillisecond);

// Of that, the look for the track among the 5,000 lines alone (the rest is the synced write).
void BM_LookForATrackIn5000Lines(benchmark::State& state)
{
    LongPlaylist playlist;
    playlist.reset();
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::playlistNamesTrack(playlist.list, playlist.track));
}
BENCHMARK(BM_LookForATrackIn5000Lines)->Unit(benchmark::kMillisecond);
} // namespace
