// ICY parse cost: one metadata block to artist and title (StreamTitle found, bytes decoded,
// parseNowPlaying), beside a plain reference that only finds the title and splits it at " - ".
#include "radio/NowPlayingText.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace lumentide::app;

namespace
{
// Five blocks in different shapes: a plain "artist - title", quoted key=value fields, a trailing
// url field, bytes above ASCII, and a text with no separator.
std::vector<std::string> blocks()
{
    std::vector<std::string> out;
    for (const std::string title : {"Miles Davis - So What", "title=\"Feeling Good\";artist='Nina Simone'",
                                    "Bill Evans - Peace Piece;url=http://example.invalid/track?id=1",
                                    "Caf\xE9 del Mar \x96 Sunset", "Just the station slogan for the evening"})
    {
        std::string block = "StreamTitle='" + title + "';StreamUrl='';";
        // Rounds the length up to a multiple of 16 and fills with NULs, because ICY metadata is
        // sent in 16-byte units. The first block is 13 + 21 + 15 = 49 bytes, so (49 + 15) / 16 *
        // 16 = 64, with 15 NULs at the end.
        block.resize((block.size() + 15) / 16 * 16, '\0');
        out.push_back(block);
    }
    return out;
}

void BM_IcyParse(benchmark::State& state)
{
    const auto input = blocks();
    std::wstring artist, title;
    for (auto _ : state)
        for (const auto& block : input)
        {
            const auto text = streamTitleFromMetadata(reinterpret_cast<const uint8_t*>(block.data()), block.size());
            parseNowPlaying(text, artist, title);
            benchmark::DoNotOptimize(title);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_IcyParse);

void BM_IcyPlainSplitReference(benchmark::State& state)
{
    const auto input = blocks();
    std::wstring artist, title;
    for (auto _ : state)
        for (const auto& block : input)
        {
            // 13 is the length of the marker, so start lands on the first title byte. The result
            // of find is not checked: this relies on blocks() writing the marker and the closing
            // "';" into each block.
            const auto start = block.find("StreamTitle='") + 13;
            const auto end = block.find("';", start);
            // Widens byte by byte with no charset decoding, which is part of what the reference
            // leaves out.
            const std::wstring text(block.begin() + static_cast<std::ptrdiff_t>(start),
                                    block.begin() + static_cast<std::ptrdiff_t>(end));
            const auto dash = text.find(L" - ");
            // Without " - " the artist is empty and the whole text becomes the title, as for three
            // of the five blocks. In the first block the dash is at 11, so the artist is 11
            // characters and the title begins at 14.
            artist = dash == std::wstring::npos ? std::wstring() : text.substr(0, dash);
            title = dash == std::wstring::npos ? text : text.substr(dash + 3);
            benchmark::DoNotOptimize(title);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_IcyPlainSplitReference);
} // namespace
