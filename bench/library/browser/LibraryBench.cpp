// The library browser's own costs: building one over long lists, and one layout pass. The browser
// works on a playback model, which opens the Link ports: run inside a private network namespace,
//   unshare --net -- bash -c 'ip link set lo up && build/bench/library/library_bench'
#include "library/browser/AlbumBrowser.h"
#include "library/lists/LibraryLists.h"
#include "library/reference/ReferenceConsole.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/AtomicFileWriter.h"
#include "playback/model/TransportModel.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/ReferenceConsoleProbe.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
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
            benchmark::DoNotOptimize(ui::readListLines(folder.getChildFile(name), ui::maxAlbumListBytes).size());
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

namespace
{
// 2,000 albums of ten records each, their index files written (the albums themselves need not exist).
juce::StringArray indexedAlbums()
{
    static const juce::StringArray albums = []
    {
        juce::StringArray list;
        for (int i = 0; i < 2000; ++i)
        {
            const auto album = "/srv/indexed/Artist " + juce::String(i / 10) + "/Album " + juce::String(i);
            juce::Array<ui::TechnicalTrackInfo> records;
            for (int t = 0; t < 10; ++t)
                records.add({i % 3 == 0 ? "DSD64" : "FLAC", i % 3 == 0 ? 2822400 : 44100 * (1 + i % 2),
                             i % 3 == 0 ? 1 : 16, 2, 240.0, 30'000'000, i % 3 == 0 ? 64 : 0, true});
            platform::replaceFileText(ui::AlbumBrowserProbe::technicalIndexFile(album),
                                      ui::technicalIndexText(album, records), platform::LineEnds::crlf);
            list.add(album);
        }
        return list;
    }();
    return albums;
}
} // namespace

