// A library root of 17,500 album folders whose paths are about 1 KB long (four long-named levels, as
// some rips and copies have), opened three times as a user does: added and scanned, then at two
// restarts from its cache. Each opening is timed from the browser's creation to every album shown;
// the tree is made at run time in a temporary folder and removed after. `find` listing the same tree
// is the reference. The browser works on a playback model, which opens the Link ports: run inside a
// private network namespace,
//   unshare --net -- bash -c 'ip link set lo up && build/bench/library/library_bench --benchmark_filter=LongNamed'
#include "bench/library/support/LibraryBenchHome.h"
#include "library/browser/AlbumBrowser.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <sys/stat.h>

using namespace lumentide;

namespace
{
constexpr int albumCount = 17500;
// Folders per level: 5 x 5 x 28 x 25 albums.
constexpr int perLevel[] = {5, 5, 28, 25};

// A name of 248 bytes that sorts by its number.
std::string longName(int level, int index)
{
    auto name = "Level " + std::to_string(level) + " folder " + std::to_string(index) + " ";
    name.resize(248, 'x');
    return name;
}

// Every album folder holds one (empty) track: the scan goes by names only.
bool makeTree(const std::string& root)
{
    int made = 0;
    const auto walk = [&](const auto& self, const std::string& folder, int level) -> bool
    {
        if (level == 4)
        {
            ++made;
            const auto track = folder + "/01 Track.flac";
            std::FILE* file = std::fopen(track.c_str(), "w");
            return file != nullptr && std::fclose(file) == 0;
        }
        for (int i = 0; i < perLevel[level]; ++i)
        {
            const auto child = folder + "/" + longName(level + 1, i);
            if (::mkdir(child.c_str(), 0755) != 0 || !self(self, child, level + 1))
                return false;
        }
        return true;
    };
    return walk(walk, root, 0) && made == albumCount;
}

int keptAside(const juce::File& index)
{
    return index.findChildFiles(juce::File::findFiles, true, "*.unreadable-*").size();
}

void BM_ThreeOpeningsOf17500LongNamedAlbums(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    test::ScopedTestHome home;
    test::TempFolder temp;
    const auto root = temp.file("Music");
    if (!root.createDirectory() || !makeTree(root.getFullPathName().toStdString()))
    {
        state.SkipWithError("the tree could not be made");
        return;
    }
    const auto index = bench::libraryWithSource(home, root);
    auto model = std::make_unique<ui::TransportModel>();
    model->stopTimer();

    double openingMs[3] = {}, findMs = 0.0;
    int fewestShown = albumCount, mostKeptAside = 0;
    juce::int64 cacheBytes = 0;
    for (auto _ : state)
    {
        for (auto& old : index.findChildFiles(juce::File::findFiles, true, "*.txt"))
            if (old.getFileName() != "sources.txt")
                old.deleteFile();
        for (int opening = 0; opening < 3; ++opening)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto browser = std::make_unique<ui::AlbumBrowser>(*model, ui::LibraryLaunchMode::Home, juce::String());
            browser->setBounds(0, 0, 1656, 892);
            ui::AlbumBrowserProbe probe(*browser);
            const bool shown = test::runMessageLoopUntil(
                [&]
                {
                    return probe.albumFolders().size() == albumCount
                           && (probe.info().endsWith("albums indexed") || probe.info().endsWith("loaded instantly"));
                },
                600000);
            openingMs[opening] = juce::Time::getMillisecondCounterHiRes() - start;
            fewestShown = std::min(fewestShown, shown ? probe.albumFolders().size() : 0);
            mostKeptAside = std::max(mostKeptAside, keptAside(index));
            cacheBytes = probe.cacheFile(root.getFullPathName()).getSize();
            probe.stopWorkers();
        }
        findMs = bench::secondsOfFind(root, {"-type", "d"}) * 1000.0;
        if (findMs < 0)
            state.SkipWithError("find failed");
    }
    state.counters["scan ms"] = openingMs[0];
    state.counters["first restart ms"] = openingMs[1];
    state.counters["second restart ms"] = openingMs[2];
    state.counters["find ms"] = findMs;
    state.counters["scan vs find"] = openingMs[0] / findMs;
    state.counters["fewest albums shown"] = fewestShown;
    state.counters["files kept aside"] = mostKeptAside;
    state.counters["cache MB"] = static_cast<double>(cacheBytes) / 1e6;
}
BENCHMARK(BM_ThreeOpeningsOf17500LongNamedAlbums)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
