// Station parsing, the duplicate key, the score, the merge and the order: pure functions.
#include "radio/directory/RadioDirectory.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>

using namespace lumentide;
using namespace lumentide::ui;
using test::StationFixture;

namespace
{
// Turns the fixtures into JSON text and parses that, so the tests enter parseStations by the same
// kind of value as a JSON answer rather than with ready-made stations.
std::vector<RadioStation> parse(const RadioDirectory& directory, const std::vector<StationFixture>& stations)
{
    return directory.parseStations(juce::JSON::parse(juce::String(test::stationsJson(stations))));
}

// Fills the fields directly, without the trimming or dropping that parseStations does, so a padded
// or non-http URL reaches the merge as written. The id, the alternates, the language and the tags
// keep their defaults; a test that needs them sets them afterwards.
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
    // A set only to detect repeats: insert().second is false when the URL was already there.
    std::set<juce::String> urls;
    std::vector<juce::String> httpUrls;
    for (const auto& stream : s.alternateStreams)
    {
        EXPECT_NE(stream.url, s.url) << s.name;
        EXPECT_TRUE(urls.insert(stream.url).second) << stream.url;
        if (beginsWithHttp(stream.url))
            httpUrls.push_back(stream.url);
    }
    // Compares the order as well as the contents, so alternateUrls has to follow the order of
    // alternateStreams.
    EXPECT_EQ(s.alternateUrls, httpUrls);
}
} // namespace

TEST(RadioDirectoryStations, ParsingKeepsAndDropsByTheFixedRules)
{
    RadioDirectoryConfig config;
    // Has to be set before the directory is built from the config. It matters only to the RMC
    // station at the end of this test.
    config.redirectStreamUrl = "https://rmc.example/rmc_128.mp3";
    const RadioDirectory directory(config);
    struct Case
    {
        StationFixture fixture;
        bool kept;
    };
    // Rows come in near pairs that differ in what decides. "RTL 102.5" is dropped for " italy "
    // but kept for Germany, so the country is compared trimmed and without regard to case.
    // "list.pls?sid=1" is dropped although a query follows the extension, while "list.plsx" is
    // kept because the whole extension has to match.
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
    // Looks stations up by id, so a wrongly kept or dropped row is reported under its own letter
    // instead of shifting the rows after it.
    std::set<juce::String> ids;
    for (const auto& s : parsed)
        ids.insert(s.id);
    for (const auto& c : cases)
        EXPECT_EQ(ids.count(juce::String(c.fixture.id)) == 1, c.kept) << c.fixture.id;

    // Row "a" is kept and answers keep their order, so it is the front entry. Its name, URL and
    // codec were padded in the fixture and have to come out trimmed.
    const auto& first = parsed.front();
    EXPECT_EQ(first.name, "Plain");
    EXPECT_EQ(first.url, "http://s.example/a.mp3");
    EXPECT_EQ(first.codec, "MP3");
    EXPECT_EQ(first.country, "Germany");
    EXPECT_EQ(first.bitrate, 128);
    EXPECT_EQ(first.votes, 5);

    // The codec and bitrate change together with the URL: the fixture says AAC at 64, but the
    // station now plays the configured address and has to describe that stream, MP3 at 128.
    // Otherwise its score would be worked out from a stream it no longer uses.
    const auto rmc = parse(directory, {{"r", "RMC", "http://s.example/rmc.aac", "AAC", 64, 0, "France"}});
    ASSERT_EQ(rmc.size(), 1u);
    EXPECT_EQ(rmc[0].url, "https://rmc.example/rmc_128.mp3");
    EXPECT_EQ(rmc[0].codec, "MP3");
    EXPECT_EQ(rmc[0].bitrate, 128);
}

