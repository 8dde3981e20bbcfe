// The directory client against three loopback mirrors (the suite runs in its own network
// namespace): requests, mirror fall-back, error texts, searches and job replacement.
#include "radio/directory/RadioDirectory.h"
#include "tests/support/CaughtLog.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace lumentide;
using namespace lumentide::ui;
using radiohost::test::StreamRoute;
using test::FakeDirectory;
using test::StationFixture;

namespace
{
struct Fetch
{
    std::vector<RadioStation> stations;
    juce::String error;
};

// Fetches on the calling thread, so the result is there on return and no message loop has to run.
// Each call builds a fresh directory, which keeps the cases independent of each other.
Fetch fetchTop(const FakeDirectory& fake)
{
    RadioDirectory directory(fake.config());
    Fetch result;
    result.stations = directory.fetchJson(directory.topStationsUrl(), result.error);
    return result;
}

// The usual good answer: where a case below expects 2 stations, they are these.
const std::vector<StationFixture> twoStations{{"one", "One", "http://s.example/1", "MP3", 128, 3, "Italy"},
                                              {"two", "Two", "http://s.example/2", "AAC", 64, 9, "Spain"}};

// Records what a job hands over. The count tells a missing delivery from a repeated one, which the
// stored values alone could not show.
struct Delivery
{
    int count = 0;
    std::vector<RadioStation> stations;
    juce::String error;

    // The callback holds a pointer to this object, so the Delivery must stay where it is for as
    // long as the callback may still run.
    RadioDirectory::ResultCallback callback()
    {
        return [this](std::vector<RadioStation> s, juce::String e)
        {
            ++count;
            stations = std::move(s);
            error = std::move(e);
        };
    }
};

using Clock = std::chrono::steady_clock;
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

TEST(RadioDirectoryClient, TopStationsGoToTheFirstMirrorWithTheDirectoryRequest)
{
    FakeDirectory fake;
    fake.serveAll(test::topStationsTarget, test::jsonRoute(test::stationsJson(twoStations)));
    RadioDirectory directory(fake.config());
    Delivery delivery;
    directory.fetchTopStations(delivery.callback());
    // The callback arrives through the message loop, so the test has to run the loop until the
    // delivery is in.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return delivery.count == 1; }));
    ASSERT_EQ(delivery.stations.size(), 2u);
    EXPECT_EQ(delivery.stations[0].id, "one"); // the directory's order, not re-sorted
    EXPECT_EQ(delivery.error, "");

    const auto requests = fake.mirrors[0]->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "GET " + test::topStationsTarget + " HTTP/1.1");
    EXPECT_EQ(requests[0].header("User-Agent"), "Lumentide Radio Directory/9.36");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    // The port belongs in the Host header because the mirror does not listen on the default one.
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(fake.mirrors[0]->port()));
    // One request over all mirrors: after a good answer the other two are not asked.
    EXPECT_EQ(fake.requestCount(), 1u);
}

