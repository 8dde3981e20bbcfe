// The library browser's own costs: building one over long lists, and one layout pass. The browser
// works on a playback model, which opens the Link ports: run inside a private network namespace,
//   unshare --net -- bash -c 'ip link set lo up && build/bench/library/library_bench'
#include "library/AlbumBrowser.h"
#include "library/LibraryLists.h"
#include "playback/model/TransportModel.h"
#include "tests/library/AlbumBrowserProbe.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>

using namespace lumentide;

namespace
{
constexpr int listLines = 1000;

struct Library
{
    Library()
    {
        const auto folder = home.dataFolder().getChildFile("LibraryIndex");
        folder.createDirectory();
        juce::StringArray sources, shares, albums;
        for (int i = 0; i < listLines; ++i)
        {
            sources.add("/srv/music/Source " + juce::String(i));
            shares.add("\\\\nas" + juce::String(i % 10) + "\\share " + juce::String(i) + "\t/mnt/nas/share "
                       + juce::String(i));
            albums.add("/srv/music/Artist " + juce::String(i / 10) + "/Album " + juce::String(i));
        }
        ui::writeListLines(folder.getChildFile("sources.txt"), sources);
        ui::writeListLines(folder.getChildFile("network-sources.txt"), shares);
        ui::writeListLines(folder.getChildFile("references.txt"), albums);
        ui::writeListLines(folder.getChildFile("album_favorites.txt"), albums);
        model = std::make_unique<ui::TransportModel>();
        model->stopTimer();
    }

    juce::ScopedJuceInitialiser_GUI framework;
    test::ScopedTestHome home;
    std::unique_ptr<ui::TransportModel> model;
};

Library& library()
{
    static Library instance;
    return instance;
}

// A browser built over four 1,000-line lists (the deferred first show is not part of it).
void BM_BuildBrowserOverLongLists(benchmark::State& state)
{
    auto& lib = library();
    for (auto _ : state)
    {
        ui::AlbumBrowser browser(*lib.model, ui::LibraryLaunchMode::Home, {});
        benchmark::DoNotOptimize(&browser);
    }
}
BENCHMARK(BM_BuildBrowserOverLongLists)->Unit(benchmark::kMillisecond);

// Reference: only reading the four files and splitting them into lines.
void BM_ReadTheFourListFilesOnly(benchmark::State& state)
{
    const auto folder = library().home.dataFolder().getChildFile("LibraryIndex");
    for (auto _ : state)
        for (const char* name : {"sources.txt", "network-sources.txt", "references.txt", "album_favorites.txt"})
            benchmark::DoNotOptimize(ui::readListLines(folder.getChildFile(name)).size());
}
BENCHMARK(BM_ReadTheFourListFilesOnly)->Unit(benchmark::kMillisecond);

// Loading alone: the lists with their migrations and share lookups, without the components.
void BM_LoadTheListsOnly(benchmark::State& state)
{
    const auto folder = library().home.dataFolder().getChildFile("LibraryIndex");
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::loadLibraryListSet(folder).localSources.size());
}
BENCHMARK(BM_LoadTheListsOnly)->Unit(benchmark::kMillisecond);

// One layout pass of the embedded page, alternating between the shell's page size and the library
// window's, so that every child really moves.
void BM_ResizedEmbeddedPage(benchmark::State& state)
{
    auto& lib = library();
    ui::AlbumBrowser browser(*lib.model, ui::LibraryLaunchMode::Home, {});
    browser.embedInShell();
    bool wide = false;
    for (auto _ : state)
    {
        wide = !wide;
        browser.setSize(wide ? 1656 : 1440, wide ? 892 : 860); // runs resized
    }
}
BENCHMARK(BM_ResizedEmbeddedPage)->Unit(benchmark::kMicrosecond);
// One viewport's worth of the album grid (1358 x 652) with 2,000 albums listed, at the top and
// scrolled far down: only the tiles the clip reaches are drawn.
void BM_PaintGridOf2000Albums(benchmark::State& state)
{
    auto& lib = library();
    ui::AlbumBrowser browser(*lib.model, ui::LibraryLaunchMode::Home, {});
    browser.embedInShell();
    browser.setBounds(0, 0, 1656, 892);
    ui::AlbumBrowserProbe probe(browser);
    for (int i = 0; i < 2000; ++i)
        probe.albumFolders().add("/srv/music/Artist " + juce::String(i / 10) + "/Album " + juce::String(i));
    probe.applyFilters();
    auto& grid = probe.albumGrid();
    juce::Image image(juce::Image::ARGB, 1358, 652, true);
    const int scroll = static_cast<int>(state.range(0)) * 244;
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.setOrigin(0, -scroll);
        grid.paintEntireComponent(g, true);
    }
    state.counters["grid height"] = grid.getHeight();
}
BENCHMARK(BM_PaintGridOf2000Albums)->Arg(0)->Arg(250)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
