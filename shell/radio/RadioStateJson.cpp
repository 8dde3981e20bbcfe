/*
 * Turns the radio page's state into one line of JSON and back. Reading goes element by element,
 * leaves out what cannot be used and sums the bytes the favourites take when written again.
 * Writing joins the elements' texts by hand, so the size of a document with favourites only
 * follows from that sum, their count and an empty document. The size check and the writer must
 * therefore share stationToJson, the separator and the frame around the arrays.
 */
#include "shell/radio/RadioStateJson.h"

#include "platform/text/CheckedValues.h"
#include "radio/json/JsonLineWriter.h"

#include <algorithm>
#include <string_view>

namespace lumentide::ui
{
namespace
{
juce::String text(const juce::var& value) { return platform::jsonText(value); }

// Between the elements of an array in the document.
constexpr std::string_view elementSeparator = ", ";

// The length is in bytes, without the closing zero; a count of characters would cut short a text
// beyond ASCII.
void appendText(std::string& out, const juce::String& text) { out.append(text.toRawUTF8(), text.getNumBytesAsUTF8()); }

juce::String stationText(const RadioStation& station) { return toJsonLine(stationToJson(station)); }

juce::String trackText(const RadioStateContent::Track& entry)
{
    // The var made from this object at the end shares in its ownership, and the last one to go
    // frees it.
    auto* track = new juce::DynamicObject();
    track->setProperty("stationId", entry.stationId);
    track->setProperty("stationName", entry.stationName);
    track->setProperty("artist", entry.artist);
    track->setProperty("title", entry.title);
    track->setProperty("time", entry.timeMs);
    return toJsonLine(juce::var(track));
}

// A separator stands before each element but the first, so n elements take n - 1 of them, as
// favouritesOnlyStateBytes counts. No elements give [].
template <typename Entry, typename Write>
void appendArray(std::string& out, const std::vector<Entry>& entries, Write write)
{
    out += '[';
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (i > 0)
            out += elementSeparator;
        appendText(out, write(entries[i]));
    }
    out += ']';
}
} // namespace

juce::var stationToJson(const RadioStation& station)
{
    // Named once: an identifier made from its text looks it up in the framework's shared pool, under
    // a lock, and a state at its bound names thousands of stations.
    static const juce::Identifier id("id"), name("name"), url("url"), homepage("homepage"), favicon("favicon"),
        country("country"), language("language"), tags("tags"), codec("codec"), bitrate("bitrate"), votes("votes"),
        alternateUrls("alternateUrls"), alternateStreams("alternateStreams");
    auto* object = new juce::DynamicObject();
    object->setProperty(id, station.id);
    object->setProperty(name, station.name);
    object->setProperty(url, station.url);
    object->setProperty(homepage, station.homepage);
    object->setProperty(favicon, station.favicon);
    object->setProperty(country, station.country);
    object->setProperty(language, station.language);
    object->setProperty(tags, station.tags);
    object->setProperty(codec, station.codec);
    object->setProperty(bitrate, station.bitrate);
    object->setProperty(votes, station.votes);
    juce::Array<juce::var> urls;
    for (const auto& alternate : station.alternateUrls)
        urls.add(alternate);
    object->setProperty(alternateUrls, urls);
    juce::Array<juce::var> streams;
    for (const auto& stream : station.alternateStreams)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty(url, stream.url);
        entry->setProperty(codec, stream.codec);
        entry->setProperty(bitrate, stream.bitrate);
        entry->setProperty(votes, stream.votes);
        streams.add(juce::var(entry));
    }
    object->setProperty(alternateStreams, streams);
    return juce::var(object);
}

