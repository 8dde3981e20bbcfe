// The station logo resolver against fake station sites and a fake directory on loopback.
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/CoverFixtures.h"

using namespace lumentide;
using namespace lumentide::ui;
using namespace lumentide::test;
using radiohost::test::StreamRoute;
using radiohost::test::StreamServer;

namespace
{
std::vector<uint8_t> pngOf(int side) { return pngBytes(solidImage(side, side, juce::Colours::orange)); }

StreamRoute htmlRoute(const std::string& html)
{
    StreamRoute route;
    route.body = bytesOf(html);
    route.headers = {"Content-Type: text/html"};
    return route;
}

// Fixture with two loopback servers: sites plays the stations' own web hosts and directory the
// station search. Tests start runs through probe().loadLogo and then read the outcome from the
// page, from the servers' request lists and from the resolver's log, which shows each step a run
// took.
struct Logo : RadioPanelHarness
{
    Logo()
    {
        // An empty list is the default answer, so a run finds no sibling stations unless a test
        // serves its own. It must be in place before the page opens.
        directory.serve("/json/stations/search", jsonRoute("[]"));
        openPage("http://127.0.0.1:9", "127.0.0.1:" + juce::String(directory.port()));
        // The page reads the fixture's clock, which moves only when a test adds to now. Waiting in
        // the message loop therefore does not bring the repeat limit any closer.
        page->wallClockMs = [this] { return now; };
    }

    juce::String site(const std::string& path) const { return juce::String(sites.url(path)); }

    // The messages of one station's runs, without time, generation and station.
    juce::StringArray messages(const juce::String& station) const
    {
        juce::StringArray lines, found;
        lines.addLines(home.dataFolder().getChildFile("logs").getChildFile("radio-artwork.log").loadFileAsString());
        // The closing quote and the space keep one station's name from matching a longer one:
        // "Slow" does not match "Slower". An empty name works too and finds station="".
        const juce::String marker = " station=\"" + station + "\" ";
        for (const auto& line : lines)
            if (line.contains(marker))
                found.add(line.fromFirstOccurrenceOf(marker, false, false));
        return found;
    }

    int count(const juce::String& station, const juce::String& prefix) const
    {
        int n = 0;
        for (const auto& m : messages(station))
            n += m.startsWith(prefix);
        return n;
    }

    bool waitForRuns(const juce::String& station, int runs)
    {
        // FINAL closes a run's trace, so once it is there the run's other lines can be read as
        // well. The comparison is for equality: more runs than expected never satisfy it, and the
        // wait fails.
        return runMessageLoopUntil([&] { return count(station, "FINAL ") == runs; });
    }

    size_t requestsFor(const std::string& path) const
    {
        size_t n = 0;
        // The space after the path ends the match, so a longer path or one with a query is not
        // counted.
        for (const auto& r : sites.requests())
            n += r.requestLine.rfind("GET " + path + " ", 0) == 0;
        return n;
    }

    StreamServer directory, sites;
    int64_t now = 1'000'000;
};
} // namespace

TEST_F(Logo, ADecodableFaviconEndsTheRunAtOnce)
{
    sites.serve("/fav.png",
                []
                {
                    StreamRoute route;
                    route.body = pngOf(16);
                    route.headers = {"Content-Type: image/png"};
                    return route;
                }());
    const juce::String favicon = site("/fav.png");
    probe().loadLogo("", favicon, "", "");
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getStationLogo().isValid(); }));
    // The image may reach the page before the trace is complete, so the log is read only after
    // FINAL.
    ASSERT_TRUE(waitForRuns("", 1));
    // The whole trace is compared, order included. The directory line appears even after the hit,
    // but with no candidates and with no further TRY.
    const juce::StringArray expected{juce::String("BEGIN favicon=") + favicon + " homepage= stream=",
                                     "TRY source=selected-directory-favicon url=" + favicon,
                                     "HIT source=selected-directory-favicon size=16x16 url=" + favicon,
                                     juce::String("DIRECTORY_LOOKUP candidates=0"),
                                     "FINAL HIT selected-directory-favicon | " + favicon};
    EXPECT_EQ(messages("").joinIntoString("\n"), expected.joinIntoString("\n"));
    EXPECT_EQ(sites.requests().size(), 1u);
    const juce::ScopedLock lock(transport.radioArtworkLock);
    EXPECT_TRUE(transport.radioArtwork.isValid()); // no track cover: the logo is the radio's artwork
}