// Each case gives the three mirrors one route apiece and states the stations, the error and the
// number of requests expected. That number shows where the client stopped: 2 means the second
// mirror answered well, 3 that the last one was reached.
TEST(RadioDirectoryClient, MirrorFallBackAndErrorTexts)
{
    const std::string good = test::stationsJson(twoStations);
    // Valid JSON, an empty array padded with spaces, and 12 bytes over the limit, so its size is
    // the only reason to refuse it.
    StreamRoute oversized = test::jsonRoute("[" + std::string(RadioDirectoryConfig{}.maxBodyBytes + 10, ' ') + "]");
    StreamRoute truncated = test::jsonRoute("");
    // The header promises 500 bytes and none follow, which must be reported as a failed read and
    // not as an empty response.
    truncated.headers.push_back("Content-Length: 500");
    struct Case
    {
        const char* what;
        std::vector<StreamRoute> routes; // per mirror
        size_t stations;
        const char* error;
        size_t requests;
    };
    // When all mirrors fail, the error of the last one is reported: 500, then 404, then bad JSON
    // gives the JSON text. A valid document that is not an array counts as an answer, so "object"
    // ends after one request with no stations and no error.
    const Case cases[] = {
        {"503 then OK", {test::statusRoute(503), test::jsonRoute(good), test::jsonRoute(good)}, 2, "", 2},
        {"all 503",
         {test::statusRoute(503), test::statusRoute(503), test::statusRoute(503)},
         0,
         "Radio Browser HTTP 503",
         3},
        {"invalid JSON", {test::jsonRoute("[{\"name\": "), test::jsonRoute(good), test::jsonRoute(good)}, 2, "", 2},
        {"invalid JSON last",
         {test::statusRoute(500), test::statusRoute(404), test::jsonRoute("<html>")},
         0,
         "Radio directory returned invalid JSON",
         3},
        {"object", {test::jsonRoute("{\"stations\": []}"), test::jsonRoute(good), test::jsonRoute(good)}, 0, "", 1},
        {"oversized", {oversized, test::jsonRoute(good), test::jsonRoute(good)}, 2, "", 2},
        {"oversized everywhere", {oversized, oversized, oversized}, 0, "WinHTTP read failed", 3},
        {"empty",
         {test::jsonRoute(""), test::jsonRoute(""), test::jsonRoute("")},
         0,
         "Radio Browser returned an empty response",
         3},
        {"cut short", {truncated, truncated, truncated}, 0, "WinHTTP read failed", 3},
    };
    for (const auto& c : cases)
    {
        // New mirrors for each case start the request count at 0.
        FakeDirectory fake;
        for (size_t i = 0; i < 3; ++i)
            fake.mirrors[i]->serve(test::topStationsTarget, c.routes[i]);
        const auto result = fetchTop(fake);
        EXPECT_EQ(result.stations.size(), c.stations) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(fake.requestCount(), c.requests) << c.what;
    }

    // Nothing listening at all.
    FakeDirectory fake;
    auto config = fake.config();
    for (auto& mirror : config.mirrors)
        mirror = "127.0.0.1:1";
    RadioDirectory unreachable(config);
    juce::String error;
    EXPECT_TRUE(unreachable.fetchJson(unreachable.topStationsUrl(), error).empty());
    EXPECT_EQ(error, "WinHTTP receive failed");
    // The same error variable is passed again, so the check below also shows that the earlier text
    // was replaced.
    EXPECT_TRUE(unreachable.fetchJson(juce::URL("notaurl"), error).empty());
    EXPECT_EQ(error, "WinHTTP URL parse failed");
}

// Only the address builders are called here, so the public host names are compared as text.
TEST(RadioDirectoryClient, MirrorAddressesReplaceOnlyTheDefaultHost)
{
    RadioDirectory directory;
    const auto top = directory.mirrorUrls(directory.topStationsUrl());
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0], "https://de1.api.radio-browser.info/json/stations/topclick/160?hidebroken=true");
    EXPECT_EQ(top[2], "https://at1.api.radio-browser.info/json/stations/topclick/160?hidebroken=true");
    // Host names are matched in any letter case, and the path is carried over to the mirror.
    EXPECT_EQ(directory.mirrorUrls(juce::URL("https://ALL.API.Radio-Browser.info/x"))[1],
              "https://nl1.api.radio-browser.info/x");
    // An address on any other host has no mirrors and comes back alone.
    EXPECT_EQ(directory.mirrorUrls(juce::URL("https://other.example/x")),
              (std::vector<juce::String>{"https://other.example/x"}));
    // The ampersand must be escaped as %26, or it would end the name parameter and start another.
    EXPECT_EQ(directory.searchUrl("name", "rock & roll").toString(true),
              "https://all.api.radio-browser.info/json/stations/search?name=rock%20%26%20roll&hidebroken=true"
              "&order=clickcount&reverse=true&limit=90");
}