// One search keystroke over 2,000 albums, without and with a format filter (which reads every
// album's index file during the pass).
void BM_ApplyFiltersOver2000Albums(benchmark::State& state)
{
    auto& lib = library();
    const auto albums = indexedAlbums();
    ui::AlbumBrowser browser(*lib.model, ui::LibraryLaunchMode::Home, {});
    browser.setBounds(0, 0, 1656, 892);
    ui::AlbumBrowserProbe probe(browser);
    probe.albumFolders() = albums;
    probe.setFormatFilter(static_cast<int>(state.range(0)));
    probe.search().setText("album", false);
    for (auto _ : state)
        probe.applyFilters();
    state.counters["visible"] = static_cast<double>(probe.visibleAlbums().size());
}
BENCHMARK(BM_ApplyFiltersOver2000Albums)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An index pass over 2,000 unchanged albums: one listing and one small XML read each (what the
// worker does before it decides nothing needs probing).
void BM_IndexPassOver2000UnchangedAlbums(benchmark::State& state)
{
    library();
    test::TempFolder music;
    juce::StringArray albums;
    for (int i = 0; i < 2000; ++i)
    {
        const auto album = music.file("A" + juce::String(i));
        album.createDirectory();
        album.getChildFile("01.flac").create();
        juce::Array<ui::TechnicalTrackInfo> records;
        records.add({"FLAC", 44100, 16, 2, 240.0, 0, 0, false});
        platform::replaceFileText(ui::AlbumBrowserProbe::technicalIndexFile(album.getFullPathName()),
                                  ui::technicalIndexText(album.getFullPathName(), records), platform::LineEnds::crlf);
        albums.add(album.getFullPathName());
    }
    int current = 0;
    for (auto _ : state)
    {
        current = 0;
        for (const auto& album : albums)
        {
            const auto files = ui::albumTrackFiles(juce::File(album));
            juce::Array<ui::TechnicalTrackInfo> records;
            current += ui::readTechnicalIndexFile(ui::AlbumBrowserProbe::technicalIndexFile(album), records)
                       && records.size() == files.size();
        }
    }
    state.counters["current"] = current;
}
BENCHMARK(BM_IndexPassOver2000UnchangedAlbums)->Unit(benchmark::kMillisecond);

namespace
{
juce::File probeFixture(int kind)
{
    static test::TempFolder folder;
    const auto file = folder.file(kind == 0 ? "a.wav" : kind == 1 ? "b.flac" : "c.dsf");
    if (file.existsAsFile())
        return file;
    if (kind == 2)
    {
        juce::MemoryOutputStream out;
        out.write("DSD ", 4);
        out.writeInt64(28);
        out.writeInt64(0);
        out.writeInt64(0);
        out.write("fmt ", 4);
        for (juce::int64 v : {juce::int64(52)})
            out.writeInt64(v);
        for (int v : {1, 0, 2, 2, 2822400, 1})
            out.writeInt(v);
        out.writeInt64(2822400LL * 60);
        out.writeInt(4096);
        out.writeInt(0);
        out.write("data", 4);
        out.writeInt64(12 + 65536);
        out.writeRepeatedByte(0x69, 65536);
        file.replaceWithData(out.getData(), out.getDataSize());
        return file;
    }
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::AudioFormat& format = kind == 0 ? static_cast<juce::AudioFormat&>(wav) : flac;
    std::unique_ptr<juce::AudioFormatWriter> writer{
        format.createWriterFor(new juce::FileOutputStream(file), 96000, 2, 24, {}, 0)};
    juce::AudioBuffer<float> buffer(2, 96000);
    buffer.clear();
    writer->writeFromAudioSampleBuffer(buffer, 0, 96000);
    return file;
}
} // namespace

// Probed files per second: a 1 s 24/96 WAV, the same as FLAC, a DSF header. The reference opens the
// same file with one framework reader from a manager built once, without the probe's fresh manager.
void BM_ProbeFile(benchmark::State& state)
{
    const auto path = probeFixture(static_cast<int>(state.range(0))).getFullPathName();
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::probeTechnicalInfo(path));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbeFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ProbeReferenceSharedManager(benchmark::State& state)
{
    const auto file = probeFixture(static_cast<int>(state.range(0)));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor(file)};
        benchmark::DoNotOptimize(reader.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbeReferenceSharedManager)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Opening a 100-track album (1 s 16/44.1 WAV files) whose index is missing: the listing, the probe
// of every track, the index write and the summary. The index file is removed before each opening.
void BM_OpenAlbumOf100TracksWithoutIndex(benchmark::State& state)
{
    auto& lib = library();
    test::TempFolder music;
    const auto album = music.file("Album");
    album.createDirectory();
    {
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> buffer(2, 44100);
        buffer.clear();
        for (int t = 1; t <= 100; ++t)
        {
            std::unique_ptr<juce::AudioFormatWriter> writer{wav.createWriterFor(
                new juce::FileOutputStream(album.getChildFile(juce::String(t) + " Track.wav")), 44100, 2, 16, {}, 0)};
            writer->writeFromAudioSampleBuffer(buffer, 0, 44100);
        }
    }
    ui::AlbumBrowser browser(*lib.model, ui::LibraryLaunchMode::Home, {});
    browser.setBounds(0, 0, 1656, 892);
    ui::AlbumBrowserProbe probe(browser);
    probe.albumFolders() = {album.getFullPathName()};
    const auto indexFile = ui::AlbumBrowserProbe::technicalIndexFile(album.getFullPathName());
    for (auto _ : state)
    {
        state.PauseTiming();
        indexFile.deleteFile();
        probe.closeAlbumDetail();
        state.ResumeTiming();
        probe.openAlbumAt(0);
    }
    state.counters["tracks"] = static_cast<double>(probe.tracks().size());
}
BENCHMARK(BM_OpenAlbumOf100TracksWithoutIndex)->Unit(benchmark::kMillisecond);

// The reference console's reload over 1,000 albums' moment files of three moments each, beside
// parsing the same files with the framework's XML reader alone.
juce::Array<juce::File> momentFiles()
{
    const auto folder = ui::libraryIndexFolder().getChildFile("ReferenceMoments");
    if (!folder.isDirectory())
    {
        folder.createDirectory();
        for (int i = 0; i < 1000; ++i)
        {
            const auto album = "/srv/music/Artist " + juce::String(i / 10) + "/Album " + juce::String(i);
            juce::Array<ui::ReferenceMoment> moments;
            for (int m = 0; m < 3; ++m)
                moments.add({album + "/0" + juce::String(m + 1) + " Track.flac", 30.0 * m + 12.5, "VOCALS+BASS",
                             "a note of the passage"});
            platform::replaceFileText(folder.getChildFile(juce::String(i) + ".xml"), ui::referenceMomentsXml(moments),
                                      platform::LineEnds::crlf);
        }
    }
    return folder.findChildFiles(juce::File::findFiles, false, "*.xml");
}

void BM_ConsoleReloadOver1000MomentFiles(benchmark::State& state)
{
    auto& lib = library();
    momentFiles();
    ui::ReferenceConsole console(*lib.model);
    console.setSize(1380, 780);
    ui::ReferenceConsoleProbe access(console);
    for (auto _ : state)
        access.reload();
    state.counters["files"] = 1000;
}
BENCHMARK(BM_ConsoleReloadOver1000MomentFiles)->Unit(benchmark::kMillisecond);

void BM_ParseTheSameMomentFilesOnly(benchmark::State& state)
{
    library();
    const auto files = momentFiles();
    for (auto _ : state)
        for (const auto& file : files)
            benchmark::DoNotOptimize(juce::parseXML(file.loadFileAsString()));
}
BENCHMARK(BM_ParseTheSameMomentFilesOnly)->Unit(benchmark::kMillisecond);
