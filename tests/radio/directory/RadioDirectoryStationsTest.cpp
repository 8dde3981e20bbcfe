// Station parsing, the duplicate key, the score, the merge and the order: pure functions.
#include "radio/directory/RadioDirectory.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <gtest/gtest.h>

#include <set>

using namespace lumentide;
using namespace lumentide::ui;
using test::StationFixture;

namespace
{
std::vector<RadioStation> parse(const RadioDirectory& directory, const std::vector<StationFixture>& stations)
{
    return directory.parseStations(juce::JSON::parse(juce::String(test::stationsJson(stations))));
}

RadioStation station(juce::String name, juce::String url, juce::String codec, int bitrate, int votes,
                     juce::String homepage = {}, juce::String country = {})
{
    RadioStation s;
    s.name = name;
    s.url = url;
    s.codec = codec;
    s.bitrate = bitrate;
    s.votes = votes;
    s.homepage = homepage;
    s.country = country;
    return s;
}

// The merge invariant: no own URL among the alternates, each URL once, alternateUrls = the http streams.
void expectAlternatesSound(const RadioStation& s)
{
    std::set<juce::String> urls;
    std::vector<juce::String> httpUrls;
    for (const auto& stream : s.alternateStreams)
    {
        EXPECT_NE(stream.url, s.url) << s.name;
        EXPECT_TRUE(urls.insert(stream.url).second) << stream.url;
        if (beginsWithHttp(stream.url))
            httpUrls.push_back(stream.url);
    }
    EXPECT_EQ(s.alternateUrls, httpUrls);
}
} // namespace

TEST(RadioDirectoryStations, ParsingKeepsAndDropsByTheFixedRules)
{
    RadioDirectoryConfig config;
    config.redirectStreamUrl = "https://rmc.example/rmc_128.mp3";
    const RadioDirectory directory(config);
    struct Case
    {
        StationFixture fixture;
        bool kept;
    };
    const Case cases[] = {
        {{"a", "  Plain  ", " http://s.example/a.mp3 ", " MP3 ", 128, 5, "Germany"}, true},
        {{"b", "RTL 102.5", "http://s.example/b", "MP3", 128, 0, " italy "}, false},
        {{"c", "RTL 102.5", "http://s.example/c", "MP3", 128, 0, "Germany"}, true},
        {{"d", "Radio Italia Solo Musica Italiana HD", "http://s.example/d", "AAC", 64, 0, "Italy"}, false},
        {{"e", "Radio Italia Solo Musica Italiana", "http://s.example/e", "AAC", 64, 0, "France"}, true},
        {{"f", "Playlist", "http://s.example/list.pls?sid=1", "MP3", 128, 0, "X1"}, false},
        {{"g", "Upper", "http://s.example/LIST.M3U", "MP3", 128, 0, "X2"}, false},
        {{"h", "Hls", "https://s.example/live.m3u8", "AAC", 64, 0, "X3"}, false},
        {{"i", "Lookalike", "http://s.example/list.plsx", "MP3", 128, 0, "X4"}, true},
        {{"j", "Unknown", "http://s.example/j", "unknown", 128, 0, "X5"}, false},
        {{"k", "NA", "http://s.example/k", "n/a", 128, 0, "X6"}, false},
        {{"l", "NoCodec", "http://s.example/l", "", 128, 0, "X7"}, false},
        {{"m", "", "http://s.example/m", "MP3", 128, 0, "X8"}, false},
        {{"n", "Ftp", "ftp://s.example/n", "MP3", 128, 0, "X9"}, false},
        {{"o", "Capitals", "HTTP://s.example/o", "OGG", 96, 0, "X10"}, true},
    };
    std::vector<StationFixture> fixtures;
    for (const auto& c : cases)
        fixtures.push_back(c.fixture);
    const auto parsed = parse(directory, fixtures);
    std::set<juce::String> ids;
    for (const auto& s : parsed)
        ids.insert(s.id);
    for (const auto& c : cases)
        EXPECT_EQ(ids.count(juce::String(c.fixture.id)) == 1, c.kept) << c.fixture.id;

    const auto& first = parsed.front();
    EXPECT_EQ(first.name, "Plain");
    EXPECT_EQ(first.url, "http://s.example/a.mp3");
    EXPECT_EQ(first.codec, "MP3");
    EXPECT_EQ(first.country, "Germany");
    EXPECT_EQ(first.bitrate, 128);
    EXPECT_EQ(first.votes, 5);

    const auto rmc = parse(directory, {{"r", "RMC", "http://s.example/rmc.aac", "AAC", 64, 0, "France"}});
    ASSERT_EQ(rmc.size(), 1u);
    EXPECT_EQ(rmc[0].url, "https://rmc.example/rmc_128.mp3");
    EXPECT_EQ(rmc[0].codec, "MP3");
    EXPECT_EQ(rmc[0].bitrate, 128);
}