// One search asks for the same text under four keys and merges the answers. The fixtures overlap
// on purpose, and one key fails, to show that duplicates are dropped and that a partial failure
// stays silent.
TEST(RadioDirectoryClient, SearchMergesTheFourKeys)
{
    FakeDirectory fake;
    // 150 stations and the two added below make 152. With a cap of 180, only 28 of the 40 new
    // "country" stations still fit.
    auto byName = test::distinctStations("Name", 150, 0);
    // This station has no id, so it can only be recognised as a duplicate by its other fields; the
    // count at the end must still be 1.
    byName.push_back({"", "No Id", "http://s.example/noid", "MP3", 128, 0, "Peru"});
    byName.push_back({"dup", "Twice", "http://s.example/twice", "FLAC", 320, 0, "Chile"});
    auto byCountry = test::distinctStations("Country", 40, 500);
    byCountry.insert(byCountry.begin(), {"dup", "Twice", "http://s.example/twice", "FLAC", 320, 0, "Chile"});
    byCountry.insert(byCountry.begin(), {"", "No Id", "http://s.example/noid", "MP3", 128, 0, "Peru"});
    fake.serveAll(test::searchTarget("name", "jazz%20fm"), test::jsonRoute(test::stationsJson(byName)));
    // The "tag" search fails on all three mirrors, yet the delivered error is empty because other
    // keys brought stations.
    fake.serveAll(test::searchTarget("tag", "jazz%20fm"), test::statusRoute(503));
    fake.serveAll(test::searchTarget("country", "jazz%20fm"), test::jsonRoute(test::stationsJson(byCountry)));
    fake.serveAll(test::searchTarget("state", "jazz%20fm"), test::jsonRoute(test::stationsJson(byCountry)));

    RadioDirectory directory(fake.config());
    Delivery delivery;
    // The spaces around the text must be trimmed and the inner one sent as %20, or the routes
    // above would not match.
    directory.search("  jazz fm ", delivery.callback());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return delivery.count == 1; }));
    EXPECT_EQ(delivery.error, "");
    // 152 from "name", then the new ones of "country" up to 180; "state" adds nothing.
    ASSERT_EQ(delivery.stations.size(), 180u);
    // Checks each neighbouring pair: no station may rank before the one ahead of it. Equal ranks
    // are allowed in either order.
    for (size_t i = 1; i < delivery.stations.size(); ++i)
        EXPECT_FALSE(RadioDirectory::stationComesFirst(delivery.stations[i], delivery.stations[i - 1])) << i;
    EXPECT_EQ(delivery.stations[0].id, "dup"); // FLAC scores highest
    int noId = 0;
    for (const auto& s : delivery.stations)
        noId += s.name == "No Id";
    EXPECT_EQ(noId, 1);

    std::vector<std::string> targets;
    // Cuts the target out of "GET <target> HTTP/1.1": from the fifth character up to the last
    // space.
    for (const auto& request : fake.mirrors[0]->requests())
        targets.push_back(request.requestLine.substr(4, request.requestLine.rfind(' ') - 4));
    // The order is fixed, and the failed "tag" search did not keep the later keys from being
    // asked.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           test::searchTarget("name", "jazz%20fm"), test::searchTarget("tag", "jazz%20fm"),
                           test::searchTarget("country", "jazz%20fm"), test::searchTarget("state", "jazz%20fm")}));
}

TEST(RadioDirectoryClient, FailedSearchReportsTheLastError)
{
    FakeDirectory fake;
    // A route without a query answers any query on that path, so this one line covers all four
    // keys.
    fake.serveAll("/json/stations/search", test::statusRoute(503));
    RadioDirectory directory(fake.config());
    Delivery delivery;
    // An empty text is still searched for, not turned away.
    directory.search("", delivery.callback());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return delivery.count == 1; }));
    EXPECT_TRUE(delivery.stations.empty());
    EXPECT_EQ(delivery.error, "Radio Browser HTTP 503");
    // Four keys on three mirrors each: a failure under one key does not shorten the next.
    EXPECT_EQ(fake.requestCount(), 12u);
    EXPECT_EQ(fake.mirrors[2]->requests().back().requestLine, "GET " + test::searchTarget("state", "") + " HTTP/1.1");
}

