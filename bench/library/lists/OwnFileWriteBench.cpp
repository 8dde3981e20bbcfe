// Each of the player's own files written beside its read, in the same run: the listening history at
// 20,000, 100,000 and 400,000 albums and at its bound, and every other writer of a list at its bound
// (the technical index, an album's moments, the compare queue, an album cache, an album list, the
// source list). A write is the writer's whole work, from the entries to the file replaced; a read the
// reader's, from the file to the entries (the entries are made before the write is timed). `write_to_read` is their
// ratio, `per_entry_us` the write's time per entry, for the growth from one size to the next.
#include "library/lists/LibraryLists.h"
#include "library/reference/ReferenceMoment.h"
#include "library/scan/AlbumCache.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/TextFileLines.h"
#include "playback/model/ListeningHistoryFile.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

using namespace lumentide;

namespace
{
using Clock = std::chrono::steady_clock;

juce::String albumPath(int i)
{
    return "/home/listener/Music/Library/Artist Name " + juce::String(i / 10).paddedLeft('0', 6) + "/Album Title "
           + juce::String(i).paddedLeft('0', 7) + " (Remastered)";
}

struct Writer
{
    // Makes `entries` entries and gives back their write (false when the writer refused them).
    std::function<std::function<bool(const juce::File&)>(int entries)> prepare;
    // Reads the file back; the entries read.
    std::function<size_t(const juce::File&)> read;
};

// Times a write and a read of the same file per iteration; `entries` below 0 fills the file up to
// `bound`, found by halving from an estimate of the bytes an entry takes.
void writeBesideRead(benchmark::State& state, const Writer& writer, int entries, juce::int64 bound, int entryBytes)
{
    test::TempFolder temp;
    const auto file = temp.file("own-file");
    if (entries < 0)
    {
        entries = static_cast<int>(bound / entryBytes);
        while (entries > 0 && !writer.prepare(entries)(file))
            entries -= std::max(1, entries / 64);
    }
    const auto write = writer.prepare(entries);
    Clock::duration written{}, read{};
    size_t readBack = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        if (!write(file))
            return state.SkipWithError("the file was not written");
        const auto t1 = Clock::now();
        readBack = writer.read(file);
        read += Clock::now() - t1;
        written += t1 - t0;
    }
    if (readBack != static_cast<size_t>(entries))
        return state.SkipWithError("the file did not read back whole");
    const double n = static_cast<double>(state.iterations());
    state.counters["entries"] = entries;
    state.counters["MB"] = static_cast<double>(file.getSize()) / 1e6;
    state.counters["write_ms"] = std::chrono::duration<double, std::milli>(written).count() / n;
    state.counters["read_ms"] = std::chrono::duration<double, std::milli>(read).count() / n;
    state.counters["write_to_read"] = static_cast<double>(written.count()) / static_cast<double>(read.count());
    state.counters["per_entry_us"] = std::chrono::duration<double, std::micro>(written).count() / n / entries;
}

const Writer& history()
{
    static const Writer writer{
        [](int entries)
        {
            std::vector<ui::ListeningHistoryEntry> history;
            history.reserve(static_cast<size_t>(entries));
            for (int i = 0; i < entries; ++i)
                history.push_back({albumPath(i), 12, 140, 31234.5 + i, 1765771200000 + i});
            return [history](const juce::File& file)
            { return writeListeningHistoryFile(file, history, ui::maxListeningHistoryBytes).written; };
        },
        [](const juce::File& file)
        { return ui::readListeningHistoryFile(file, ui::maxListeningHistoryBytes).entries.size(); }};
    return writer;
}

void listeningHistory(benchmark::State& state)
{
    writeBesideRead(state, history(), static_cast<int>(state.range(0)), 0, 0);
}
BENCHMARK(listeningHistory)
    ->Name("listening history")
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(writeBesideRead, listening history at its bound, history(), -1, ui::maxListeningHistoryBytes, 230)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

ui::TechnicalTrackInfo technicalRecord(int i)
{
    ui::TechnicalTrackInfo record;
    record.codec = "FLAC";
    record.sampleRate = 96000;
    record.bitDepth = 24;
    record.channels = 2;
    record.duration = 245.33333333333334 + i;
    record.bytes = 123456789 + i;
    record.valid = true;
    return record;
}