TEST_F(Logo, AnSvgFaviconIsRenderedIntoTheFixedSquare)
{
    StreamRoute svg;
    svg.body =
        bytesOf(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 2"><rect width="4" height="2"/></svg>)");
    svg.headers = {"Content-Type: image/svg+xml"};
    sites.serve("/logo.svg", svg);
    probe().loadLogo("Svg Station", site("/logo.svg"), "", "");
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getStationLogo().isValid(); }));
    // The 4 by 2 drawing keeps its proportions, so in a square of 512 it can be at most 256 high.
    // Row 4 is therefore transparent, while the left edge at mid-height is covered.
    EXPECT_EQ(page->getStationLogo().getWidth(), 512);
    EXPECT_EQ(page->getStationLogo().getHeight(), 512);
    EXPECT_EQ(page->getStationLogo().getPixelAt(256, 4).getAlpha(), 0);
    EXPECT_GT(page->getStationLogo().getPixelAt(12, 256).getAlpha(), 200);
}

// A large favicon reaches the page and the radio's artwork cut to its visible part and reduced, so
// that the message thread never searches or scales the large image.
TEST_F(Logo, ALargeFaviconArrivesCutAndReduced)
{
    juce::Image large(juce::Image::ARGB, 3000, 2000, true);
    // The visible part is 2400 by 1200, twice as wide as high, while the whole image is 3:2. The
    // expected size and the orange corners hold only if the transparent border is cut off before
    // the image is reduced.
    large.clear({600, 500, 2400, 1200}, juce::Colours::orange);
    StreamRoute route;
    route.body = pngBytes(large);
    route.headers = {"Content-Type: image/png"};
    sites.serve("/large.png", route);
    probe().loadLogo("Large Station", site("/large.png"), "", "");
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getStationLogo().isValid(); }));
    const juce::Image logo = page->getStationLogo();
    EXPECT_EQ(logo.getBounds(), juce::Rectangle<int>(largestPageLogoSide, largestPageLogoSide / 2));
    EXPECT_EQ(logo.getPixelAt(0, 0), juce::Colours::orange);
    EXPECT_EQ(logo.getPixelAt(largestPageLogoSide - 1, largestPageLogoSide / 2 - 1), juce::Colours::orange);
    const juce::ScopedLock lock(transport.radioArtworkLock);
    EXPECT_EQ(transport.radioArtwork.getBounds(), logo.getBounds()) << "the artwork is the reduced logo";
}

TEST_F(Logo, PagesAreScannedAndEachUrlIsFetchedOnce)
{
    // The favicon misses; the page links it again (not fetched twice), then names a relative image.
    sites.serve("/radio/index.html", htmlRoute(R"(<html><head><link rel="icon" href="/img/missing.png">
<meta property="og:image" content="fav.png"></head></html>)"));
    // The page's relative "fav.png" is resolved against /radio/index.html, which gives this path.
    // The route names no content type, so the image has to be recognised without one.
    sites.serve("/radio/fav.png",
                []
                {
                    StreamRoute route;
                    route.body = pngOf(20);
                    return route;
                }());
    const juce::String missing = site("/img/missing.png"), homepage = site("/radio/index.html");
    probe().loadLogo("Page Station", missing, homepage, "");
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getStationLogo().isValid(); }));
    ASSERT_TRUE(waitForRuns("Page Station", 1));
    const auto log = messages("Page Station");
    EXPECT_EQ(count("Page Station", "TRY source=selected-directory-favicon url=" + missing), 1);
    // Two tries in all: the favicon and the og:image. The page's icon link resolves to the
    // favicon's URL, which has already missed.
    EXPECT_EQ(count("Page Station", "TRY "), 2) << log.joinIntoString("\n");
    EXPECT_TRUE(log.contains("PAGE_FETCH url=" + homepage));
    EXPECT_TRUE(log.contains("HIT source=page-meta size=20x20 url=" + site("/radio/fav.png")));
    EXPECT_EQ(log[log.size() - 1], "FINAL HIT page-meta | " + site("/radio/fav.png"));
    EXPECT_EQ(requestsFor("/img/missing.png"), 1u);
    // The directory was asked by name, in the fixed parameter order.
    bool asked = false;
    // One matching request is enough, wherever it stands among those the directory received.
    for (const auto& r : directory.requests())
        asked |= r.requestLine
                 == "GET /json/stations/search?name=Page%20Station&hidebroken=true&order=votes&reverse=true&limit=40 "
                    "HTTP/1.1";
    EXPECT_TRUE(asked);
}

