/*
 * Produces the JSON and the canned HTTP answers that a directory client under test receives, and
 * the local servers that give them. StationFixture values pass through stationObject and
 * stationsJson into a route from jsonRoute, which serveAll puts on the three mirrors under a
 * request target. The client reaches those mirrors through the addresses in config, and
 * requestCount then tells how many requests arrived.
 */
#pragma once
// Station objects the way the directory sends them, and a fake directory of three loopback mirrors.
#include "StreamServer.h"
#include "radio/directory/RadioDirectory.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace lumentide::test
{
struct StationFixture
{
    std::string id, name, url, codec;
    int bitrate = 0;
    int votes = 0;
    std::string country, homepage, language, tags, favicon;
};

inline juce::var stationObject(const StationFixture& s)
{
    auto* object = new juce::DynamicObject();
    // An empty id leaves the property out altogether, which gives a station without an identifier;
    // the other text fields are sent even when empty.
    if (!s.id.empty())
        object->setProperty("stationuuid", juce::String(s.id));
    object->setProperty("name", juce::String::fromUTF8(s.name.c_str()));
    object->setProperty("url_resolved", juce::String(s.url));
    object->setProperty("url", juce::String(s.url));
    object->setProperty("homepage", juce::String(s.homepage));
    object->setProperty("favicon", juce::String(s.favicon));
    object->setProperty("country", juce::String::fromUTF8(s.country.c_str()));
    object->setProperty("language", juce::String(s.language));
    object->setProperty("tags", juce::String(s.tags));
    object->setProperty("codec", juce::String(s.codec));
    object->setProperty("bitrate", s.bitrate);
    object->setProperty("votes", s.votes);
    // The object is reference counted: the var takes hold of it here, and it is freed with the
    // last var that refers to it.
    return juce::var(object);
}

inline std::string stationsJson(const std::vector<StationFixture>& stations)
{
    juce::Array<juce::var> array;
    for (const auto& s : stations)
        array.add(stationObject(s));
    return juce::JSON::toString(juce::var(array), true).toStdString();
}

// n distinct stations "<prefix> k" with their own id, country and stream.
inline std::vector<StationFixture> distinctStations(const std::string& prefix, int n, int votesBase = 0)
{
    std::vector<StationFixture> list;
    for (int k = 0; k < n; ++k)
    {
        const std::string tag = prefix + std::to_string(k);
        // With prefix "A", k = 2 and votesBase = 10 this gives id "id-A2", name "A 2", 12 votes
        // and country "CountryA2". Names under .invalid are reserved and never resolve, so no real
        // stream can be reached by accident.
        list.push_back({"id-" + tag, prefix + " " + std::to_string(k), "http://streams.invalid/" + tag + ".mp3", "MP3",
                        128, votesBase + k, "Country" + tag});
    }
    return list;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline radiohost::test::StreamRoute jsonRoute(const std::string& json)
{
    radiohost::test::StreamRoute route;
    route.body = bytesOf(json);
    route.headers = {"Content-Type: application/json"};
    return route;
}

inline radiohost::test::StreamRoute statusRoute(int status)
{
    radiohost::test::StreamRoute route;
    // A status of 503 gives "HTTP/1.0 503 Status"; the reason text is the same for each code.
    route.statusLine = "HTTP/1.0 " + std::to_string(status) + " Status";
    route.body = bytesOf("busy");
    return route;
}

// Sends its head, then nothing until the client gives up.
inline radiohost::test::StreamRoute hangingRoute()
{
    radiohost::test::StreamRoute route;
    // An opening bracket alone is not a complete JSON array, so this body can never pass for an
    // empty station list.
    route.body = bytesOf("[");
    route.stallAfter = 0;
    return route;
}

// The directory's default host never resolves; its three mirrors are loopback servers.
struct FakeDirectory
{
    std::array<std::unique_ptr<radiohost::test::StreamServer>, 3> mirrors{
        std::make_unique<radiohost::test::StreamServer>(), std::make_unique<radiohost::test::StreamServer>(),
        std::make_unique<radiohost::test::StreamServer>()};

    ui::RadioDirectoryConfig config() const
    {
        ui::RadioDirectoryConfig c;
        c.scheme = "http";
        c.defaultHost = "directory.invalid";
        // The ports are read from the servers themselves, so the addresses belong to this object's
        // mirrors and are of use only while it lives.
        for (size_t i = 0; i < mirrors.size(); ++i)
            c.mirrors[i] = "127.0.0.1:" + juce::String(mirrors[i]->port());
        c.redirectStreamUrl = "http://127.0.0.1:9/rmc_128.mp3";
        return c;
    }

    void serveAll(const std::string& target, const radiohost::test::StreamRoute& route)
    {
        // The same answer on all three makes the result independent of which mirror the client
        // picks; a test that needs them to differ calls serve on a single mirror.
        for (auto& mirror : mirrors)
            mirror->serve(target, route);
    }

    size_t requestCount() const
    {
        // Requests are summed over the mirrors, so one lookup that fails on the first and is
        // repeated on the second counts as two.
        size_t n = 0;
        for (const auto& mirror : mirrors)
            n += mirror->requests().size();
        return n;
    }
};

inline const std::string topStationsTarget = "/json/stations/topclick/160?hidebroken=true";

// The framework's URL writes a parameter with an empty value as its name alone.
inline std::string searchTarget(const std::string& key, const std::string& encodedText)
{
    // Key "name" with "jazz" begins the query with "name=jazz", and with an empty text just
    // "name". The text goes in as it is, so the caller must have percent-encoded it.
    return "/json/stations/search?" + key + (encodedText.empty() ? "" : "=" + encodedText)
           + "&hidebroken=true&order=clickcount&reverse=true&limit=90";
}
} // namespace lumentide::test
