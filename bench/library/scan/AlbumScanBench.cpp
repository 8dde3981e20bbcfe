// The album scan, the album list cache and the album grid at library sizes.
#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumScan.h"
#include "platform/system/HeapUsage.h"
#include "tests/library/support/LibraryTree.h"
#include "tests/support/TempFolder.h"

#include "bench/library/scan/TimedLoop.h"

#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>

using namespace lumentide;

namespace
{
constexpr int albumCount = 2000, tracksPerAlbum = 12, cacheLines = 5000;

struct ScanTree
{
    ScanTree() { test::makeAlbumFolders(temp.folder(), albumCount, tracksPerAlbum); }
    test::TempFolder temp;
};

using bench::timedLoop;

double ourScanMs = 0.0, localCacheMs = 0.0, networkCacheMs = 0.0;

ScanTree& scanTree()
{
    static ScanTree tree;
    return tree;
}

// The whole scan of 2,000 album folders of 12 tracks (and their 200 artist folders).
void BM_ScanAlbumFolders(benchmark::State& state)
{
    const auto root = scanTree().temp.folder();
    ourScanMs = timedLoop(state,
                          [&]
                          {
                              juce::StringArray albums;
                              ui::scanAlbumFolders(
                                  root, [] { return false; }, albums);
                              if (albums.size() != albumCount)
                                  state.SkipWithError("wrong album count");
                          });
    state.counters["folders/s"] = benchmark::Counter(static_cast<double>(albumCount + albumCount / 10),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanAlbumFolders)->Unit(benchmark::kMillisecond);

// Reference: the framework's own walk, folders through its recursive iterator and each folder's
// audio through findChildFiles (as on a system whose wildcards ignore case).
void BM_ScanWithFrameworkIterators(benchmark::State& state)
{
    const auto root = scanTree().temp.folder();
    const double ms = timedLoop(
        state,
        [&]
        {
            ui::AlbumFolderList albums;
            for (const auto& entry : juce::RangedDirectoryIterator(root, true, "*", juce::File::findDirectories))
            {
                const auto folder = entry.getFile();
                if (!folder.findChildFiles(juce::File::findFiles, false, "*.wav;*.flac;*.mp3;*.dsf;*.dff").isEmpty())
                    albums.add(folder);
            }
            ui::sortAlbumFolders(albums.albums());
            benchmark::DoNotOptimize(albums.albums().size());
        });
    if (ourScanMs > 0.0)
        state.counters["time vs our scan"] = ms / ourScanMs;
    state.counters["folders/s"] = benchmark::Counter(static_cast<double>(albumCount + albumCount / 10),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanWithFrameworkIterators)->Unit(benchmark::kMillisecond);

struct CacheText
{
    CacheText()
    {
        juce::StringArray albums;
        for (int i = 0; i < cacheLines; ++i)
        {
            const auto folder =
                temp.folder().getChildFile("Artist " + juce::String(i / 10)).getChildFile("Album " + juce::String(i));
            folder.createDirectory();
            albums.add(folder.getFullPathName());
        }
        root = temp.folder().getFullPathName();
        localText = ui::albumCacheText(root, albums, false);
        networkText = ui::albumCacheText(root, albums, true);
    }
    test::TempFolder temp;
    juce::String root, localText, networkText;
};

CacheText& cacheText()
{
    static CacheText text;
    return text;
}

// Loading a 5,000-line cache of a local root: every folder's existence is checked.
void BM_LoadLocalCache5000(benchmark::State& state)
{
    auto& cache = cacheText();
    localCacheMs = timedLoop(
        state, [&] { benchmark::DoNotOptimize(ui::albumsFromCacheText(cache.localText, cache.root, false).size()); });
    state.counters["lines/s"] = benchmark::Counter(cacheLines, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadLocalCache5000)->Unit(benchmark::kMillisecond);

// The same cache as a network root's relative lines: nothing on disk is touched.
void BM_LoadNetworkCache5000(benchmark::State& state)
{
    auto& cache = cacheText();
    networkCacheMs = timedLoop(
        state, [&] { benchmark::DoNotOptimize(ui::albumsFromCacheText(cache.networkText, cache.root, true).size()); });
    state.counters["lines/s"] = benchmark::Counter(cacheLines, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadNetworkCache5000)->Unit(benchmark::kMillisecond);

// Reference: splitting and trimming the same text only.
void BM_SplitCacheTextOnly(benchmark::State& state)
{
    auto& cache = cacheText();
    const double ms = timedLoop(state,
                                [&]
                                {
                                    juce::StringArray lines;
                                    lines.addLines(cache.localText);
                                    lines.trim();
                                    benchmark::DoNotOptimize(lines.size());
                                });
    state.counters["local load vs split"] = localCacheMs / ms;
    state.counters["network load vs split"] = networkCacheMs / ms;
}
BENCHMARK(BM_SplitCacheTextOnly)->Unit(benchmark::kMillisecond);

// Bytes the allocator holds per album for a scanned list as the browser keeps it: the folder path,
// an empty cover slot, an empty search text and a visible index.
void BM_MemoryPerAlbum(benchmark::State& state)
{
    auto& cache = cacheText();
    double perAlbum = 0.0;
    for (auto _ : state)
    {
        const auto before = platform::heapBytesInUse();
        auto albums = ui::albumsFromCacheText(cache.networkText, cache.root, true);
        juce::Array<juce::Image> artwork;
        artwork.resize(albums.size());
        juce::StringArray searchTexts;
        searchTexts.strings.resize(albums.size());
        juce::Array<int> visible;
        for (int i = 0; i < albums.size(); ++i)
            visible.add(i);
        const auto after = platform::heapBytesInUse();
        perAlbum = static_cast<double>(after - before) / albums.size();
        benchmark::DoNotOptimize(visible.size());
    }
    state.counters["bytes/album"] = perAlbum;
}
BENCHMARK(BM_MemoryPerAlbum)->Unit(benchmark::kMillisecond);
} // namespace
