// Text from outside at growing sizes, each ten times the last: a playlist of one long line (Latin-1,
// NUL bytes, UTF-8, dot steps) read as the playlist view reads it, and a FLAC comment block of many
// keys read as the artist index reads it. "x time per 10x size" is the time over the time of the
// size before: near 10 when the time grows in proportion. The references are the framework's own
// conversion of the UTF-8 line and libFLAC reading the whole comment block.
#include "library/lists/Playlists.h"
#include "library/scan/AlbumTags.h"
#include "platform/files/TextFileLines.h"
#include "tests/support/TempFolder.h"

#include "bench/library/scan/TimedLoop.h"

#include <FLAC/metadata.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace lumentide;
using namespace std::string_literals;

namespace
{
using bench::timedLoop;

enum LineKind
{
    latin1,
    nuls,
    utf8,
    dotSteps,
};

std::string lineOf(int kind, size_t bytes)
{
    std::string line = "/music/";
    while (line.size() < bytes)
        line += kind == latin1 ? "Caf\xe9 "
                : kind == nuls ? std::string("a\0", 2)
                : kind == utf8 ? "Caf\xc3\xa9"
                               : "a/../";
    return line;
}

// The time of each size, by benchmark and kind; a size's time over the time of a tenth of it.
void noteGrowth(benchmark::State& state, const std::string& name, int kind, int64_t size, double ms)
{
    static std::map<std::pair<std::string, int>, std::map<int64_t, double>> times;
    auto& sizes = times[{name, kind}];
    sizes[size] = ms;
    if (const auto smaller = sizes.find(size / 10); size % 10 == 0 && smaller != sizes.end())
        state.counters["x time per 10x size"] = ms / smaller->second;
}

void BM_PlaylistLine(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto bytes = static_cast<size_t>(state.range(1));
    test::TempFolder temp;
    const auto playlist = temp.file("long.m3u8");
    const auto text = "#EXTM3U\r\n" + lineOf(kind, bytes) + "\r\n";
    playlist.replaceWithData(text.data(), text.size());
    const double ms = timedLoop(state, [&] { benchmark::DoNotOptimize(ui::readPlaylistEntries(playlist).size()); });
    noteGrowth(state, "line", kind, state.range(1), ms);
    state.SetLabel(kind == latin1 ? "Latin-1" : kind == nuls ? "NUL bytes" : kind == utf8 ? "UTF-8" : "dot steps");
}
BENCHMARK(BM_PlaylistLine)
    ->ArgsProduct({{latin1, nuls, utf8, dotSteps}, {40000, 400000, 4000000}})
    ->Unit(benchmark::kMillisecond);

// Reference: the framework's conversion of the same UTF-8 line, unchecked.
void BM_FrameworkConvertsTheUtf8Line(benchmark::State& state)
{
    const auto line = lineOf(utf8, static_cast<size_t>(state.range(0)));
    const double ms =
        timedLoop(state,
                  [&]
                  {
                      benchmark::DoNotOptimize(juce::String(juce::CharPointer_UTF8(line.data()),
                                                            juce::CharPointer_UTF8(line.data() + line.size()))
                                                   .length());
                  });
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        benchmark::DoNotOptimize(platform::decodeRawLine(line).length());
    const double ours = (juce::Time::getMillisecondCounterHiRes() - start) / static_cast<double>(state.iterations());
    state.counters["our decoding vs the framework's"] = ms > 0.0 ? ours / ms : 0.0;
}
BENCHMARK(BM_FrameworkConvertsTheUtf8Line)->Arg(4000000)->Unit(benchmark::kMillisecond);

// A FLAC file's head whose comment block holds `keys` distinct keys, then the artist; short
// comments, so that a million fit the 16 MiB a block may hold.
std::string flacWithKeys(int64_t keys)
{
    const auto le32 = [](std::string& out, size_t value)
    {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::string block;
    le32(block, 6);
    block += "vendor";
    le32(block, static_cast<size_t>(keys) + 1);
    char comment[32];
    for (int64_t i = 0; i <= keys; ++i)
    {
        const int length = i < keys ? std::snprintf(comment, sizeof comment, "K%llx=v", static_cast<long long>(i))
                                    : std::snprintf(comment, sizeof comment, "ARTIST=Someone");
        le32(block, static_cast<size_t>(length));
        block.append(comment, static_cast<size_t>(length));
    }
    // Stream information for one second of 44.1 kHz stereo, so libFLAC reads the file too.
    const unsigned char info[34] = {0x10, 0x00, 0x10, 0x00, 0,    0,    0,    0,    0,
                                    0,    0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0xAC, 0x44};
    std::string head = "fLaC"s + '\0' + "\0\0\x22"s + std::string(reinterpret_cast<const char*>(info), sizeof info);
    const auto size = block.size();
    return head + static_cast<char>(0x84) + static_cast<char>(size >> 16) + static_cast<char>((size >> 8) & 0xFF)
           + static_cast<char>(size & 0xFF) + block;
}

struct CommentAlbum
{
    explicit CommentAlbum(int64_t keys) : album(temp.file("Album")), file(album.getChildFile("01.flac"))
    {
        album.createDirectory();
        const auto bytes = flacWithKeys(keys);
        file.replaceWithData(bytes.data(), bytes.size());
    }
    test::TempFolder temp;
    juce::File album, file;
};

std::map<int64_t, double>& libFlacTimes()
{
    static std::map<int64_t, double> times;
    return times;
}

// Reference: libFLAC reading the whole block into memory, as the index did before.
void BM_LibFlacReadsTheCommentBlock(benchmark::State& state)
{
    const CommentAlbum album(state.range(0));
    const auto path = album.file.getFullPathName().toStdString();
    bool read = true;
    const double ms = timedLoop(state,
                                [&]
                                {
                                    FLAC__StreamMetadata* tags = nullptr;
                                    read = FLAC__metadata_get_tags(path.c_str(), &tags) && tags != nullptr;
                                    if (read)
                                        FLAC__metadata_object_delete(tags);
                                });
    // libFLAC refuses blocks past its own limits: no reference then.
    if (read)
        libFlacTimes()[state.range(0)] = ms;
    else
        state.SetLabel("libFLAC read no comments");
}
BENCHMARK(BM_LibFlacReadsTheCommentBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The artist index on an album whose first file holds that block: the artist comes last.
void BM_CommentBlock(benchmark::State& state)
{
    const CommentAlbum album(state.range(0));
    const double ms = timedLoop(state,
                                [&]
                                {
                                    if (ui::albumArtistOf(album.album) != "Someone")
                                        state.SkipWithError("artist not found");
                                });
    noteGrowth(state, "comments", 0, state.range(0), ms);
    if (const auto libFlac = libFlacTimes().find(state.range(0)); libFlac != libFlacTimes().end())
        state.counters["time vs libFLAC reading the block"] = ms / libFlac->second;
    state.counters["file MB"] = static_cast<double>(album.file.getSize()) / (1 << 20);
}
BENCHMARK(BM_CommentBlock)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
} // namespace