TEST_F(Logo, DirectoryCandidatesAndWellKnownPaths)
{
    // A sibling entry's favicon misses; its site has the icon at a well-known path.
    sites.serve("/favicon.png",
                []
                {
                    StreamRoute route;
                    route.body = pngOf(24);
                    return route;
                }());
    // Only the first of the three entries is a candidate: the second has another name and the
    // third is a number, not an object. With an empty homepage, the site's origin can come only
    // from the entry's favicon and stream URLs.
    directory.serve("/json/stations/search",
                    jsonRoute(R"([{"name": "Sibling FM", "favicon": ")" + sites.url("/nope.png")
                              + R"(", "homepage": "", "url_resolved": ")" + sites.url("/live")
                              + R"(", "votes": 10000}, {"name": "Other", "votes": 1}, 3])"));
    // The request carries nothing but the name, so whatever is found must come by way of the
    // directory.
    probe().loadLogo("Sibling FM", "", "", "");
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getStationLogo().isValid(); }));
    ASSERT_TRUE(waitForRuns("Sibling FM", 1));
    const auto log = messages("Sibling FM");
    EXPECT_TRUE(log.contains("DIRECTORY_LOOKUP candidates=1")) << log.joinIntoString("\n");
    EXPECT_TRUE(
        log.contains("DIRECTORY_CANDIDATE score=1350 name=\"Sibling FM\" favicon=" + site("/nope.png") + " homepage="));
    EXPECT_TRUE(log.contains("MISS source=sibling-directory-favicon url=" + site("/nope.png")));
    EXPECT_EQ(log[log.size() - 1], "FINAL HIT common-origin-path | " + site("/favicon.png"));
    // A hit ends the run, so this request shows that /favicon.svg was tried, and missed, before
    // /favicon.png.
    EXPECT_EQ(requestsFor("/favicon.svg"), 1u);
}

TEST_F(Logo, ARequestWithoutALogoIsRepeatedOnceAMinute)
{
    const juce::String favicon = site("/none.png");
    probe().loadLogo("Quiet", favicon, "", "");
    // The key ignores letter case and surrounding spaces, so this counts as a repeat of the
    // request above.
    probe().loadLogo(" QUIET ", favicon, "", ""); // the same key
    // One millisecond short of the minute, so the next call is still refused. The added 1 further
    // down makes exactly 60,000, which is enough for a second run.
    now += 59'999;
    probe().loadLogo("Quiet", favicon, "", "");
    ASSERT_TRUE(waitForRuns("Quiet", 1));
    EXPECT_EQ(count("Quiet", "BEGIN "), 1);
    EXPECT_EQ(count("Quiet", "FINAL MISS attempts=7"), 1); // the favicon and six well-known paths
    now += 1;
    probe().loadLogo("Quiet", favicon, "", "");
    ASSERT_TRUE(waitForRuns("Quiet", 2));
    EXPECT_EQ(count("Quiet", "BEGIN "), 2);
    EXPECT_FALSE(page->getStationLogo().isValid());
}

TEST_F(Logo, ASupersededRunIsLoggedWholeAndItsImageDropped)
{
    StreamRoute slow;
    slow.body = pngOf(16);
    slow.bytesPerSecond = slow.body.size() * 2; // half a second
    sites.serve("/slow.png", slow);
    probe().loadLogo("Slow", site("/slow.png"), "", "");
    // The second request may come only once the server has seen the first. Otherwise the run could
    // be replaced before its transfer began, and the case would not be tested.
    ASSERT_TRUE(runMessageLoopUntil([this] { return requestsFor("/slow.png") == 1; }));
    probe().loadLogo("Next", "", "", "");
    ASSERT_TRUE(waitForRuns("Slow", 1));
    ASSERT_TRUE(waitForRuns("Next", 1));
    // Leaves time for a late delivery to arrive, so that the missing logo means the image was
    // dropped and not merely still on its way.
    runMessageLoop(100);
    // Being replaced does not cut the transfer under way: the run still decodes its image and logs
    // the hit, and only the delivery to the page is dropped.
    EXPECT_EQ(count("Slow", "FINAL HIT "), 1);
    EXPECT_FALSE(page->getStationLogo().isValid());
}