TEST(RadioDirectoryStations, ParsingReadsEveryJsonShape)
{
    const RadioDirectory directory;
    EXPECT_TRUE(directory.parseStations(juce::JSON::parse("{\"name\": \"x\"}")).empty());
    const auto parsed = directory.parseStations(juce::JSON::parse(
        R"([1, "text", {"name": "Loose", "url_resolved": "  ", "url": " http://s.example/loose ",
            "codec": "AAC+", "bitrate": "96", "votes": 12.7, "country": 7}])"));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].id, "");
    EXPECT_EQ(parsed[0].url, "http://s.example/loose");
    EXPECT_EQ(parsed[0].bitrate, 96);
    EXPECT_EQ(parsed[0].votes, 12);
    EXPECT_EQ(parsed[0].country, "7");
}

TEST(RadioDirectoryStations, NameKeys)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Jazz One 320k", "jazzone"},         {"Jazz One (AAC)", "jazzone"},        {"Radio 7 MP3", "radio7"},
        {"FLAC 1411kbps", "flac1411kbps"},    {"Hi-Res [FLAC] 24/96", "hires2496"}, {"k kbps Beat", "beat"},
        {"Radio \"One Two\"", "radioonetwo"}, {"Café Müller", "cafmller"},          {"Ñ", ""},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(RadioDirectory::stationNameKey(juce::String::fromUTF8(name)), key) << name;
}

TEST(RadioDirectoryStations, DedupKeysUseTheHomePageHostThenTheCountryThenTheId)
{
    auto s = station("Jazz One", "http://a", "MP3", 128, 0, "https://WWW.Jazz.Example:8443/path?x=1#top", "US");
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), "jazzone|www.jazz.example");
    s.homepage = "ftp://www.jazz.example/";
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), "jazzone|us");
    s.homepage = "http:///";
    s.country = "Côte d'Ivoire";
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), juce::String("jazzone|ctedivoire"));
    s.country = "";
    s.id = "uuid-1";
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), "jazzone|uuid-1");
    s.id = "";
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), "jazzone|");
}

