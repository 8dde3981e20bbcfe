// JSON the radio page reads: directory answers and its own state file. The first byte picks which;
// the rest is the text. A directory answer goes through parsing, filtering, folding and ordering; a
// state file through its reader, then each station back to JSON and in again, twice, and the whole
// document written and read again. Whatever the text, the folded stations keep their invariant (no
// own URL among the alternates, none twice, alternateUrls the http ones). A station written and read
// again is the station that was read, field by field, but for text no file holds (a lone surrogate,
// which the first trip mends); from then on it stays the same. So does the whole document, written
// and read back: its favourites, recents and tracks as they were read, and then the same bytes again;
// its favourites alone take the bytes the page counts on before it writes, and read back as
// themselves.
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "radio/directory/RadioDirectory.h"
#include "radio/json/JsonLineWriter.h"
#include "shell/radio/RadioStateJson.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ui = lumentide::ui;

namespace
{
void checkFolded(const ui::RadioStation& s)
{
    std::set<juce::String> urls;
    std::vector<juce::String> http;
    for (const auto& stream : s.alternateStreams)
    {
        if (stream.url == s.url || !urls.insert(stream.url).second)
            std::abort();
        if (ui::beginsWithHttp(stream.url))
            http.push_back(stream.url);
    }
    if (s.alternateUrls != http)
        std::abort();
}

// The text as a file holds it once written and read: a lone surrogate, which no UTF-8 can hold, read
// as the decoder reads such bytes.
juce::String mended(const juce::String& text)
{
    return lumentide::platform::decodeText(text.toRawUTF8(), text.getNumBytesAsUTF8(),
                                           lumentide::platform::NotUtf8::replaced);
}

ui::RadioStation mendedStation(ui::RadioStation s)
{
    for (auto* text : {&s.id, &s.name, &s.url, &s.homepage, &s.favicon, &s.country, &s.language, &s.tags, &s.codec})
        *text = mended(*text);
    for (auto& url : s.alternateUrls)
        url = mended(url);
    for (auto& stream : s.alternateStreams)
    {
        stream.url = mended(stream.url);
        stream.codec = mended(stream.codec);
    }
    return s;
}

// Whether mending made URLs that differed the same, which the reader then folds into one: only then
// may a station's alternates read back otherwise than they were.
bool mendingJoinsUrls(const ui::RadioStation& s)
{
    std::set<juce::String> before{s.url}, after{mended(s.url)};
    for (const auto& url : s.alternateUrls)
    {
        before.insert(url);
        after.insert(mended(url));
    }
    for (const auto& stream : s.alternateStreams)
    {
        before.insert(stream.url);
        after.insert(mended(stream.url));
    }
    return before.size() != after.size();
}

bool sameStation(const ui::RadioStation& a, const ui::RadioStation& b, bool withAlternates = true)
{
    if (a.id != b.id || a.name != b.name || a.url != b.url || a.homepage != b.homepage || a.favicon != b.favicon
        || a.country != b.country || a.language != b.language || a.tags != b.tags || a.codec != b.codec
        || a.bitrate != b.bitrate || a.votes != b.votes)
        return false;
    if (!withAlternates)
        return true;
    if (a.alternateUrls != b.alternateUrls || a.alternateStreams.size() != b.alternateStreams.size())
        return false;
    for (size_t i = 0; i < a.alternateStreams.size(); ++i)
    {
        const auto &x = a.alternateStreams[i], &y = b.alternateStreams[i];
        if (x.url != y.url || x.codec != y.codec || x.bitrate != y.bitrate || x.votes != y.votes)
            return false;
    }
    return true;
}

// A station read back after its first trip: the station as read, mended.
bool readsBackAs(const ui::RadioStation& back, const ui::RadioStation& read)
{
    return sameStation(back, mendedStation(read), !mendingJoinsUrls(read));
}

bool sameTrack(const ui::RadioStateContent::Track& x, const ui::RadioStateContent::Track& y)
{
    return x.stationId == y.stationId && x.stationName == y.stationName && x.artist == y.artist && x.title == y.title
           && x.timeMs == y.timeMs;
}

bool sameContent(const ui::RadioStateContent& a, const ui::RadioStateContent& b)
{
    const auto sameStations = [](const std::vector<ui::RadioStation>& x, const std::vector<ui::RadioStation>& y)
    {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const ui::RadioStation& s, const ui::RadioStation& t) { return sameStation(s, t); });
    };
    return a.qualityPolicy == b.qualityPolicy && a.favoriteTextBytes == b.favoriteTextBytes
           && sameStations(a.favorites, b.favorites) && sameStations(a.recents, b.recents)
           && std::equal(a.tracks.begin(), a.tracks.end(), b.tracks.begin(), b.tracks.end(), sameTrack);
}