TEST(RadioDirectoryStations, EachFieldIsTakenOnlyWithItsOwnJsonType)
{
    const RadioDirectory directory;
    // A valid JSON object that is not an array gives no stations, even though it has a name.
    EXPECT_TRUE(directory.parseStations(juce::JSON::parse("{\"name\": \"x\"}")).empty());
    // The number and the text in the array are skipped without ending the read. The blank
    // "url_resolved" counts as absent, so the address comes from "url".
    const auto parsed = directory.parseStations(juce::JSON::parse(
        R"([1, "text", {"name": "Loose", "url_resolved": "  ", "url": " http://s.example/loose ",
            "codec": "AAC+", "bitrate": 96.9, "votes": -12.7, "country": 7, "language": true,
            "tags": ["jazz"], "homepage": {"x": 1}, "stationuuid": null}])"));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].id, "");
    EXPECT_EQ(parsed[0].url, "http://s.example/loose");
    EXPECT_EQ(parsed[0].bitrate, 96); // a number, truncated toward zero
    EXPECT_EQ(parsed[0].votes, -12);
    // A text of another type is missing: no "7", "1", "[Array]" or an object's address.
    EXPECT_EQ(parsed[0].country, "");
    EXPECT_EQ(parsed[0].language, "");
    EXPECT_EQ(parsed[0].tags, "");
    EXPECT_EQ(parsed[0].homepage, "");

    // A name of another type leaves the station without one, so it is dropped; a number its field
    // cannot hold, or one given as text or as a boolean, reads as 0.
    struct Case
    {
        // Name and bitrate are raw JSON fragments pasted into the text below, so a JSON string has
        // to bring its own quotes: R"("128")" is text, "128" is a number.
        const char* name;
        const char* bitrate;
        size_t kept;
        int expectedBitrate;
    };
    // The limits are those of a 32-bit int: 2147483647 is kept, while 2147483648 and -2147483649,
    // one step outside on either side, read as 0. Such a bitrate does not cost the station its
    // place; an unusable name does.
    const Case cases[] = {
        {R"({})", "128", 0, 0},
        {R"([])", "128", 0, 0},
        {"true", "128", 0, 0},
        {"12", "128", 0, 0},
        {R"("Named")", "1e300", 1, 0},
        {R"("Named")", "2147483648", 1, 0},
        {R"("Named")", "-2147483649", 1, 0},
        {R"("Named")", R"("128")", 1, 0},
        {R"("Named")", "true", 1, 0},
        {R"("Named")", "2147483647", 1, 2147483647},
        {R"("Named")", "1e3", 1, 1000},
    };
    for (const auto& c : cases)
    {
        const auto json = juce::String("[{\"name\": ") + c.name + ", \"bitrate\": " + c.bitrate
                          + ", \"url\": \"http://s.example/a\", \"codec\": \"MP3\"}]";
        const auto stations = directory.parseStations(juce::JSON::parse(json));
        // Has to be an ASSERT: stations[0] is read below, and a wrong count could leave the list
        // empty.
        ASSERT_EQ(stations.size(), c.kept) << json;
        if (c.kept == 1)
        {
            EXPECT_EQ(stations[0].bitrate, c.expectedBitrate) << json;
        }
    }
}

TEST(RadioDirectoryStations, AnAnswerIsReadOnlyAsFarAsItMayGoAndStopsWhenCancelled)
{
    RadioDirectoryConfig config;
    // Lower than the five stations in the answer, so the limit and not the end of the array stops
    // the reading.
    config.maxStationsPerAnswer = 3;
    const RadioDirectory directory(config);
    const auto answer = juce::JSON::parse(juce::String(test::stationsJson(test::distinctStations("S", 5))));
    const auto parsed = directory.parseStations(answer);
    ASSERT_EQ(parsed.size(), 3u);
    // The fixtures count from 0, so "S 2" in third place shows that the first three were read, in
    // order.
    EXPECT_EQ(parsed[2].name, "S 2");

    // Already set before the calls, so parsing and merging both have to notice it and return an
    // empty list, not a partial one.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(directory.parseStations(answer, &cancel).empty());
    EXPECT_TRUE(RadioDirectory::deduplicateStations(parse(directory, test::distinctStations("S", 2)), &cancel).empty());
}

