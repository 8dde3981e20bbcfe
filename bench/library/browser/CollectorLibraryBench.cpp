// A collector's library as a user meets it: trees of 10,000, 30,000 and 100,000 album folders under
// 600 artist folders (paths of 190 to 260 bytes, one small track each), made at run time and removed
// after. Each size measures, beside `find` listing the same tree: the scan until the albums show, the
// cache load of the next opening, a search, a filter, the resident memory, and the longest step of
// the message thread meanwhile (what a click waits for); then the artist index and a peer's page of
// albums. After the first scan, the technical index's first pass over every album, beside `find` and
// `head` reading the first 4 KiB of every track. Growth figures divide the per-album cost by the 10,000-album one. The
// browser builds a playback model, which opens the Link ports: run inside a private network namespace,
//   unshare --net -- bash -c 'ip link set lo up && build/bench/library/library_bench --benchmark_filter=Collector'
#include "bench/library/support/LibraryBenchHome.h"
#include "library/browser/AlbumBrowser.h"
#include "library/scan/AlbumCache.h"
#include "playback/model/LibraryPages.h"
#include "platform/system/HeapUsage.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <map>
#include <unistd.h>

using namespace lumentide;

namespace
{
constexpr int artists = 600;
// About one album in 40 has this word in its name.
const juce::String searchWord = "nocturne";

long residentKilobytes()
{
    juce::StringArray fields;
    fields.addTokens(juce::File("/proc/self/statm").loadFileAsString(), " ", "");
    return fields[1].getLargeIntValue() * ::sysconf(_SC_PAGESIZE) / 1024;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

// Words the names are made of, so that names have the lengths and the variety of real ones.
const char* const words[] = {"Symphony",   "Quartet",    "Live",     "Sessions", "Remastered", "Deluxe",      "Edition",
                             "Complete",   "Recordings", "Volume",   "Concerto", "Studio",     "Anniversary", "Works",
                             "Collected",  "Blue",       "Midnight", "Harbour",  "Orchestra",  "Ensemble",    "Chamber",
                             "Variations", "Suite",      "Piano",    "Strings",  "Night",      "Garden",      "Winter"};

juce::String nameOf(juce::Random& random, const juce::String& lead, int length)
{
    auto name = lead;
    while (name.length() < length)
        name << " " << words[random.nextInt(static_cast<int>(std::size(words)))];
    return name.substring(0, length).trimEnd();
}

// `albums` album folders spread over 600 artist folders below `root`, each album path 190 to 260
// bytes long and holding one track of a tenth of a second.
bool makeCollectorTree(const juce::File& root, int albums)
{
    static const auto track = test::pcmWav(8000, 1, 16, std::vector<int32_t>(800, 0));
    juce::Random random(albums);
    const auto base = root.getFullPathName();
    std::vector<juce::String> artistFolders;
    for (int a = 0; a < artists; ++a)
    {
        const auto folder =
            base + "/" + nameOf(random, "Artist " + juce::String(a).paddedLeft('0', 3), 40 + random.nextInt(30));
        if (!juce::File(folder).createDirectory())
            return false;
        artistFolders.push_back(folder);
    }
    for (int i = 0; i < albums; ++i)
    {
        const auto& artist = artistFolders[static_cast<size_t>(i % artists)];
        const int wanted = 190 + random.nextInt(71) - artist.length() - 1;
        // Named as many rips are, "year - artist - album": the artist index groups them by artist.
        auto lead = juce::String(1950 + i % 70) + " - Artist " + juce::String(i % artists).paddedLeft('0', 3)
                    + " - Album " + juce::String(i);
        if (i % 40 == 7)
            lead << " " << searchWord;
        const auto folder = artist + "/" + nameOf(random, lead, std::max(lead.length(), wanted));
        if (::mkdir(folder.toRawUTF8(), 0755) != 0 || !writeFile((folder + "/01 Opening.wav").toStdString(), track))
            return false;
    }
    return true;
}

// The longest wait of a 5 ms timer on the message thread: what a click waits for at most.
class StepWatch : private juce::Timer
{
public:
    StepWatch() { startTimer(5); }
    ~StepWatch() override { stopTimer(); }
    double longestMs() const { return longest; }
    // The longest wait since the last call, which starts a new span.
    double span()
    {
        const double ms = longest;
        longest = 0.0;
        last = 0.0;
        return ms;
    }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0.0)
            longest = std::max(longest, now - last - 5.0);
        last = now;
    }
    double last = 0.0, longest = 0.0;
};

