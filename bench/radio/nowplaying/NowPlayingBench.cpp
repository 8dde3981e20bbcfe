// ICY parse cost: one metadata block to artist and title (StreamTitle found, bytes decoded,
// parseNowPlaying), beside a plain reference that only finds the title and splits it at " - ".
#include "radio/nowplaying/NowPlayingText.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <string>
#include <vector>

using namespace lumentide::app;

namespace
{
// The inputs both sides work on; a new shape added here changes the per-block figures of the
// parser and of the reference alike.
std::vector<std::string> blocks()
{
    std::vector<std::string> out;
    for (const std::string title : {"Miles Davis - So What", "title=\"Feeling Good\";artist='Nina Simone'",
                                    "Bill Evans - Peace Piece;url=http://example.invalid/track?id=1",
                                    "Caf\xE9 del Mar \x96 Sunset", "Just the station slogan for the evening"})
    {
        std::string block = "StreamTitle='" + title + "';StreamUrl='';";
        // Pads with NULs to whole 16-byte units as ICY sends them: 49 bytes become 64, while a
        // length that is already a multiple of 16 stays as it is.
        block.resize((block.size() + 15) / 16 * 16, '\0');
        out.push_back(block);
    }
    return out;
}

// One timed pass of the real parser. It must cover the same blocks as splitAll, or the ratio of
// the two would compare different work.
void parseAll(const std::vector<std::string>& input, std::wstring& artist, std::wstring& title)
{
    for (const auto& block : input)
    {
        const auto text = streamTitleFromMetadata(reinterpret_cast<const uint8_t*>(block.data()), block.size());
        parseNowPlaying(text, artist, title);
        benchmark::DoNotOptimize(title);
    }
}

// The reference pass: it finds the quoted title and cuts it once, without charset decoding or any
// look at key=value fields.
void splitAll(const std::vector<std::string>& input, std::wstring& artist, std::wstring& title)
{
    for (const auto& block : input)
    {
        // Skips the 13 characters of the marker, which blocks() writes into every block; a block
        // without it would give a meaningless start.
        const auto start = block.find("StreamTitle='") + 13;
        const auto end = block.find("';", start);
        const std::wstring text(block.begin() + static_cast<std::ptrdiff_t>(start),
                                block.begin() + static_cast<std::ptrdiff_t>(end));
        const auto dash = text.find(L" - ");
        artist = dash == std::wstring::npos ? std::wstring() : text.substr(0, dash);
        // The + 3 steps over " - "; a text without it goes to the title whole and leaves the
        // artist empty.
        title = dash == std::wstring::npos ? text : text.substr(dash + 3);
        benchmark::DoNotOptimize(title);
    }
}

// Both in the same run; the counters give nanoseconds per block and the ratio.
void BM_IcyParse(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto input = blocks();
    std::wstring artist, title;
    Clock::duration parse{}, reference{};
    for (auto _ : state)
    {
        // The two passes alternate within each iteration, so a change in machine speed during the
        // run touches both and largely cancels in the ratio. The framework's own time covers both
        // together; only the counters tell them apart.
        const auto t0 = Clock::now();
        parseAll(input, artist, title);
        const auto t1 = Clock::now();
        splitAll(input, artist, title);
        reference += Clock::now() - t1;
        parse += t1 - t0;
    }
    // Each iteration handles every block once per side, so 1,000 iterations over five blocks make
    // 5,000 blocks for each.
    const double blocksDone = static_cast<double>(state.iterations()) * static_cast<double>(input.size());
    const double parseNs = std::chrono::duration<double, std::nano>(parse).count() / blocksDone;
    const double referenceNs = std::chrono::duration<double, std::nano>(reference).count() / blocksDone;
    state.counters["parse_ns_per_block"] = parseNs;
    state.counters["plain_split_ns_per_block"] = referenceNs;
    state.counters["ratio"] = parseNs / referenceNs;
}
BENCHMARK(BM_IcyParse);
} // namespace