TEST(RadioDirectoryStations, NameKeys)
{
    // Keys keep only ASCII letters and digits, in lower case. Quality words go first: "320k", a
    // trailing "MP3" and a bracketed "[FLAC]" vanish, but "FLAC 1411kbps" stays whole. Accented
    // letters are dropped, not replaced, so a name such as "Ñ" has an empty key.
    const std::pair<const char*, const char*> cases[] = {
        {"Jazz One 320k", "jazzone"},         {"Jazz One (AAC)", "jazzone"},        {"Radio 7 MP3", "radio7"},
        {"FLAC 1411kbps", "flac1411kbps"},    {"Hi-Res [FLAC] 24/96", "hires2496"}, {"k kbps Beat", "beat"},
        {"Radio \"One Two\"", "radioonetwo"}, {"Café Müller", "cafmller"},          {"Ñ", ""},
    };
    // fromUTF8 is needed because juce::String's plain char constructor expects ASCII, and some
    // names hold accented letters.
    for (const auto& [name, key] : cases)
        EXPECT_EQ(RadioDirectory::stationNameKey(juce::String::fromUTF8(name)), key) << name;
}

TEST(RadioDirectoryStations, DedupKeysUseTheHomePageHostThenTheCountryThenTheId)
{
    auto s = station("Jazz One", "http://a", "MP3", 128, 0, "https://WWW.Jazz.Example:8443/path?x=1#top", "US");
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), "jazzone|www.jazz.example");
    // A home page that is not http counts as none, so the country decides.
    s.homepage = "ftp://www.jazz.example/";
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), "jazzone|us");
    // An http address with an empty host also falls through to the country, which is reduced like
    // a name: accented letter, space and apostrophe disappear.
    s.homepage = "http:///";
    s.country = "Côte d'Ivoire";
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), juce::String("jazzone|ctedivoire"));
    s.country = "";
    s.id = "uuid-1";
    EXPECT_EQ(RadioDirectory::stationDedupKey(s), "jazzone|uuid-1");
    // With nothing left the key ends at the separator, so stations of the same name that lack all
    // three share a key.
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
    // The score is bitrate plus codec bonus plus one point per eight votes. The bitrate is held to
    // 0..420 and the vote points to 0..120: 500 counts as 420, and 1000 votes would give 125 but
    // count as 120. Bonuses are 220 for FLAC and ALAC, 130 for AAC and Opus, 100 for OGG, 70 for
    // MP3 and MPEG, and 0 for WMA. "OGG" with 7 votes gives 128 + 100 + 0 = 228.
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
    // Shares a key with mp3 below: both names reduce to "jazzone" and both home pages to the host
    // jazz.example, so the differing countries are never consulted.
    auto aac = station("Jazz One (AAC)", "http://jazz.example/aac", "AAC", 64, 10, "http://jazz.example/", "US");
    // Bare URLs without codec or bitrate. The first is the later winner's own URL and has to
    // vanish from the alternates, the second gets its details from mp3's entry, and the third is
    // not http.
    aac.alternateUrls = {"http://jazz.example/320", "http://jazz.example/ogg", "file:///etc/passwd"};
    auto mp3 = station("Jazz One 320k", "http://jazz.example/320", "MP3", 320, 40, "https://JAZZ.example:80/x", "FR");
    // The first entry names aac's own stream with no codec or bitrate but more votes. Merging must
    // take the 99 votes without blanking the known AAC at 64.
    mp3.alternateStreams = {{"http://jazz.example/aac", "", 0, 99}, {"http://jazz.example/ogg", "OGG", 128, 3}};
    auto other = station("Radio 7 MP3", "http://r7.example/mp3", "MP3", 128, 0, {}, "Germany");
    auto otherAac = station("Radio 7", "http://r7.example/aac", "AAC", 128, 0, {}, "Germany");

    // The two stations are interleaved, so the result also shows that each merged station stays
    // where its first entry stood, even when a later one replaces its contents.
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
    // Names the first station's URL, its own URL and one URL twice; of these four only "/b" and a
    // single "/c" may remain as alternates.
    second.alternateUrls = {"http://t.example/a", "http://t.example/b", "http://t.example/c", "http://t.example/c"};
    // Same URL as the first and an equal score, so it must add nothing at all.
    auto third = station("Twin", "http://t.example/a", "MP3", 128, 0, {}, "NL");
    const auto merged = RadioDirectory::deduplicateStations({first, second, third});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].url, "http://t.example/a");
    EXPECT_EQ(merged[0].alternateUrls, (std::vector<juce::String>{"http://t.example/b", "http://t.example/c"}));
    expectAlternatesSound(merged[0]);

    RadioStation s = station("x", " http://own ", "MP3", 1, 0);
    s.url = "http://own";
    // The URL is trimmed before it is compared with the station's own; compared as given, the
    // padded text would slip in as an alternate.
    s.addAlternateStream({" http://own ", "MP3", 1, 0});
    s.addAlternateStream({"rtsp://x", "MP3", 1, 0});
    EXPECT_TRUE(s.alternateStreams.empty());
}