// Does the action, then runs the message loop until the condition holds; the seconds both took (-1
// when out of time).
double secondsUntil(const std::function<void()>& action, const std::function<bool()>& condition)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    action();
    if (!test::runMessageLoopUntil(condition, 900000))
        return -1.0;
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

struct Figures
{
    double find = 0, scan = 0, load = 0, search = 0, filter = 0, page = 0, artistIndex = 0;
    // The technical index's first pass (every track probed, every album's index written) and a plain
    // tool's reads of the same: `find` handing every track to `head`, which reads its first 4 KiB.
    double indexPass = 0, indexReads = 0;
    double residentPerAlbum = 0, heapPerAlbum = 0;
    // The longest step of the message thread while the albums were scanned, loaded, searched, filtered.
    std::array<double, 4> longestStepMs{};
};
std::map<int, Figures> figures;

void BM_CollectorLibrary(benchmark::State& state)
{
    const int albums = static_cast<int>(state.range(0));
    juce::ScopedJuceInitialiser_GUI framework;
    test::ScopedTestHome home;
    test::TempFolder music;
    const auto root = music.folder().getChildFile("Music");
    if (!root.createDirectory() || !makeCollectorTree(root, albums))
    {
        state.SkipWithError("the tree could not be made");
        return;
    }
    const auto index = bench::libraryWithSource(home, root);
    auto model = std::make_unique<ui::TransportModel>();
    model->stopTimer();
    bench::secondsOfFind(root); // both walk a tree the system has cached

    // Other processes share the machine: each figure is the best of two runs.
    constexpr int runs = 2;
    constexpr double none = std::numeric_limits<double>::max();
    Figures f{none, none, none, none, none, none, none, 0, 0, 0, 0, {none, none, none, none}};
    const auto best = [](double& figure, double value) { figure = std::min(figure, value); };
    // A browser as the library page has it, on a window of its own.
    const auto open = [&]
    {
        auto browser = std::make_unique<ui::AlbumBrowser>(*model, ui::LibraryLaunchMode::Home, juce::String());
        browser->setBounds(0, 0, 1656, 892);
        return browser;
    };
    for (auto _ : state)
    {
        for (int run = 0; run < runs; ++run)
        {
            ui::albumCacheFileIn(index, root.getFullPathName()).deleteFile(); // each run scans first
            best(f.find, bench::secondsOfFind(root));
            const long residentBefore = residentKilobytes();
            const auto heapBefore = static_cast<double>(platform::heapBytesInUse());
            StepWatch watch;
            std::unique_ptr<ui::AlbumBrowser> browser;
            // The first opening: the source is scanned.
            const auto scanStart = juce::Time::getMillisecondCounterHiRes();
            best(f.scan, secondsUntil([&] { browser = open(); }, [&]
                                      { return ui::AlbumBrowserProbe(*browser).info().contains("albums indexed"); }));
            best(f.longestStepMs[0], watch.span());
            if (ui::AlbumBrowserProbe(*browser).albumFolders().size() != albums)
                state.SkipWithError("the scan found another number of albums");
            // The first run: the index is empty, and its first pass runs until every album is in.
            if (run == 0)
            {
                const auto ready = "TECH INDEX | READY | " + juce::String(albums) + " ALBUMS";
                test::runMessageLoopUntil([&] { return ui::AlbumBrowserProbe(*browser).technicalStatus() == ready; },
                                          3600000);
                f.indexPass = (juce::Time::getMillisecondCounterHiRes() - scanStart) / 1000.0 - f.scan;
                if (ui::AlbumBrowserProbe(*browser).technicalStatus() != ready)
                    state.SkipWithError("the technical index did not finish");
                const auto indexFiles =
                    index.getChildFile("TechnicalIndex").getNumberOfChildFiles(juce::File::findFiles, "*.xml");
                if (indexFiles != albums)
                    state.SkipWithError("the technical index wrote another number of files");
                f.indexReads =
                    bench::secondsOfFind(root, {"-name", "*.wav", "-exec", "head", "-q", "-c", "4096", "{}", "+"});
                watch.span();
            }
            browser.reset();
            watch.span();

            // The next opening: the albums come from the cache.
            best(f.load, secondsUntil([&] { browser = open(); }, [&]
                                      { return ui::AlbumBrowserProbe(*browser).info().contains("loaded instantly"); }));
            best(f.longestStepMs[1], watch.span());
            ui::AlbumBrowserProbe probe(*browser);
            if (probe.albumFolders().size() != albums)
                state.SkipWithError("the cache gave another number of albums");
            // What the process holds with the list shown: first the system's count of its pages (the
            // first run only, before freed memory is there to be used again), then what is allocated.
            if (run == 0)
            {
                f.residentPerAlbum = (residentKilobytes() - residentBefore) * 1024.0 / albums;
                f.heapPerAlbum = (static_cast<double>(platform::heapBytesInUse()) - heapBefore) / albums;
            }

            // The search box tells of a change through a message of its own.
            const auto searched = [&](const juce::String& text)
            { return [&probe, text] { return probe.filterSearch() == text && !probe.filtering(); }; };
            watch.span();
            best(f.search, secondsUntil([&] { probe.search().setText(searchWord, true); }, searched(searchWord)));
            best(f.longestStepMs[2], watch.span());
            if (probe.visibleAlbums().size() != (albums + 32) / 40)
                state.SkipWithError("the search found another number of albums");
            probe.search().setText({}, true);
            test::runMessageLoopUntil(searched({}), 900000);

            // "Lossless": every album's files are listed.
            watch.span();
            best(f.filter, secondsUntil([&] { probe.collectionBox().setSelectedId(2, juce::sendNotificationSync); },
                                        [&] { return !probe.filtering(); }));
            best(f.longestStepMs[3], watch.span());
            if (probe.visibleAlbums().size() != albums)
                state.SkipWithError("the filter kept another number of albums");

            // The artist index: every album's first track asked for its tags (once: it takes long).
            if (run == 0)
            {
                f.artistIndex = secondsUntil([&] { probe.showIndexView(1); }, [&] { return probe.indexNamesRead(); });
                if (probe.indexEntryNames().size() != artists)
                    state.SkipWithError("the artist index has another number of artists");
                // Its names came in batches; the first entry is the one shown.
                if (probe.rootList().getSelectedRow() != 0)
                    state.SkipWithError("the artist index shows another entry than its first");
            }
            browser.reset();

            // A peer's first page of albums: every list read, every album looked up.
            const auto pageStart = juce::Time::getMillisecondCounterHiRes();
            const auto page = ui::buildLibraryAlbumPage({});
            best(f.page, (juce::Time::getMillisecondCounterHiRes() - pageStart) / 1000.0);
            if (page.total != static_cast<uint32_t>(albums))
                state.SkipWithError("the peer's page counts another number of albums");
        }
    }
    figures[albums] = f;
    state.counters["find s"] = f.find;
    state.counters["scan s"] = f.scan;
    state.counters["scan / find"] = f.scan / f.find;
    state.counters["cache load s"] = f.load;
    state.counters["search s"] = f.search;
    state.counters["filter s"] = f.filter;
    state.counters["artist index s"] = f.artistIndex;
    state.counters["peer page s"] = f.page;
    state.counters["index first pass s"] = f.indexPass;
    state.counters["index first pass / scan"] = f.indexPass / f.scan;
    state.counters["find+head reads s"] = f.indexReads;
    state.counters["index first pass / find+head"] = f.indexPass / f.indexReads;
    const char* const steps[] = {"longest step ms: scan", "load", "search", "filter"};
    for (size_t i = 0; i < f.longestStepMs.size(); ++i)
        state.counters[steps[i]] = f.longestStepMs[i];
    state.counters["resident bytes/album"] = f.residentPerAlbum;
    state.counters["heap bytes/album"] = f.heapPerAlbum;
    // Per-album cost against the smallest tree: 1 is linear.
    if (const auto first = figures.find(10000); first != figures.end() && albums != 10000)
    {
        const auto& small = first->second;
        const double n = albums / 10000.0;
        state.counters["scan growth"] = f.scan / small.scan / n;
        state.counters["find growth"] = f.find / small.find / n;
        state.counters["load growth"] = f.load / small.load / n;
        state.counters["search growth"] = f.search / small.search / n;
        state.counters["filter growth"] = f.filter / small.filter / n;
        state.counters["artist index growth"] = f.artistIndex / small.artistIndex / n;
        state.counters["peer page growth"] = f.page / small.page / n;
        state.counters["index first pass growth"] = f.indexPass / small.indexPass / n;
    }
}
BENCHMARK(BM_CollectorLibrary)->Arg(10000)->Arg(30000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