TEST(RadioDirectoryStations, Score)
{
    struct Case
    {
        const char* codec;
        int bitrate, votes, score;
    };
    const Case cases[] = {
        {"FLAC", 500, 1000, 420 + 220 + 120},
        {"alac", 0, 0, 220},
        {"HE-AAC", 64, 16, 64 + 130 + 2},
        {"opus", 96, -80, 96 + 130},
        {"OGG", 128, 7, 228},
        {"MPEG", -5, 8, 71},
        {"mp3", 128, 0, 198},
        {"WMA", 64, 0, 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RadioDirectory::stationScore(station("x", "http://x", c.codec, c.bitrate, c.votes)), c.score)
            << c.codec;
}

TEST(RadioDirectoryStations, MergeFoldsOneStationsStreams)
{
    auto aac = station("Jazz One (AAC)", "http://jazz.example/aac", "AAC", 64, 10, "http://jazz.example/", "US");
    aac.alternateUrls = {"http://jazz.example/320", "http://jazz.example/ogg", "file:///etc/passwd"};
    auto mp3 = station("Jazz One 320k", "http://jazz.example/320", "MP3", 320, 40, "https://JAZZ.example:80/x", "FR");
    mp3.alternateStreams = {{"http://jazz.example/aac", "", 0, 99}, {"http://jazz.example/ogg", "OGG", 128, 3}};
    auto other = station("Radio 7 MP3", "http://r7.example/mp3", "MP3", 128, 0, {}, "Germany");
    auto otherAac = station("Radio 7", "http://r7.example/aac", "AAC", 128, 0, {}, "Germany");

    const auto merged = RadioDirectory::deduplicateStations({aac, other, mp3, otherAac});
    ASSERT_EQ(merged.size(), 2u);
    const auto& jazz = merged[0];
    EXPECT_EQ(jazz.name, "Jazz One 320k"); // 390 beats 204: the better stream takes the place
    EXPECT_EQ(jazz.url, "http://jazz.example/320");
    EXPECT_EQ(jazz.codec, "MP3");
    EXPECT_EQ(jazz.country, "FR");
    ASSERT_EQ(jazz.alternateStreams.size(), 2u); // the former own stream, then the rest; never a file URL
    EXPECT_EQ(jazz.alternateStreams[0].url, "http://jazz.example/aac");
    EXPECT_EQ(jazz.alternateStreams[0].codec, "AAC");
    EXPECT_EQ(jazz.alternateStreams[0].bitrate, 64);
    EXPECT_EQ(jazz.alternateStreams[0].votes, 99); // the larger count of the two entries
    EXPECT_EQ(jazz.alternateStreams[1].url, "http://jazz.example/ogg");
    EXPECT_EQ(jazz.alternateStreams[1].codec, "OGG"); // filled from the later entry
    EXPECT_EQ(jazz.alternateStreams[1].bitrate, 128);
    EXPECT_EQ(jazz.alternateUrls, (std::vector<juce::String>{"http://jazz.example/aac", "http://jazz.example/ogg"}));
    expectAlternatesSound(jazz);

    const auto& radio7 = merged[1];
    EXPECT_EQ(radio7.url, "http://r7.example/aac"); // AAC 258 beats MP3 198
    ASSERT_EQ(radio7.alternateStreams.size(), 1u);
    EXPECT_EQ(radio7.alternateStreams[0].url, "http://r7.example/mp3");
    expectAlternatesSound(radio7);
}

TEST(RadioDirectoryStations, MergeTiesKeepTheFirstAndNeverListTheOwnUrl)
{
    auto first = station("Twin", "http://t.example/a", "MP3", 128, 0, {}, "NL");
    auto second = station("Twin", "http://t.example/b", "MP3", 128, 0, {}, "NL");
    second.alternateUrls = {"http://t.example/a", "http://t.example/b", "http://t.example/c", "http://t.example/c"};
    auto third = station("Twin", "http://t.example/a", "MP3", 128, 0, {}, "NL");
    const auto merged = RadioDirectory::deduplicateStations({first, second, third});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].url, "http://t.example/a");
    EXPECT_EQ(merged[0].alternateUrls, (std::vector<juce::String>{"http://t.example/b", "http://t.example/c"}));
    expectAlternatesSound(merged[0]);

    RadioStation s = station("x", " http://own ", "MP3", 1, 0);
    s.url = "http://own";
    s.addAlternateStream({" http://own ", "MP3", 1, 0});
    s.addAlternateStream({"rtsp://x", "MP3", 1, 0});
    EXPECT_TRUE(s.alternateStreams.empty());
}

TEST(RadioDirectoryStations, OrderIsScoreThenVotes)
{
    std::vector<RadioStation> list{station("a", "http://a", "MP3", 128, 8), station("b", "http://b", "MP3", 127, 0),
                                   station("c", "http://c", "MP3", 128, 15), station("d", "http://d", "FLAC", 0, 0)};
    RadioDirectory::sortStations(list);
    std::vector<juce::String> names;
    for (const auto& s : list)
        names.push_back(s.name);
    // a and c both score 199; c has more votes.
    EXPECT_EQ(names, (std::vector<juce::String>{"d", "c", "a", "b"}));
}