namespace
{
// The folding steps as written out for the directory, on plain lists: the reference the folding in
// the player must give the same stations as, however it gets there.
void referenceSync(RadioStation& s)
{
    const auto hasStream = [&](const juce::String& candidate)
    {
        return std::any_of(s.alternateStreams.begin(), s.alternateStreams.end(),
                           [&](const RadioStation::AlternateStream& a) { return a.url == candidate; });
    };
    // Moves URLs known only from alternateUrls into alternateStreams, with empty details. This has
    // to come before the clear below, which would lose them.
    for (const auto& alternate : s.alternateUrls)
        if (alternate.isNotEmpty() && alternate != s.url && !hasStream(alternate))
            s.alternateStreams.push_back({alternate, {}, 0, 0});
    // From here alternateUrls is derived data, rebuilt from the streams. Entries that are not http
    // stay in alternateStreams at this point and are only left out of the URLs.
    s.alternateUrls.clear();
    for (const auto& stream : s.alternateStreams)
        if (beginsWithHttp(stream.url) && stream.url != s.url
            && std::find(s.alternateUrls.begin(), s.alternateUrls.end(), stream.url) == s.alternateUrls.end())
            s.alternateUrls.push_back(stream.url);
}

std::vector<RadioStation> referenceFold(std::vector<RadioStation> list)
{
    std::vector<RadioStation> result;
    std::map<juce::String, size_t> index;
    // The list was taken by value, so bringing its stations in line here leaves the caller's copy
    // alone.
    for (auto& s : list)
    {
        referenceSync(s);
        const auto key = RadioDirectory::stationDedupKey(s);
        // The first station of a key fixes its position in the result; later ones look that
        // position up.
        if (!index.contains(key))
        {
            index[key] = result.size();
            result.push_back(s);
            continue;
        }
        // This reference stays valid because nothing is appended to result for the rest of the
        // pass.
        auto& e = result[index[key]];
        referenceSync(e);
        // Strictly greater, so on equal scores the earlier station keeps its place.
        if (RadioDirectory::stationScore(s) > RadioDirectory::stationScore(e))
        {
            // The old stream and alternates have to be copied before e is overwritten by the
            // better station.
            const RadioStation::AlternateStream own{e.url, e.codec, e.bitrate, e.votes};
            const auto former = e.alternateStreams;
            e = s;
            // Emptied although s brought alternates of its own: the former own stream goes in
            // first, then the former alternates, then those of s, and that order is part of the
            // expected result.
            e.alternateStreams.clear();
            e.alternateUrls.clear();
            e.addAlternateStream(own);
            for (const auto& a : former)
                e.addAlternateStream(a);
            for (const auto& a : s.alternateStreams)
                e.addAlternateStream(a);
        }
        else
        {
            // The weaker station survives only as a stream; its name, home page and country are
            // discarded.
            e.addAlternateStream({s.url, s.codec, s.bitrate, s.votes});
            for (const auto& a : s.alternateStreams)
                e.addAlternateStream(a);
        }
        referenceSync(e);
    }
    return result;
}

// One text per station, so a mismatch prints both sides in full. It covers each field the random
// lists fill, including the order of the alternates.
std::string describe(const RadioStation& s)
{
    std::string text = (s.name + "|" + s.url + "|" + s.codec + "|" + juce::String(s.bitrate) + "|"
                        + juce::String(s.votes) + "|" + s.homepage + "|" + s.country + "|" + s.id + " streams:")
                           .toStdString();
    for (const auto& a : s.alternateStreams)
        text += " [" + a.url.toStdString() + "," + a.codec.toStdString() + "," + std::to_string(a.bitrate) + ","
                + std::to_string(a.votes) + "]";
    text += " urls:";
    for (const auto& u : s.alternateUrls)
        text += " " + u.toStdString();
    return text;
}
} // namespace

