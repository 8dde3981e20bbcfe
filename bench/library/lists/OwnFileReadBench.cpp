// How long a read of each of the player's own files holds its thread: at a size a large collection
// gives it, and at its bound, the largest file read at all. Each file is filled with entries as the
// player writes them; a read is the reader's own work, from the bytes on disk to the entries it keeps
// (and, for a note, the editor showing it). The history, a large album cache and a large technical
// index are read on threads of their own; the others where the user's click or the start asks.
#include "library/lists/LibraryLists.h"
#include "library/lists/PlaylistChanges.h"
#include "library/lists/Playlists.h"
#include "library/reference/ReferenceMoment.h"
#include "library/scan/AlbumArtwork.h"
#include "library/scan/AlbumCache.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/TextFileLines.h"
#include "playback/model/ListeningHistoryFile.h"
#include "playback/model/TransportModel.h"
#include "playback/model/WaveformCacheText.h"
#include "platform/files/KeepAside.h"
#include "platform/text/OutsideText.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

using namespace lumentide;

namespace
{
// Head, entries counted from 0 until the next would pass `bytes` (or `entries` of them), then tail.
std::string filled(const std::string& head, const std::function<std::string(int)>& entry, const std::string& tail,
                   size_t bytes, int entries)
{
    std::string text = head;
    for (int i = 0; i != entries; ++i)
    {
        auto next = entry(i);
        if (text.size() + next.size() + tail.size() > bytes)
            break;
        text += next;
    }
    return text + tail;
}

std::string albumPath(int i) { return "/srv/music/Artist " + std::to_string(i / 10) + "/Album " + std::to_string(i); }

struct Reader
{
    const char* name;
    juce::int64 bound;
    int realEntries; // a large collection's
    const char* realWhat;
    std::string head, tail;
    std::function<std::string(int)> entry;
    std::function<size_t(const juce::File&)> read; // the entries read
};

void readFile(benchmark::State& state, const Reader& reader, bool atBound)
{
    juce::ScopedJuceInitialiser_GUI framework; // the note's editor
    test::TempFolder temp;
    const auto file = temp.file("file");
    const auto text = filled(reader.head, reader.entry, reader.tail, static_cast<size_t>(reader.bound),
                             atBound ? -1 : reader.realEntries);
    file.replaceWithData(text.data(), text.size());
    size_t entries = 0;
    for (auto _ : state)
        entries = reader.read(file);
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["entries"] = static_cast<double>(entries);
}

const std::vector<Reader>& readers()
{
    const auto root = juce::String("/srv/music");
    static const std::vector<Reader> all{
        {"listening history", ui::maxListeningHistoryBytes, 20000, "20,000 albums played",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<listeningHistory version=\"1\">\r\n",
         "</listeningHistory>\r\n",
         [](int i)
         {
             return "  <album path=\"" + albumPath(i)
                    + "\" sessions=\"12\" trackStarts=\"140\" seconds=\"31234.5\"\r\n         "
                      "lastPlayedMs=\"1765771200000\"/>\r\n";
         },
         [](const juce::File& f)
         {
             bool parsed = false;
             return ui::listeningHistoryFromText(
                        platform::loadTextFile(f, ui::maxListeningHistoryBytes, platform::NotUtf8::replaced), parsed)
                 .size();
         }},
        {"album list", ui::maxAlbumListBytes, 20000, "20,000 albums", "", "",
         [](int i) { return albumPath(i) + "\r\n"; },
         [](const juce::File& f) { return static_cast<size_t>(ui::readListLines(f, ui::maxAlbumListBytes).size()); }},
        {"album cache", ui::maxAlbumCacheBytes, 20000, "20,000 albums", "", "",
         [](int i) { return "REL\tArtist " + std::to_string(i / 10) + "/Album " + std::to_string(i) + "\r\n"; },
         [root](const juce::File& f)
         {
             return static_cast<size_t>(
                 ui::albumsFromCacheText(platform::loadTextFile(f, ui::maxAlbumCacheBytes), root, false).size());
         }},
        {"technical index", ui::maxTechnicalIndexBytes, 100, "an album of 100 tracks",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<technical version=\"2\" album=\"/srv/music/Box\">\r\n",
         "</technical>\r\n",
         [](int)
         {
             return std::string("  <track codec=\"FLAC\" sampleRate=\"96000\" bitDepth=\"24\" channels=\"2\" "
                                "duration=\"245.33333333333334\"\r\n         bytes=\"123456789\" dsdMultiple=\"0\" "
                                "valid=\"1\"/>\r\n");
         },
         [](const juce::File& f)
         {
             juce::Array<ui::TechnicalTrackInfo> records;
             ui::readTechnicalIndexFile(f, records);
             return static_cast<size_t>(records.size());
         }},
        {"album moments", ui::maxMomentsFileBytes, 50, "50 moments",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<referenceMoments>\r\n", "</referenceMoments>\r\n",
         [](int i)
         {
             return "  <moment track=\"/srv/music/Artist/Album/0" + std::to_string(i % 10) + " Track.flac\" seconds=\""
                    + std::to_string(i) + ".5\"\r\n          roles=\"VOCALS+STAGE\" note=\"the entry\"/>\r\n";
         },
         [](const juce::File& f)
         {
             return static_cast<size_t>(ui::parseReferenceMoments(platform::loadTextFile(f, ui::maxMomentsFileBytes,
                                                                                         platform::NotUtf8::replaced))
                                            .size());
         }},
        {"playlist", ui::maxPlaylistBytes, 5000, "5,000 tracks", "#EXTM3U\r\n", "",
         [](int i) { return albumPath(i / 12) + "/" + std::to_string(i % 12) + " Track.flac\r\n"; },
         [](const juce::File& f) { return static_cast<size_t>(ui::readPlaylistEntries(f).size()); }},
        // The now-playing panel's "add to playlist" asks first whether the playlist names the track.
        {"playlist asked for a track", ui::maxPlaylistBytes, 5000, "5,000 tracks", "#EXTM3U\r\n", "",
         [](int i) { return albumPath(i / 12) + "/" + std::to_string(i % 12) + " Track.flac\r\n"; },
         [](const juce::File& f)
         { return static_cast<size_t>(ui::playlistNamesTrack(f, juce::File("/srv/music/Other/01.flac"))); }},
        {"source list", ui::maxSourceListBytes, 20, "20 sources", "", "", [](int i) { return albumPath(i) + "\r\n"; },
         [](const juce::File& f) { return static_cast<size_t>(ui::readListLines(f, ui::maxSourceListBytes).size()); }},
        // Read as the album's opening reads it, and shown in the notes editor.
        {"album note", ui::maxAlbumNoteBytes, 20, "20 lines", "", "",
         [](int) { return std::string("A warm record, wide stage, the piano a little close.\r\n"); },
         [](const juce::File& f)
         {
             if (!platform::withinSizeBound(f, ui::maxAlbumNoteBytes))
                 return size_t(0);
             juce::MemoryBlock bytes;
             f.loadFileAsData(bytes);
             juce::TextEditor editor;
             editor.setMultiLine(true);
             editor.setInputRestrictions(static_cast<int>(ui::maxAlbumNoteBytes / 4));
             editor.setSize(600, 200);
             editor.setText(platform::decodeFileText({static_cast<const char*>(bytes.getData()), bytes.getSize()}),
                            false);
             return static_cast<size_t>(editor.getTotalNumChars());
         }},
        {"waveform cache", ui::maxWaveformCacheBytes, 1024, "1,024 levels", std::string(ui::waveformCacheMagic) + "\n",
         "", [](int) { return std::string("0.53125\n"); },
         [](const juce::File& f)
         { return ui::waveformLevelsFromText(platform::loadTextFile(f, ui::maxWaveformCacheBytes)).size(); }},
    };
    return all;
}

// A cached cover as the player writes it (600 pixels a side), and the largest picture a file within
// the cache's bound can hold (8,192 a side, of one colour), read as the album's opening reads it.
void artworkCache(benchmark::State& state, int side)
{
    juce::ScopedJuceInitialiser_GUI framework;
    test::TempFolder temp;
    const auto file = temp.file("cover.png");
    juce::Image image(juce::Image::RGB, side, side, true);
    {
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(juce::Colours::teal, 0, 0, juce::Colours::orange,
                                               static_cast<float>(side), static_cast<float>(side), false));
        if (side <= ui::coverSideLimit)
            g.fillAll();
    }
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    file.replaceWithData(png.getData(), png.getDataSize());
    int shown = 0;
    for (auto _ : state)
        shown = ui::loadArtworkFile(file).getWidth();
    state.counters["MB"] = static_cast<double>(png.getDataSize()) / 1e6;
    state.counters["side shown"] = shown;
}
BENCHMARK_CAPTURE(artworkCache, as the player writes it, 600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(artworkCache, at its bound, 8192)->Unit(benchmark::kMillisecond);

// What the message thread still does for the history at its bound: the timed save copies it for its
// thread, and the read's result is taken in (moved) when its thread is done.
void historyOnTheMessageThread(benchmark::State& state)
{
    const auto& reader = readers().front();
    test::TempFolder temp;
    const auto file = temp.file("ListeningHistory.xml");
    const auto text = filled(reader.head, reader.entry, reader.tail, static_cast<size_t>(reader.bound), -1);
    file.replaceWithData(text.data(), text.size());
    auto read = ui::readListeningHistoryFile(file, ui::maxListeningHistoryBytes);
    for (auto _ : state)
    {
        auto copy = read.entries;
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["entries"] = static_cast<double>(read.entries.size());
}
BENCHMARK(historyOnTheMessageThread)
    ->Name("listening history at its bound, copied for the timed save")
    ->Unit(benchmark::kMillisecond);

// A playlist at its bound, a line's room left.
struct PlaylistAtItsBound
{
    PlaylistAtItsBound()
    {
        const auto& reader = *std::find_if(readers().begin(), readers().end(),
                                           [](const Reader& r) { return std::string(r.name) == "playlist"; });
        text = filled(reader.head, reader.entry, reader.tail, static_cast<size_t>(reader.bound) - 512, -1);
        track.replaceWithText("x");
    }
    // The playlist as it was, with the track as its last line or not.
    void reset(bool withTrack) const
    {
        const auto start = withTrack ? text + track.getFullPathName().toStdString() + "\r\n" : text;
        list.replaceWithData(start.data(), start.size());
    }
    int lastLine() const { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

    test::TempFolder temp;
    juce::File list = temp.file("Long.m3u8"), track = temp.file("new.flac");
    std::string text;
};

// A change the user asks of a playlist at its bound: one track appended, which first looks through
// every line for it, and the last line removed (its line known, as the playlist view knows it); each
// reads and rewrites the whole file. Timed from the call to its return, on whichever thread makes it.
void playlistChangedAtItsBound(benchmark::State& state, bool append)
{
    const PlaylistAtItsBound playlist;
    for (auto _ : state)
    {
        state.PauseTiming();
        playlist.reset(!append);
        state.ResumeTiming();
        const bool done = append ? ui::appendToPlaylist(playlist.track, playlist.list)
                                 : ui::removePlaylistLine(playlist.list, playlist.lastLine(), playlist.track) >= 0;
        if (!done)
            return state.SkipWithError("the change failed");
    }
    state.counters["MB"] = static_cast<double>(playlist.list.getSize()) / 1e6;
}
BENCHMARK_CAPTURE(playlistChangedAtItsBound, playlist at its bound a track appended, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(playlistChangedAtItsBound, playlist at its bound a track removed, false)
    ->Unit(benchmark::kMillisecond);

// The same append asked as the library and the now-playing panel ask it, through the playlists'
// queue: what the message thread spends asking, and how long until its outcome runs there.
void playlistAppendAskedAtItsBound(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    juce::ScopedJuceInitialiser_GUI framework;
    const PlaylistAtItsBound playlist;
    const auto queue = ui::PlaylistChanges::shared();
    Clock::duration asking{}, landing{};
    for (auto _ : state)
    {
        state.PauseTiming();
        playlist.reset(false);
        state.ResumeTiming();
        bool added = false, landed = false;
        const auto t0 = Clock::now();
        queue->make(
            [&playlist, &added, &landed]
            {
                added = ui::appendToPlaylist(playlist.track, playlist.list);
                return [&landed] { landed = true; };
            },
            ui::PlaylistChanges::changedAtOnce(playlist.list));
        asking += Clock::now() - t0;
        test::runMessageLoopUntil([&landed] { return landed; }, 60000);
        landing += Clock::now() - t0;
        if (!added)
            return state.SkipWithError("the change failed");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["message_thread_ms"] = std::chrono::duration<double, std::milli>(asking).count() / n;
    state.counters["landed_ms"] = std::chrono::duration<double, std::milli>(landing).count() / n;
}
BENCHMARK(playlistAppendAskedAtItsBound)
    ->Name("playlist at its bound a track appended through the playlists' queue")
    ->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool registered = []
{
    for (const auto& reader : readers())
    {
        benchmark::RegisterBenchmark((std::string(reader.name) + ", " + reader.realWhat).c_str(),
                                     [&reader](benchmark::State& s) { readFile(s, reader, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(reader.name) + ", at its bound").c_str(),
                                     [&reader](benchmark::State& s) { readFile(s, reader, true); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