const Writer technicalIndex{[](int entries)
                            {
                                juce::Array<ui::TechnicalTrackInfo> records;
                                records.ensureStorageAllocated(entries);
                                for (int i = 0; i < entries; ++i)
                                    records.add(technicalRecord(i));
                                return [records](const juce::File& file)
                                { return ui::writeTechnicalIndexFile(file, albumPath(0), records); };
                            },
                            [](const juce::File& file)
                            {
                                juce::Array<ui::TechnicalTrackInfo> records;
                                ui::readTechnicalIndexFile(file, records);
                                return static_cast<size_t>(records.size());
                            }};
BENCHMARK_CAPTURE(writeBesideRead, technical index at its bound, technicalIndex, -1, ui::maxTechnicalIndexBytes, 190)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

Writer moments(const juce::String& root, const juce::String& item)
{
    juce::StringPairArray attributes;
    if (root == "referenceCompare")
        attributes.set("version", "1");
    return {[=](int entries)
            {
                juce::Array<ui::ReferenceMoment> list;
                for (int i = 0; i < entries; ++i)
                    list.add({albumPath(i) + "/0" + juce::String(i % 10) + " Track.flac", i + 0.5, "VOCALS+STAGE",
                              "the entry"});
                return [=](const juce::File& file)
                {
                    const auto bytes = platform::textFileBytes(ui::referenceMomentsXml(list, root, item, attributes),
                                                               platform::LineEnds::crlf);
                    return platform::replaceFileContents(file, bytes.data(), bytes.size())
                           && file.getSize() <= ui::maxMomentsFileBytes;
                };
            },
            [=](const juce::File& file)
            {
                return static_cast<size_t>(
                    ui::parseReferenceMoments(
                        platform::loadTextFile(file, ui::maxMomentsFileBytes, platform::NotUtf8::replaced), root, item)
                        .size());
            }};
}
BENCHMARK_CAPTURE(writeBesideRead, album moments at their bound, moments("referenceMoments", "moment"), -1,
                  ui::maxMomentsFileBytes, 200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeBesideRead, compare queue at its bound, moments("referenceCompare", "item"), -1,
                  ui::maxMomentsFileBytes, 200)
    ->Unit(benchmark::kMillisecond);

const juce::String cacheRoot = "/home/listener/Music/Library";
const Writer albumCache{
    [](int entries)
    {
        juce::StringArray albums;
        albums.ensureStorageAllocated(entries);
        for (int i = 0; i < entries; ++i)
            albums.add(albumPath(i));
        return [albums](const juce::File& file)
        {
            // Past its bound the cache is not written, and an older one removed.
            ui::writeAlbumCache(file, cacheRoot, albums, true, ui::maxAlbumCacheBytes);
            return file.existsAsFile();
        };
    },
    [](const juce::File& file)
    {
        return static_cast<size_t>(
            ui::albumsFromCacheText(platform::loadTextFile(file, ui::maxAlbumCacheBytes), cacheRoot, true).size());
    }};
BENCHMARK_CAPTURE(writeBesideRead, album cache at its bound, albumCache, -1, ui::maxAlbumCacheBytes, 70)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

Writer list(juce::int64 bound)
{
    return {[bound](int entries)
            {
                juce::StringArray lines;
                lines.ensureStorageAllocated(entries);
                for (int i = 0; i < entries; ++i)
                    lines.add(albumPath(i));
                return [bound, lines](const juce::File& file)
                { return ui::writeListLines(file, lines) && file.getSize() <= bound; };
            },
            [bound](const juce::File& file) { return static_cast<size_t>(ui::readListLines(file, bound).size()); }};
}
BENCHMARK_CAPTURE(writeBesideRead, album list at its bound, list(ui::maxAlbumListBytes), -1, ui::maxAlbumListBytes, 95)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(writeBesideRead, source list at its bound, list(ui::maxSourceListBytes), -1, ui::maxSourceListBytes,
                  95)
    ->Unit(benchmark::kMillisecond);
} // namespace