TEST(RadioDirectoryStations, FoldingGivesWhatTheStepsGiveOnAnyList)
{
    // Lists drawn from a few names, hosts, URLs (padded, not http, repeated) and scores, with
    // alternates of every kind, so that stations merge in every order and way.
    const std::vector<juce::String> names{"Jazz", "Jazz 128k", "Jazz (AAC)", "Rock"};
    const std::vector<juce::String> homepages{"", "http://jazz.example/", "https://JAZZ.example:8000/x", "ftp://x"};
    const std::vector<juce::String> urls{"http://s/1", "http://s/2", " http://s/2 ", "http://s/3", "HTTP://s/4",
                                         "rtsp://s/5", "",           "http://s/6"};
    const std::vector<juce::String> codecs{"", "MP3", "AAC", "FLAC", "OGG"};
    // A fixed seed, so a failing round reported by number comes up again when the same build is
    // rerun.
    std::mt19937 random(20250101);
    const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    for (int round = 0; round < 3000; ++round)
    {
        // One to twelve stations, never none, drawn from so few names and hosts that shared keys
        // are common.
        std::vector<RadioStation> list(1 + random() % 12);
        for (auto& s : list)
        {
            // Bitrates run from -50 to 449 and votes from -100 to 1099, beyond both ends of what
            // the score counts.
            s = station(pick(names), pick(urls), pick(codecs), static_cast<int>(random() % 500) - 50,
                        static_cast<int>(random() % 1200) - 100, pick(homepages), random() % 2 ? "NL" : "");
            s.id = random() % 3 ? juce::String() : juce::String("id") + juce::String(static_cast<int>(random() % 3));
            for (auto n = random() % 4; n > 0; --n)
                s.alternateUrls.push_back(pick(urls));
            for (auto n = random() % 4; n > 0; --n)
                s.alternateStreams.push_back(
                    {pick(urls), pick(codecs), static_cast<int>(random() % 300) - 20, static_cast<int>(random() % 50)});
        }
        const auto expected = referenceFold(list);
        const auto folded = RadioDirectory::deduplicateStations(list);
        // Checked first because the loop indexes both lists by the same position.
        ASSERT_EQ(folded.size(), expected.size()) << round;
        for (size_t i = 0; i < folded.size(); ++i)
            ASSERT_EQ(describe(folded[i]), describe(expected[i])) << "round " << round << ", station " << i;
    }

    // Entries of one station whose scores keep rising, each with a stream of its own: every stream
    // ends up once among the alternates of the best.
    std::vector<RadioStation> rising;
    // Scores are k + 70, as bitrates up to 299 stay below the cap of 420. Each entry therefore
    // beats the one before and takes its place, which is the costliest path through the folding:
    // 299 replacements, each carrying all earlier streams along.
    for (int k = 0; k < 300; ++k)
        rising.push_back(station("Same", "http://same/" + juce::String(k), "MP3", k, 0, "http://same.example/"));
    const auto one = RadioDirectory::deduplicateStations(rising);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].url, "http://same/299");
    EXPECT_EQ(one[0].alternateStreams.size(), 299u);
    EXPECT_EQ(one[0].alternateStreams[0].url, "http://same/298"); // the latest former own stream first
    expectAlternatesSound(one[0]);
    EXPECT_EQ(describe(one[0]), describe(referenceFold(rising)[0]));
}

TEST(RadioDirectoryStations, OrderIsScoreThenVotes)
{
    // d wins with 220 from its codec alone, despite bitrate 0 and no votes; b comes last with 127
    // + 70 = 197.
    std::vector<RadioStation> list{station("a", "http://a", "MP3", 128, 8), station("b", "http://b", "MP3", 127, 0),
                                   station("c", "http://c", "MP3", 128, 15), station("d", "http://d", "FLAC", 0, 0)};
    RadioDirectory::sortStations(list);
    std::vector<juce::String> names;
    for (const auto& s : list)
        names.push_back(s.name);
    // a and c both score 199; c has more votes.
    EXPECT_EQ(names, (std::vector<juce::String>{"d", "c", "a", "b"}));
}
