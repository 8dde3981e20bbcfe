#include "radio/directory/RadioDirectory.h"

#include <algorithm>
#include <unordered_map>

namespace lumentide::ui
{
namespace
{
const juce::String keyCharacters("abcdefghijklmnopqrstuvwxyz0123456789");

juce::String text(const juce::var& object, const juce::Identifier& key) { return object[key].toString(); }
int number(const juce::var& object, const juce::Identifier& key) { return static_cast<int>(object[key]); }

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

std::vector<RadioStation> RadioDirectory::parseStations(const juce::var& value) const
{
    static const juce::Identifier uuidKey("stationuuid"), nameKey("name"), resolvedKey("url_resolved"), urlKey("url"),
        homepageKey("homepage"), faviconKey("favicon"), countryKey("country"), languageKey("language"), tagsKey("tags"),
        codecKey("codec"), bitrateKey("bitrate"), votesKey("votes");
    const auto* elements = value.getArray();
    if (elements == nullptr)
        return {};
    std::vector<RadioStation> kept;
    kept.reserve(static_cast<size_t>(elements->size()));
    for (const auto& element : *elements)
    {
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
    return deduplicateStations(std::move(kept));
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

std::vector<RadioStation> RadioDirectory::deduplicateStations(std::vector<RadioStation> stations)
{
    std::vector<RadioStation> result;
    result.reserve(stations.size());
    std::unordered_map<std::string, size_t> indexByKey;
    indexByKey.reserve(stations.size());
    for (auto& s : stations)
    {
        s.syncAlternateUrls();
        const std::string key = stationDedupKey(s).toStdString();
        const auto [found, added] = indexByKey.try_emplace(key, result.size());
        if (added)
        {
            result.push_back(std::move(s));
            continue;
        }
        RadioStation& e = result[found->second];
        e.syncAlternateUrls();
        if (stationScore(s) > stationScore(e))
        {
            const auto formerOwn = ownStream(e);
            auto formerAlternates = std::move(e.alternateStreams);
            auto newAlternates = std::move(s.alternateStreams);
            e = std::move(s);
            e.alternateStreams.clear();
            e.alternateUrls.clear();
            e.addAlternateStream(formerOwn);
            for (const auto& alternate : formerAlternates)
                e.addAlternateStream(alternate);
            for (const auto& alternate : newAlternates)
                e.addAlternateStream(alternate);
        }
        else
        {
            e.addAlternateStream(ownStream(s));
            for (const auto& alternate : s.alternateStreams)
                e.addAlternateStream(alternate);
        }
        e.syncAlternateUrls();
    }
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
