#include "radio/directory/RadioDirectory.h"

#include "platform/text/CheckedValues.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace lumentide::ui
{
namespace
{
const juce::String keyCharacters("abcdefghijklmnopqrstuvwxyz0123456789");

// A field only with its own JSON type: a text that is a string, a number within int; anything else
// reads as missing.
juce::String text(const juce::var& object, const juce::Identifier& key) { return platform::jsonText(object[key]); }
int number(const juce::var& object, const juce::Identifier& key) { return platform::jsonInt(object[key]); }

bool isCancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

bool isDigitsOnly(const juce::String& s) { return s.containsOnly("0123456789"); }

bool isBitrateToken(const juce::String& token)
{
    if (token.endsWith("kbps"))
        return isDigitsOnly(token.dropLastCharacters(4));
    return token.endsWith("k") && isDigitsOnly(token.dropLastCharacters(1));
}

bool isPlaylistUrl(const juce::String& url)
{
    const juce::String path = url.trim().toLowerCase().upToFirstOccurrenceOf("?", false, false);
    return path.endsWith(".m3u8") || path.endsWith(".m3u") || path.endsWith(".pls");
}

RadioStation::AlternateStream ownStream(const RadioStation& s) { return {s.url, s.codec, s.bitrate, s.votes}; }
} // namespace

std::vector<RadioStation> RadioDirectory::parseStations(const juce::var& value, const std::atomic<bool>* cancel) const
{
    static const juce::Identifier uuidKey("stationuuid"), nameKey("name"), resolvedKey("url_resolved"), urlKey("url"),
        homepageKey("homepage"), faviconKey("favicon"), countryKey("country"), languageKey("language"), tagsKey("tags"),
        codecKey("codec"), bitrateKey("bitrate"), votesKey("votes");
    const auto* elements = value.getArray();
    if (elements == nullptr)
        return {};
    // A mirror that ignores the request's limit is read only as far as an answer may go.
    const int considered = std::min(elements->size(), std::max(0, config.maxStationsPerAnswer));
    std::vector<RadioStation> kept;
    kept.reserve(static_cast<size_t>(considered));
    for (int i = 0; i < considered; ++i)
    {
        const auto& element = elements->getReference(i);
        if (isCancelled(cancel))
            return {};
        if (!element.isObject())
            continue;
        RadioStation s;
        s.id = text(element, uuidKey);
        s.name = text(element, nameKey).trim();
        s.url = text(element, resolvedKey).trim();
        if (s.url.isEmpty())
            s.url = text(element, urlKey).trim();
        s.homepage = text(element, homepageKey).trim();
        s.favicon = text(element, faviconKey).trim();
        s.country = text(element, countryKey);
        s.language = text(element, languageKey);
        s.tags = text(element, tagsKey);
        s.codec = text(element, codecKey).trim();
        s.bitrate = number(element, bitrateKey);
        s.votes = number(element, votesKey);

        const juce::String n = s.name.toUpperCase();
        const juce::String k = s.country.trim().toUpperCase();
        if (n == "RMC" && k.contains("FRANCE"))
        {
            s.url = config.redirectStreamUrl;
            s.codec = "MP3";
            s.bitrate = 128;
        }
        if (k.contains("ITALY") && (n == "RTL 102.5" || n.contains("RADIO ITALIA SOLO MUSICA ITALIANA")))
            continue;
        if (isPlaylistUrl(s.url))
            continue;
        const juce::String codecKeyText = s.codec.toUpperCase();
        if (s.codec.isEmpty() || codecKeyText == "UNKNOWN" || codecKeyText == "N/A" || codecKeyText == "NONE"
            || s.name.isEmpty() || !beginsWithHttp(s.url))
            continue;
        kept.push_back(std::move(s));
    }
    return deduplicateStations(std::move(kept), cancel);
}

int RadioDirectory::stationScore(const RadioStation& station)
{
    const int b = std::clamp(station.bitrate, 0, 420);
    const juce::String codec = station.codec.toUpperCase();
    int bonus = 0;
    if (codec.contains("FLAC") || codec.contains("ALAC"))
        bonus = 220;
    else if (codec.contains("AAC") || codec.contains("OPUS"))
        bonus = 130;
    else if (codec.contains("OGG"))
        bonus = 100;
    else if (codec.contains("MP3") || codec.contains("MPEG"))
        bonus = 70;
    const int v = std::clamp(station.votes / 8, 0, 120);
    return b + bonus + v;
}

juce::String RadioDirectory::stationNameKey(const juce::String& name)
{
    static const juce::StringArray stopWords{"flac", "aac", "aac+",     "mp3",   "mpeg",   "ogg",  "opus",    "vorbis",
                                             "alac", "pcm", "lossless", "hires", "hi-res", "meta", "metadata"};
    const juce::String lower = name.toLowerCase();
    juce::StringArray tokens;
    tokens.addTokens(lower, " -_+()[]/|,.:", "\"");
    tokens.removeEmptyStrings(true);
    juce::String key;
    for (const auto& raw : tokens)
    {
        const juce::String token = raw.trim();
        if (stopWords.contains(token) || isBitrateToken(token))
            continue;
        key << token.retainCharacters(keyCharacters);
    }
    return key.isNotEmpty() ? key : lower.retainCharacters(keyCharacters);
}

juce::String RadioDirectory::stationDedupKey(const RadioStation& station)
{
    const juce::String n = stationNameKey(station.name);
    if (beginsWithHttp(station.homepage))
    {
        const juce::String address =
            station.homepage.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
        const juce::String afterScheme = address.fromFirstOccurrenceOf(":", false, false).trimCharactersAtStart("/");
        int end = afterScheme.length();
        for (const char stop : {'/', ':'})
            if (const int at = afterScheme.indexOfChar(stop); at >= 0)
                end = std::min(end, at);
        const juce::String host = afterScheme.substring(0, end).toLowerCase();
        if (host.isNotEmpty())
            return n + "|" + host;
    }
    const juce::String c = station.country.toLowerCase().retainCharacters(keyCharacters);
    return n + "|" + (c.isNotEmpty() ? c : station.id);
}

namespace
{
// The alternate streams of one station while a list is folded: kept in order by a key (keys below
// the first for a stream put in front), with the first stream of each URL found by a map, so a merge
// costs a logarithm of the station's streams instead of passes over them. Each step gives what
// RadioStation::addAlternateStream and RadioStation::syncAlternateUrls give on the plain lists.
class FoldedStreams
{
public:
    using Stream = RadioStation::AlternateStream;

    // Takes the streams of a station that went through RadioStation::syncAlternateUrls.
    explicit FoldedStreams(std::vector<Stream> streams)
    {
        for (auto& stream : streams)
        {
            const bool first = !byUrl.contains(stream.url);
            plain = plain && first && beginsWithHttp(stream.url) && stream.url == stream.url.trim();
            put(nextBack++, std::move(stream));
        }
    }

    // RadioStation::addAlternateStream on a station whose own stream is ownUrl.
    void add(const juce::String& ownUrl, Stream stream)
    {
        stream.url = stream.url.trim();
        if (!beginsWithHttp(stream.url) || stream.url == ownUrl)
            return;
        if (const auto found = byUrl.find(stream.url); found != byUrl.end())
        {
            auto& known = streams.at(found->second);
            if (known.codec.isEmpty() && stream.codec.isNotEmpty())
                known.codec = stream.codec;
            if (known.bitrate <= 0 && stream.bitrate > 0)
                known.bitrate = stream.bitrate;
            known.votes = std::max(known.votes, stream.votes);
            return;
        }
        put(nextBack++, std::move(stream));
    }

    // A station that scores higher takes the place of the one these streams belong to: the lists
    // are rebuilt from the former own stream, then the former alternates, under the new own URL.
    void rebuildUnder(const juce::String& newOwnUrl, Stream formerOwn)
    {
        formerOwn.url = formerOwn.url.trim();
        const bool ownKept = beginsWithHttp(formerOwn.url) && formerOwn.url != newOwnUrl;
        // Streams that are already trimmed http URLs, one per URL, pass through such a rebuild
        // unchanged, apart from the new own URL dropping out and the former own stream going first.
        if (plain && !(ownKept && byUrl.contains(formerOwn.url)))
        {
            if (const auto found = byUrl.find(newOwnUrl); found != byUrl.end())
            {
                streams.erase(found->second);
                byUrl.erase(found);
            }
            if (ownKept)
                put(--nextFront, std::move(formerOwn));
            return;
        }
        auto former = take();
        add(newOwnUrl, std::move(formerOwn));
        for (auto& stream : former)
            add(newOwnUrl, std::move(stream));
        plain = true; // every stream came through add
    }

    // The station's lists as RadioStation::syncAlternateUrls leaves them.
    void writeTo(RadioStation& station)
    {
        station.alternateStreams = take();
        station.alternateUrls.clear();
        station.syncAlternateUrls();
    }

private:
    void put(long long key, Stream stream)
    {
        byUrl.try_emplace(stream.url, key);
        streams.emplace(key, std::move(stream));
    }

    std::vector<Stream> take()
    {
        std::vector<Stream> list;
        list.reserve(streams.size());
        for (auto& [key, stream] : streams)
            list.push_back(std::move(stream));
        streams.clear();
        byUrl.clear();
        return list;
    }

    std::map<long long, Stream> streams;
    std::unordered_map<juce::String, long long> byUrl; // the first stream of each URL
    long long nextFront = 0, nextBack = 0;
    bool plain = true; // every stream a trimmed http URL, none sharing its URL with another
};
} // namespace

std::vector<RadioStation> RadioDirectory::deduplicateStations(std::vector<RadioStation> stations,
                                                              const std::atomic<bool>* cancel)
{
    std::vector<RadioStation> result;
    result.reserve(stations.size());
    // Parallel to result: the streams of a station once something merged into it.
    std::vector<std::unique_ptr<FoldedStreams>> folded;
    folded.reserve(stations.size());
    std::unordered_map<std::string, size_t> indexByKey;
    indexByKey.reserve(stations.size());
    for (auto& s : stations)
    {
        if (isCancelled(cancel))
            return {};
        s.syncAlternateUrls();
        const std::string key = stationDedupKey(s).toStdString();
        const auto [found, added] = indexByKey.try_emplace(key, result.size());
        if (added)
        {
            result.push_back(std::move(s));
            folded.emplace_back();
            continue;
        }
        RadioStation& e = result[found->second];
        auto& streams = folded[found->second];
        if (streams == nullptr)
        {
            // e went through syncAlternateUrls when it was added, and syncing again changes nothing.
            streams = std::make_unique<FoldedStreams>(std::move(e.alternateStreams));
            e.alternateStreams.clear();
            e.alternateUrls.clear();
        }
        auto newAlternates = std::move(s.alternateStreams);
        if (stationScore(s) > stationScore(e))
        {
            const auto formerOwn = ownStream(e);
            e = std::move(s);
            e.alternateStreams.clear();
            e.alternateUrls.clear();
            streams->rebuildUnder(e.url, formerOwn);
        }
        else
            streams->add(e.url, ownStream(s));
        for (auto& alternate : newAlternates)
            streams->add(e.url, std::move(alternate));
    }
    for (size_t i = 0; i < result.size(); ++i)
        if (folded[i] != nullptr)
            folded[i]->writeTo(result[i]);
    return result;
}

bool RadioDirectory::stationComesFirst(const RadioStation& a, const RadioStation& b)
{
    const int scoreA = stationScore(a), scoreB = stationScore(b);
    return scoreA != scoreB ? scoreA > scoreB : a.votes > b.votes;
}

void RadioDirectory::sortStations(std::vector<RadioStation>& stations)
{
    std::sort(stations.begin(), stations.end(), stationComesFirst);
}
} // namespace lumentide::ui