// The document's first trip: what was read, entry by entry and field by field, mended.
bool readsBackAs(const ui::RadioStateContent& back, const ui::RadioStateContent& read)
{
    const auto stations = [](const std::vector<ui::RadioStation>& x, const std::vector<ui::RadioStation>& y)
    {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const ui::RadioStation& b, const ui::RadioStation& r) { return readsBackAs(b, r); });
    };
    const auto tracks = std::equal(back.tracks.begin(), back.tracks.end(), read.tracks.begin(), read.tracks.end(),
                                   [](const ui::RadioStateContent::Track& b, const ui::RadioStateContent::Track& r) {
                                       return sameTrack(b, {mended(r.stationId), mended(r.stationName),
                                                            mended(r.artist), mended(r.title), r.timeMs});
                                   });
    const bool favouritesMended =
        std::any_of(read.favorites.begin(), read.favorites.end(),
                    [](const ui::RadioStation& s) { return !sameStation(s, mendedStation(s)); });
    return back.qualityPolicy == read.qualityPolicy && stations(back.favorites, read.favorites)
           && stations(back.recents, read.recents) && tracks
           && (favouritesMended || back.favoriteTextBytes == read.favoriteTextBytes);
}

ui::RadioStateToWrite toWrite(const ui::RadioStateContent& content)
{
    ui::RadioStateToWrite state;
    state.qualityPolicy = content.qualityPolicy;
    state.favorites = std::make_shared<const std::vector<ui::RadioStation>>(content.favorites);
    state.favoriteTextBytes = content.favoriteTextBytes;
    state.recents = content.recents;
    state.tracks = content.tracks;
    return state;
}

ui::RadioStateContent readDocument(const std::string& text)
{
    return ui::readRadioState(lumentide::platform::parseJsonWithinDepth(
        lumentide::platform::decodeText(text, lumentide::platform::NotUtf8::replaced)));
}

// The state as the page writes it, whole and then its favourites alone, read back.
void checkDocument(const ui::RadioStateContent& content)
{
    const auto state = toWrite(content);
    if (ui::favouritesOnlyStateBytes(content.qualityPolicy, content.favorites.size(), content.favoriteTextBytes)
        != ui::radioStateText(state, false).size())
        std::abort();
    // The first trip may mend text; from then on the document reads as it was written.
    const auto first = readDocument(ui::radioStateText(state, true));
    if (!readsBackAs(first, content))
        std::abort();
    const auto whole = ui::radioStateText(toWrite(first), true);
    const auto again = readDocument(whole);
    if (!sameContent(again, first) || ui::radioStateText(toWrite(again), true) != whole)
        std::abort();
    const auto alone = readDocument(ui::radioStateText(toWrite(first), false));
    if (!alone.recents.empty() || !alone.tracks.empty() || alone.qualityPolicy != first.qualityPolicy
        || !std::equal(alone.favorites.begin(), alone.favorites.end(), first.favorites.begin(), first.favorites.end(),
                       [](const ui::RadioStation& a, const ui::RadioStation& b) { return sameStation(a, b); }))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    juce::var value;
    const auto text = lumentide::platform::decodeText(data + 1, size - 1, lumentide::platform::NotUtf8::replaced);
    if (lumentide::platform::parseJsonWithinDepth(text, value).failed())
        return 0;
    if ((data[0] & 1) == 0)
    {
        ui::RadioDirectoryConfig config;
        config.maxStationsPerAnswer = 64;
        const ui::RadioDirectory directory(config);
        auto stations = directory.parseStations(value);
        if (stations.size() > 64)
            std::abort();
        for (const auto& station : stations)
            checkFolded(station);
        // A search folds lists that were folded already.
        auto again = ui::RadioDirectory::deduplicateStations(stations);
        ui::RadioDirectory::sortStations(again);
        for (const auto& station : again)
            checkFolded(station);
        return 0;
    }
    const auto content = ui::readRadioState(value);
    const auto trip = [](const ui::RadioStation& station, ui::RadioStation& back)
    {
        const auto json = ui::toJsonLine(ui::stationToJson(station));
        return ui::stationFromJson(lumentide::platform::parseJsonWithinDepth(json), back);
    };
    for (const auto* list : {&content.favorites, &content.recents})
        for (const auto& station : *list)
        {
            ui::RadioStation once, twice;
            if (!trip(station, once) || !readsBackAs(once, station) || !trip(once, twice) || !sameStation(once, twice))
                std::abort();
        }
    checkDocument(content);
    return 0;
}