TEST_F(Logo, NestedAnswersAreRefusedAndTheRunGoesOn)
{
    // An SVG favicon 20,000 elements deep (140 KB, far below the 4 MiB cap) and a directory answer
    // 100,000 levels deep: each is refused before a parser recurses, and the run ends normally.
    std::string deepSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 2">)";
    for (int i = 0; i < 20000; ++i)
        deepSvg += "<g>";
    for (int i = 0; i < 20000; ++i)
        deepSvg += "</g>";
    deepSvg += "</svg>";
    StreamRoute svg;
    svg.body = bytesOf(deepSvg);
    svg.headers = {"Content-Type: image/svg+xml"};
    sites.serve("/deep.svg", svg);
    // A refused answer is treated like an empty one, hence candidates=0 below. Were either
    // document parsed by recursion, the stack could overflow and end the whole test process.
    directory.serve("/json/stations/search", jsonRoute(std::string(100000, '[') + std::string(100000, ']')));
    probe().loadLogo("Deep", site("/deep.svg"), "", "");
    ASSERT_TRUE(waitForRuns("Deep", 1));
    const auto log = messages("Deep");
    EXPECT_TRUE(log.contains("MISS source=selected-directory-favicon url=" + site("/deep.svg")));
    EXPECT_TRUE(log.contains("DIRECTORY_LOOKUP candidates=0")) << log.joinIntoString("\n");
    EXPECT_FALSE(page->getStationLogo().isValid());
}

TEST_F(Logo, ARunWhoseRequestWasReplacedTriesNothingFurther)
{
    StreamRoute slow; // no image: without the replacement the run would go on to the page
    // 400 bytes at 800 a second take half a second, which leaves time to replace the request while
    // the transfer is running.
    slow.body = std::vector<uint8_t>(400, 'x');
    slow.bytesPerSecond = 800;
    sites.serve("/slow.bin", slow);
    sites.serve("/home.html", htmlRoute(R"(<link rel="icon" href="/a.png"><img src="/logo.png">)"));
    probe().loadLogo("Replaced", site("/slow.bin"), site("/home.html"), "");
    ASSERT_TRUE(runMessageLoopUntil([this] { return requestsFor("/slow.bin") == 1; }));
    probe().loadLogo("Next", "", "", "");
    ASSERT_TRUE(waitForRuns("Replaced", 1));
    // The single attempt is the favicon already being fetched. Neither the homepage nor the
    // well-known paths are asked for afterwards, as the server's own request list confirms.
    EXPECT_EQ(count("Replaced", "FINAL MISS attempts=1"), 1) << messages("Replaced").joinIntoString("\n");
    EXPECT_EQ(requestsFor("/home.html"), 0u);
    EXPECT_EQ(requestsFor("/favicon.svg"), 0u);
}

TEST_F(Logo, ClosingThePageEndsARunMidTransfer)
{
    sites.serve("/hanging.png", hangingRoute());
    sites.serve("/home.html", htmlRoute(R"(<link rel="icon" href="/a.png">)"));
    probe().loadLogo("Closing", site("/hanging.png"), site("/home.html"), "");
    // The transfer must have started before the page closes, or there would be nothing to cut.
    ASSERT_TRUE(runMessageLoopUntil([this] { return requestsFor("/hanging.png") == 1; }));
    // Returns only when the run has ended, so the log can be read at once without waitForRuns. The
    // log file belongs to the test's home folder and outlives the page.
    page.reset();
    // Ended with the page, its trace whole: the stalled transfer was cut and nothing further tried.
    EXPECT_EQ(count("Closing", "FINAL MISS attempts=1"), 1) << messages("Closing").joinIntoString("\n");
    EXPECT_EQ(requestsFor("/home.html"), 0u);
    ASSERT_TRUE(handlePostedMessages()); // its delivery is posted and dropped
}
