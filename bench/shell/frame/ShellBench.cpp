// The shell's costs: drawing the whole design, starting the player (beside an empty window of the
// same framework), and what it burns when idle.
// The player benchmarks refuse to run outside a private network namespace: run them as
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench'
#include "bench/shell/frame/WindowMapClock.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/frame/MainShell.h"
#include "shell/transport/Workspace.h"
#include "shell/painting/Typeface.h"
#include "tests/shell/support/Desktop.h"
#include "platform/files/PathKey.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace lumentide;

namespace
{
void initialiseFramework() { ui::useStableSansSerifFace(); }

bool readyForPlayer(benchmark::State& state, const test::VirtualDisplay& display)
{
    if (!test::onlyLoopbackNetwork())
    {
        state.SkipWithError("run inside a private network namespace (unshare --net)");
        return false;
    }
    if (!display.isRunning())
    {
        state.SkipWithError("Xvfb did not start");
        return false;
    }
    return true;
}

void BM_RenderWholeDesign(benchmark::State& state)
{
    initialiseFramework();
    test::ScopedTestHome home;
    auto shell = std::make_unique<ui::MainShell>();
    shell->setVisible(true);
    for (auto _ : state)
    {
        auto image = shell->createComponentSnapshot(shell->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
BENCHMARK(BM_RenderWholeDesign)->Unit(benchmark::kMillisecond);

// The TRANSPORT page at its design size with a full overview (2048 bins, as a DSD file has).
void PaintTransportPageWithFullOverview(benchmark::State& state)
{
    initialiseFramework();
    lumentide::test::ScopedTestHome home;
    auto model = std::make_unique<lumentide::ui::TransportModel>();
    model->stopTimer();
    auto devices = std::make_unique<lumentide::ui::AudioDeviceModel>();
    auto page = std::make_unique<lumentide::ui::Workspace>(*model, *devices);
    page->setSize(1656, 892);
    auto& bins = page->waveformTransport.overviewBins;
    bins.resize(2048);
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i] = 0.5f + 0.45f * static_cast<float>(std::sin(static_cast<double>(i) * 0.031));
    page->waveformTransport.seekPending = true; // a playhead half-way, amber to the middle
    page->waveformTransport.dragProportion = 0.5;
    juce::Image image(juce::Image::ARGB, 1656, 892, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        page->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelData());
    }
    page.reset();
    devices.reset();
    model.reset();
}
BENCHMARK(PaintTransportPageWithFullOverview)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct StartUp
{
    double milliseconds = 0.0;
    double cpuMilliseconds = 0.0; // the program's own processor time until then (10 ms steps)
    double mappedMiB = 0.0;       // resident when the window is mapped
    double settledMiB = 0.0;      // resident a second later, before any track
};

// From starting the program to its window being mapped, timed by the X server's notice.
std::optional<StartUp> startUntilMapped(const test::VirtualDisplay& display, const std::string& program,
                                        const std::string& title)
{
    test::WindowMapClock clock(display.name());
    if (!clock.isOpen())
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    test::PlayerProcess process(display, {}, {}, program);
    const auto mapped = clock.waitForMap(title);
    if (!mapped)
        return std::nullopt;
    StartUp result;
    result.milliseconds = std::chrono::duration<double, std::milli>(*mapped - start).count();
    result.cpuMilliseconds = process.cpuSeconds() * 1000.0;
    result.mappedMiB = test::residentMiBOf(process.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    result.settledMiB = test::residentMiBOf(process.pid());
    return result;
}

// The player beside an empty window of the same framework, started alternately on one display;
// medians of five each, and the player's figures as multiples of the empty window's.
void BM_ExecToMappedWindow(benchmark::State& state)
{
    test::VirtualDisplay display;
    if (!readyForPlayer(state, display))
        return;
    std::vector<double> playerMs, playerCpuMs, playerMiB, playerSettledMiB, emptyMs, emptyCpuMs, emptyMiB,
        emptySettledMiB;
    for (auto _ : state)
    {
        const auto empty = startUntilMapped(display, LUMENTIDE_EMPTY_WINDOW_PATH, "Empty JUCE Window");
        const auto player = startUntilMapped(display, LUMENTIDE_PLAYER_PATH, "Lumentide");
        if (!empty || !player)
        {
            state.SkipWithError("no window appeared");
            return;
        }
        playerMs.push_back(player->milliseconds);
        playerCpuMs.push_back(player->cpuMilliseconds);
        emptyCpuMs.push_back(empty->cpuMilliseconds);
        playerMiB.push_back(player->mappedMiB);
        playerSettledMiB.push_back(player->settledMiB);
        emptyMs.push_back(empty->milliseconds);
        emptyMiB.push_back(empty->mappedMiB);
        emptySettledMiB.push_back(empty->settledMiB);
        state.SetIterationTime(player->milliseconds / 1000.0);
    }
    state.counters["player_ms"] = median(playerMs);
    state.counters["empty_window_ms"] = median(emptyMs);
    state.counters["time_ratio"] = median(playerMs) / median(emptyMs);
    // On a busy machine the processor time is the steadier comparison.
    state.counters["player_cpu_ms"] = median(playerCpuMs);
    state.counters["empty_window_cpu_ms"] = median(emptyCpuMs);
    state.counters["player_MiB"] = median(playerMiB);
    state.counters["player_settled_MiB"] = median(playerSettledMiB);
    state.counters["empty_window_MiB"] = median(emptyMiB);
    state.counters["empty_settled_MiB"] = median(emptySettledMiB);
    state.counters["resident_ratio"] = median(playerSettledMiB) / median(emptySettledMiB);
}
BENCHMARK(BM_ExecToMappedWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The player's own files, each at 50 MB of what such a file holds (or random bytes where it holds
// one id), made once; every start gets links to them in a data folder of its own, so what a start
// writes or keeps aside never reaches the next. The library has one source of one album, whose
// cache, index, note, roles and moments are among the files.
class OversizedOwnFiles
{
public:
    static constexpr size_t fileBytes = 50u * 1024u * 1024u;

    OversizedOwnFiles()
    {
        const auto album = templates.file("Music/Artist/Album");
        const auto track = album.getChildFile("01.wav");
        test::writeBytes(track, test::pcmWav(44100, 2, 16, std::vector<int32_t>(88200, 100)));
        root = templates.file("Music").getFullPathName();
        const auto albumPath = album.getFullPathName().toStdString();
        const auto key = [](const juce::String& text) { return platform::pathKey(text); };

        std::string random(fileBytes, '\0');
        juce::Random generator(50);
        for (auto& byte : random)
            byte = static_cast<char>(generator.nextInt(256));
        add("audio-output.txt", random);
        add("radio-intelligence-v1.json", filled(
                                              "{\"version\": 2, \"favorites\": [",
                                              [](int i)
                                              {
                                                  return "{\"id\": \"s" + std::to_string(i) + "\", \"name\": \"Station "
                                                         + std::to_string(i) + "\", \"url\": \"http://s"
                                                         + std::to_string(i) + ".example/live\"}, ";
                                              },
                                              "{}]}"));
        const auto albumLine = [](int i)
        { return "/srv/music/Artist " + std::to_string(i / 10) + "/Album " + std::to_string(i) + "\r\n"; };
        add("LibraryIndex/ListeningHistory.xml",
            filled(
                "<listeningHistory version=\"1\">",
                [](int i)
                {
                    return "<album path=\"/srv/music/Album " + std::to_string(i)
                           + "\" sessions=\"1\" trackStarts=\"2\" seconds=\"30\"/>\r\n";
                },
                "</listeningHistory>"));
        add("LibraryIndex/network-sources.txt",
            filled(
                "",
                [](int i)
                { return "\\\\nas\\share " + std::to_string(i) + "\t/mnt/share " + std::to_string(i) + "\r\n"; },
                ""));
        for (const char* list : {"favorites.txt", "references.txt", "album_favorites.txt"})
            add(std::string("LibraryIndex/") + list, filled("", albumLine, ""));
        const auto momentItem = [&albumPath](const char* tag)
        {
            return [&albumPath, tag](int i)
            {
                return std::string("<") + tag + " track=\"" + albumPath + "/01.wav\" seconds=\"" + std::to_string(i)
                       + "\" roles=\"VOCALS\" note=\"\"/>\r\n";
            };
        };
        add("LibraryIndex/reference-compare.xml",
            filled("<referenceCompare version=\"1\">", momentItem("item"), "</referenceCompare>"));
        add("LibraryIndex/" + key(root).toStdString() + ".txt", filled("", albumLine, ""));
        add("LibraryIndex/TechnicalIndex/" + key(album.getFullPathName()).toStdString() + ".xml",
            filled(
                "<technical version=\"2\" album=\"" + albumPath + "\">",
                [](int) {
                    return std::string(
                        "<track codec=\"WAV\" sampleRate=\"44100\" bitDepth=\"16\" channels=\"2\"/>\r\n");
                },
                "</technical>"));
        add("LibraryIndex/AlbumNotes/" + key(album.getFullPathName()).toStdString() + ".txt",
            filled(
                "", [](int) { return std::string("A warm record, wide stage.\r\n"); }, ""));
        add("LibraryIndex/AlbumDNA/" + key(album.getFullPathName()).toStdString() + ".txt",
            filled(
                "", [](int) { return std::string("VOCALS\r\nBASS\r\n"); }, ""));
        add("LibraryIndex/ReferenceMoments/" + key(album.getFullPathName()).toStdString() + ".xml",
            filled("<referenceMoments>", momentItem("moment"), "</referenceMoments>"));
        add("LibraryIndex/Playlists/Everything.m3u8",
            filled(
                "#EXTM3U\r\n", [&albumPath](int) { return albumPath + "/01.wav\r\n"; }, ""));
        add("WaveformCache/" + key(track.getFullPathName()).toStdString() + ".txt",
            filled(
                "LT_WAVEFORM_V1\n", [](int) { return std::string("0.5\n"); }, ""));
        add("LibraryIndex/sources.txt", filled("", albumLine, ""));
    }

    // A data folder ("<folder>/Lumentide") for one start: every file linked, or with `withSource` a
    // valid one-line sources.txt in place of the oversized one; with no files, only that source.
    juce::File prepare(bool oversized, bool withSource)
    {
        const auto share = runs.file("run" + juce::String(++count));
        const auto data = share.getChildFile("Lumentide");
        for (const auto& [path, file] : files)
        {
            const auto target = data.getChildFile(path);
            if (!oversized || (withSource && path == "LibraryIndex/sources.txt"))
                continue;
            target.getParentDirectory().createDirectory();
            // A second name for the bytes: nothing is copied, and what the player writes replaces the
            // name by a rename, never the bytes behind it.
            if (::link(file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                file.copyFileTo(target);
        }
        if (withSource)
            data.getChildFile("LibraryIndex/sources.txt").replaceWithText(root);
        return share;
    }

    // Of a start's oversized files: how many are kept aside (whole), how many left untouched, and how
    // many neither (lost or changed).
    struct Outcome
    {
        int keptAside = 0, untouched = 0, lost = 0;
        juce::StringArray untouchedNames;
    };
    Outcome outcome(const juce::File& share, bool withSource) const
    {
        Outcome result;
        for (const auto& [path, file] : files)
        {
            if (withSource && path == "LibraryIndex/sources.txt")
                continue;
            const auto target = share.getChildFile("Lumentide").getChildFile(path);
            const auto kept = target.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                                         target.getFileName() + ".unreadable-*");
            const auto size = static_cast<juce::int64>(fileBytes);
            if (!kept.isEmpty() && kept[0].getSize() == size)
                ++result.keptAside;
            else if (target.getSize() == size)
            {
                ++result.untouched;
                result.untouchedNames.add(juce::String(path));
            }
            else
                ++result.lost;
        }
        return result;
    }

private:
    static std::string filled(const std::string& head, const std::function<std::string(int)>& unit,
                              const std::string& tail)
    {
        std::string text = head;
        text.reserve(fileBytes);
        for (int i = 0; text.size() + tail.size() < fileBytes; ++i)
            text += unit(i);
        text.resize(fileBytes - tail.size(), ' ');
        return text + tail;
    }

    void add(const std::string& path, const std::string& bytes)
    {
        const auto file = templates.file(juce::String(path));
        file.getParentDirectory().createDirectory();
        file.replaceWithData(bytes.data(), bytes.size());
        files.emplace_back(path, file);
    }

    test::TempFolder templates, runs;
    juce::String root;
    std::vector<std::pair<std::string, juce::File>> files;
    int count = 0;
};

// Exec to the window's first paint, with the player's data folder given.
std::optional<double> startUntilPainted(const test::VirtualDisplay& display, const juce::File& share,
                                        double& residentMiB)
{
    test::WindowMapClock clock(display.name());
    if (!clock.isOpen())
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    test::PlayerProcess process(display, {{"XDG_DATA_HOME", share.getFullPathName().toStdString()}});
    if (!clock.waitForMap("Lumentide", 120000))
        return std::nullopt;
    const auto painted = clock.waitForPaint();
    if (!painted)
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    residentMiB = test::residentMiBOf(process.pid());
    process.terminate(10000);
    return std::chrono::duration<double, std::milli>(*painted - start).count();
}

// A start whose own files are each 50 MB beside a normal start, in one run: normal (a library of one
// source), the same with every other file at 50 MB, and every file at 50 MB, sources.txt too (the
// library then has no source to read a cache or index for). Medians of the rounds, started in turn;
// afterwards each start's oversized files are counted: kept aside whole, or not read at all and
// untouched.
void BM_StartWithOwnFilesAt50MB(benchmark::State& state)
{
    test::VirtualDisplay display;
    if (!readyForPlayer(state, display))
        return;
    OversizedOwnFiles files;
    struct Kind
    {
        const char* name;
        bool oversized, withSource;
        std::vector<double> ms, mib;
        OversizedOwnFiles::Outcome last;
    };
    Kind kinds[] = {{"normal", false, true, {}, {}, {}},
                    {"files_50MB", true, true, {}, {}, {}},
                    {"files_50MB_sources_too", true, false, {}, {}, {}}};
    for (auto _ : state)
        for (auto& kind : kinds)
        {
            const auto share = files.prepare(kind.oversized, kind.withSource);
            double mib = 0.0;
            const auto ms = startUntilPainted(display, share, mib);
            if (!ms)
            {
                state.SkipWithError("no window was painted");
                return;
            }
            kind.ms.push_back(*ms);
            kind.mib.push_back(mib);
            if (kind.oversized)
                kind.last = files.outcome(share, kind.withSource);
            share.deleteRecursively();
        }
    const double normal = median(kinds[0].ms);
    for (const auto& kind : kinds)
    {
        const std::string name = kind.name;
        state.counters[name + "_paint_ms"] = median(kind.ms);
        state.counters[name + "_MiB"] = median(kind.mib);
        if (!kind.oversized)
            continue;
        state.counters[name + "_ratio"] = median(kind.ms) / normal;
        state.counters[name + "_kept_aside"] = kind.last.keptAside;
        state.counters[name + "_untouched"] = kind.last.untouched;
        state.counters[name + "_lost"] = kind.last.lost;
        std::printf("%s: not read by a start, left as they were: %s\n", kind.name,
                    kind.last.untouchedNames.joinIntoString(", ").toRawUTF8());
    }
}
BENCHMARK(BM_StartWithOwnFilesAt50MB)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleCpuOverTenSeconds(benchmark::State& state)
{
    test::VirtualDisplay display;
    if (!readyForPlayer(state, display))
        return;
    for (auto _ : state)
    {
        test::PlayerProcess player(display);
        if (display.waitForWindows("^Lumentide$").empty())
        {
            state.SkipWithError("no window appeared");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1)); // let the start-up settle
        const double before = player.cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_percent"] = (player.cpuSeconds() - before) / 10.0 * 100.0;
    }
}
BENCHMARK(BM_IdleCpuOverTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