bool stationFromJson(const juce::var& value, RadioStation& station)
{
    if (!value.isObject())
        return false;
    // These fields are overwritten, but the alternates further down are appended: the station
    // passed in must start without any, as the one in readStationArray does.
    station.id = text(value["id"]);
    station.name = text(value["name"]);
    station.url = text(value["url"]);
    station.homepage = text(value["homepage"]);
    station.favicon = text(value["favicon"]);
    station.country = text(value["country"]);
    station.language = text(value["language"]);
    station.tags = text(value["tags"]);
    station.codec = text(value["codec"]);
    station.bitrate = platform::jsonInt(value["bitrate"]);
    station.votes = platform::jsonInt(value["votes"]);
    // The streams are read before the plain URLs because they carry codec, bitrate and votes. With
    // a stream B at 128 and the URLs B and C, B keeps its 128 and C is added with an empty codec
    // and zeros; the other way round, B would first be added blank.
    if (const auto* streams = value["alternateStreams"].getArray())
        for (const auto& entry : *streams)
        {
            if (!entry.isObject())
                continue;
            RadioStation::AlternateStream stream{text(entry["url"]), text(entry["codec"]),
                                                 platform::jsonInt(entry["bitrate"]),
                                                 platform::jsonInt(entry["votes"])};
            if (beginsWithHttp(stream.url) && stream.url != station.url)
            {
                station.alternateUrls.push_back(stream.url);
                station.alternateStreams.push_back(std::move(stream));
            }
        }
    if (const auto* urls = value["alternateUrls"].getArray())
        for (const auto& entry : *urls)
        {
            const juce::String url = text(entry);
            if (!beginsWithHttp(url) || url == station.url)
                continue;
            if (std::find(station.alternateUrls.begin(), station.alternateUrls.end(), url)
                == station.alternateUrls.end())
                station.alternateUrls.push_back(url);
            if (std::none_of(station.alternateStreams.begin(), station.alternateStreams.end(),
                             [&](const RadioStation::AlternateStream& s) { return s.url == url; }))
                station.alternateStreams.push_back({url, {}, 0, 0});
        }
    return station.name.isNotEmpty() && beginsWithHttp(station.url);
}

void readStationArray(const juce::var& value, std::vector<RadioStation>& stations)
{
    if (const auto* array = value.getArray())
        for (const auto& element : *array)
        {
            // A new station for each element, so that nothing filled in from a refused one reaches
            // the next.
            RadioStation station;
            if (stationFromJson(element, station))
                stations.push_back(std::move(station));
        }
}
RadioStateContent readRadioState(const juce::var& root)
{
    RadioStateContent content;
    if (!root.isObject())
        return content;
    // The document's version is not consulted: each key is read on its own, and a missing array
    // leaves its list empty.
    readStationArray(root["favorites"], content.favorites);
    readStationArray(root["recent"], content.recents);
    content.qualityPolicy = platform::jsonInt(root["qualityPolicy"]);
    if (const auto* tracks = root["tracks"].getArray())
        for (const auto& element : *tracks)
        {
            if (!element.isObject())
                continue;
            RadioStateContent::Track track{text(element["stationId"]), text(element["stationName"]),
                                           text(element["artist"]), text(element["title"]),
                                           platform::jsonInt64(element["time"])};
            if (track.title.isNotEmpty())
                content.tracks.push_back(std::move(track));
        }
    // Summed from the stations as they would be written, not from the file's text, whose spacing
    // and refused elements would count too. The page then adjusts the sum by stationTextBytes as
    // favourites come and go.
    for (const auto& station : content.favorites)
        content.favoriteTextBytes += stationTextBytes(station);
    return content;
}

std::string radioStateText(const RadioStateToWrite& state, bool withRecentsAndTracks)
{
    // Lasting empty lists of the same const type let each choice below give a reference; a
    // temporary in their place would copy the whole list.
    static const std::vector<RadioStation> noStations;
    static const std::vector<RadioStateContent::Track> noTracks;
    std::string out =
        "{\"version\": 2, \"qualityPolicy\": " + std::to_string(state.qualityPolicy) + ", \"favorites\": ";
    // A first estimate that spares regrowing while the favourites are added; the string may still
    // grow for separators, recents and tracks.
    out.reserve(out.size() + state.favoriteTextBytes + 64);
    appendArray(out, state.favorites != nullptr ? *state.favorites : noStations, stationText);
    out += ", \"recent\": ";
    appendArray(out, withRecentsAndTracks ? state.recents : noStations, stationText);
    out += ", \"tracks\": ";
    appendArray(out, withRecentsAndTracks ? state.tracks : noTracks, trackText);
    out += '}';
    return out;
}

// Goes through stationToJson as stationText does, so a field added there is counted as well as
// written.
size_t stationTextBytes(const RadioStation& station) { return jsonLineBytes(stationToJson(station)); }

// An empty document is written for its length and the rest added to it. Policy 1 with three
// favourites of 500 bytes: 79 for the frame, 1,500 for the stations and 4 for two separators give
// 1,583.
size_t favouritesOnlyStateBytes(int qualityPolicy, size_t favoriteCount, size_t favoriteTextBytes)
{
    RadioStateToWrite none;
    none.qualityPolicy = qualityPolicy;
    // Without the test for zero, 0 - 1 would wrap to a huge unsigned number.
    const size_t separators = favoriteCount > 0 ? (favoriteCount - 1) * elementSeparator.size() : 0;
    return radioStateText(none, false).size() + favoriteTextBytes + separators;
}
} // namespace lumentide::ui
