#include "shell/radio/RadioPanel.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/NestingDepth.h"
#include "radio/json/JsonLineWriter.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
const juce::String stateFileName("radio-intelligence-v1.json");

juce::File radioStateFile() { return platform::lumentideDataFolder().getChildFile(stateFileName); }

juce::var stationToJson(const RadioStation& station)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("id", station.id);
    object->setProperty("name", station.name);
    object->setProperty("url", station.url);
    object->setProperty("homepage", station.homepage);
    object->setProperty("favicon", station.favicon);
    object->setProperty("country", station.country);
    object->setProperty("language", station.language);
    object->setProperty("tags", station.tags);
    object->setProperty("codec", station.codec);
    object->setProperty("bitrate", station.bitrate);
    object->setProperty("votes", station.votes);
    juce::Array<juce::var> urls;
    for (const auto& url : station.alternateUrls)
        urls.add(url);
    object->setProperty("alternateUrls", urls);
    juce::Array<juce::var> streams;
    for (const auto& stream : station.alternateStreams)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("url", stream.url);
        entry->setProperty("codec", stream.codec);
        entry->setProperty("bitrate", stream.bitrate);
        entry->setProperty("votes", stream.votes);
        streams.add(juce::var(entry));
    }
    object->setProperty("alternateStreams", streams);
    return juce::var(object);
}

bool stationFromJson(const juce::var& value, RadioStation& station)
{
    if (!value.isObject())
        return false;
    station.id = value["id"].toString();
    station.name = value["name"].toString();
    station.url = value["url"].toString();
    station.homepage = value["homepage"].toString();
    station.favicon = value["favicon"].toString();
    station.country = value["country"].toString();
    station.language = value["language"].toString();
    station.tags = value["tags"].toString();
    station.codec = value["codec"].toString();
    station.bitrate = static_cast<int>(value["bitrate"]);
    station.votes = static_cast<int>(value["votes"]);
    if (const auto* streams = value["alternateStreams"].getArray())
        for (const auto& entry : *streams)
        {
            if (!entry.isObject())
                continue;
            RadioStation::AlternateStream stream{entry["url"].toString(), entry["codec"].toString(),
                                                 static_cast<int>(entry["bitrate"]), static_cast<int>(entry["votes"])};
            if (beginsWithHttp(stream.url) && stream.url != station.url)
            {
                station.alternateUrls.push_back(stream.url);
                station.alternateStreams.push_back(std::move(stream));
            }
        }
    if (const auto* urls = value["alternateUrls"].getArray())
        for (const auto& entry : *urls)
        {
            const juce::String url = entry.toString();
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
            RadioStation station;
            if (stationFromJson(element, station))
                stations.push_back(std::move(station));
        }
}
} // namespace

void RadioPanel::loadState()
{
    const juce::File file = radioStateFile();
    if (!file.existsAsFile())
        return;
    const juce::var root = platform::parseJsonWithinDepth(platform::loadTextFile(file, platform::NotUtf8::replaced));
    // Read as empty lists all the same, but the next save keeps the unreadable file aside first.
    platform::noteFileRead(file, root.isObject());
    if (!root.isObject())
        return;
    readStationArray(root["favorites"], favorites);
    readStationArray(root["recent"], recents);
    const int policy = static_cast<int>(root["qualityPolicy"]);
    if (policy >= 1 && policy <= 3)
        qualityPolicyBox.setSelectedId(policy, juce::dontSendNotification);
    if (const auto* tracks = root["tracks"].getArray())
        for (const auto& element : *tracks)
        {
            if (!element.isObject())
                continue;
            TrackHistoryEntry entry{element["stationId"].toString(), element["stationName"].toString(),
                                    element["artist"].toString(), element["title"].toString(),
                                    juce::Time(static_cast<juce::int64>(element["time"]))};
            if (entry.title.isNotEmpty())
                trackHistory.push_back(std::move(entry));
        }
}

void RadioPanel::saveState()
{
    juce::Array<juce::var> favoriteArray, recentArray, trackArray;
    for (const auto& station : favorites)
        favoriteArray.add(stationToJson(station));
    for (const auto& station : recents)
        recentArray.add(stationToJson(station));
    for (const auto& entry : trackHistory)
    {
        auto* track = new juce::DynamicObject();
        track->setProperty("stationId", entry.stationId);
        track->setProperty("stationName", entry.stationName);
        track->setProperty("artist", entry.artist);
        track->setProperty("title", entry.title);
        track->setProperty("time", entry.time.toMilliseconds());
        trackArray.add(juce::var(track));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty("version", 2);
    root->setProperty("qualityPolicy", qualityPolicyBox.getSelectedId());
    root->setProperty("favorites", favoriteArray);
    root->setProperty("recent", recentArray);
    root->setProperty("tracks", trackArray);
    const juce::String text = toJsonLine(juce::var(root));
    // A failed write leaves the previous file in place and is not reported.
    if (platform::keepAsideBeforeWrite(radioStateFile()))
        platform::replaceFileText(radioStateFile(), text, platform::LineEnds::crlf,
                                  {"." + juce::File(stateFileName).getFileNameWithoutExtension() + "_temp", ".json"});
}
} // namespace lumentide::ui