// Covers three moments at which a job can become stale: while its request hangs, after its result
// has been posted, and while the directory is destroyed. Each stale callback must keep a count of
// 0.
TEST(RadioDirectoryClient, AReplacedOrStoppedJobNeverDelivers)
{
    FakeDirectory fake;
    fake.serveAll(test::searchTarget("name", "slow"), test::hangingRoute());
    fake.serveAll(test::searchTarget("name", "fast"), test::jsonRoute(test::stationsJson(twoStations)));
    // Answers the "tag", "country" and "state" requests of both searches with nothing, so the two
    // stations can only come from "name".
    fake.serveAll("/json/stations/search", test::jsonRoute("[]"));
    auto directory = std::make_unique<RadioDirectory>(fake.config());
    Delivery slow, fast;
    directory->search("slow", slow.callback());
    // Waits until the mirror has the request, so the replacement cuts a job at work and not one
    // that has yet to start.
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return fake.mirrors[0]->requests().size() == 1; }));

    // The hanging request is cut: the job ends while the replacement waits for it, none is left.
    directory->search("fast", fast.callback());
    EXPECT_EQ(directory->jobsLeftRunning(), 0);
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return fast.count == 1; }));
    EXPECT_EQ(fast.stations.size(), 2u);
    // Handles what is still queued, so that a late delivery of the first job would show up before
    // its count is checked.
    ASSERT_TRUE(test::handlePostedMessages());
    EXPECT_EQ(slow.count, 0);

    // A delivery already posted when the job is replaced is dropped as well.
    Delivery posted, last;
    fake.serveAll(test::topStationsTarget, test::jsonRoute(test::stationsJson(twoStations)));
    directory->fetchTopStations(posted.callback());
    // The job posts its delivery and ends; the loop does not run meanwhile, so it waits in the queue.
    ASSERT_TRUE(test::waitUntil([&] { return !directory->jobAtWork(); }));
    // Replaces the job after it has ended but before the loop could hand over its result.
    directory->search("fast", last.callback());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return last.count == 1; }));
    EXPECT_EQ(posted.count, 0);

    // Destroying the directory while a mirror hangs ends within the replacement wait.
    Delivery hanging;
    // The first mirror has logged earlier requests by now, so the wait below looks for growth and
    // not for a fixed number.
    const auto slowAsked = fake.mirrors[0]->requests().size();
    directory->search("slow", hanging.callback());
    ASSERT_TRUE(test::waitUntil([&] { return fake.mirrors[0]->requests().size() > slowAsked; }));
    // Catches log lines from here on; one would mean that the destructor gave up waiting for its
    // job.
    test::CaughtLog log;
    directory.reset();
    EXPECT_TRUE(log.lines.isEmpty()) << "a job was left to end: " << log.lines.joinIntoString("\n");
    // Gives a stray delivery 100 ms to arrive; a check made at once could miss it.
    test::runMessageLoop(100);
    EXPECT_EQ(hanging.count, 0);
}

// Two answers that a size limit and a receive time-out alone would let through: one nested very
// deeply, one arriving very slowly. Each is tried once with a good mirror behind it and once on
// all three, to check both the fall-back and the error text.
TEST(RadioDirectoryClient, NestedAnswersAndTricklingMirrorsFailWithTheirError)
{
    const std::string good = test::stationsJson(twoStations);
    // 100,000 levels in 200 KB, far below the size cap: refused before the parser recurses.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    StreamRoute trickle = test::jsonRoute(good);
    // The server sends 5 bytes every 50 ms, so roughly 60 bytes have arrived when the 600 ms set
    // below run out.
    trickle.bytesPerSecond = 100; // each byte in time for the receive time-out, the whole never
    struct Case
    {
        const char* what;
        std::vector<StreamRoute> routes;
        size_t stations;
        const char* error;
    };
    const Case cases[] = {
        {"nested, then good", {test::jsonRoute(deep), test::jsonRoute(good), test::jsonRoute(good)}, 2, ""},
        {"nested everywhere",
         {test::jsonRoute(deep), test::jsonRoute(deep), test::jsonRoute(deep)},
         0,
         "Radio directory returned invalid JSON"},
        {"trickle, then good", {trickle, test::jsonRoute(good), test::jsonRoute(good)}, 2, ""},
        {"trickle everywhere", {trickle, trickle, trickle}, 0, "WinHTTP read timed out"},
    };
    for (const auto& c : cases)
    {
        FakeDirectory fake;
        for (size_t i = 0; i < 3; ++i)
            fake.mirrors[i]->serve(test::topStationsTarget, c.routes[i]);
        auto config = fake.config();
        // The limit has to hold for each mirror separately: in "trickle, then good" the first one
        // uses it up and the second must still have time to answer.
        config.overallTimeout = std::chrono::milliseconds(600);
        RadioDirectory directory(config);
        juce::String error;
        const auto start = Clock::now();
        EXPECT_EQ(directory.fetchJson(directory.topStationsUrl(), error).size(), c.stations) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // Three mirrors at 600 ms come to about 1.8 s, so this bound leaves room for a slow
        // machine and still catches a wait for the whole trickle.
        EXPECT_LT(msSince(start), 10000) << c.what;
    }
}

TEST(RadioDirectoryClient, QuittingDuringAHostileAnswerDoesNotWaitForTheServerOrTheFolding)
{
    // Thousands of entries of one station (one name, one home page host), each a stream of its own
    // with a higher score than the last: a mirror that ignores the request's limit. The server then
    // holds its connection open and never ends it, so nothing here ends unless the directory does.
    std::vector<StationFixture> hostile;
    for (int k = 0; k < 4000; ++k)
        hostile.push_back({"id" + std::to_string(k), "Echo", "http://echo.example/" + std::to_string(k), "MP3", k % 420,
                           k, "Nowhere", "http://echo.example/"});
    // Built once and used by both routes, so the two cases differ in how the answer arrives and
    // not in what it says.
    const std::string body = test::stationsJson(hostile);
    StreamRoute complete = test::jsonRoute(body); // all of it arrives, then the parsing and folding run
    // With the length given, the client can tell that the body is complete without waiting for the
    // connection to close.
    complete.headers.push_back("Content-Length: " + std::to_string(body.size()));
    complete.stallAfter = body.size();
    StreamRoute partial = test::jsonRoute(body); // half of it arrives, then nothing
    // Half of the text ends inside the array, so the client is left waiting for the rest while the
    // server keeps silent.
    partial.stallAfter = body.size() / 2;

    for (const auto& [what, route] : {std::pair{"complete answer", complete}, std::pair{"half an answer", partial}})
    {
        // Declared before the directory, so the mirrors are still there while the directory shuts
        // down.
        FakeDirectory fake;
        fake.serveAll(test::topStationsTarget, route);
        auto directory = std::make_unique<RadioDirectory>(fake.config());
        Delivery delivery;
        directory->fetchTopStations(delivery.callback());
        // The server logs a request before it sends the first byte of its answer, so from here on
        // the job is receiving or working on that answer when the directory goes away.
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return fake.mirrors[0]->requests().size() == 1; })) << what;

        // The server still holds the connection, and the client's own receive time-out (8 s) is far
        // longer than the directory waits for its job: the job ended without either, none is left.
        test::CaughtLog log;
        // The destructor has to end the job itself; nothing in this test releases it from outside.
        directory.reset();
        EXPECT_TRUE(log.lines.isEmpty()) << what << ": " << log.lines.joinIntoString("\n");
        test::runMessageLoop(100);
        // The callback must not run once the directory is gone, even if the job had already
        // gathered stations.
        EXPECT_EQ(delivery.count, 0) << what;
    }
}
