// Track artwork for the playing stream, looked up on a loopback music search service.
#include "tests/shell/support/RadioPanelHarness.h"

using namespace lumentide;
using namespace lumentide::ui;
using namespace lumentide::test;
using radiohost::test::StreamRoute;

namespace
{
std::vector<uint8_t> pngBytes(int side)
{
    juce::Image image(juce::Image::RGB, side, side, true);
    image.clear(image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return {data, data + out.getDataSize()};
}

std::string searchTarget(const std::string& encodedTerm)
{
    return "/search?term=" + encodedTerm + "&entity=song&limit=1&media=music";
}

struct Artwork : RadioPanelHarness
{
    Artwork()
    {
        openPage(juce::String(service.url("")));
        service.serve("/img/300x300bb/c300x300bb.png",
                      []
                      {
                          StreamRoute route;
                          route.body = pngBytes(300);
                          route.headers = {"Content-Type: image/png"};
                          return route;
                      }());
    }

    void answer(const std::string& encodedTerm, const std::string& json, size_t bytesPerSecond = 0)
    {
        auto route = jsonRoute(json);
        route.bytesPerSecond = bytesPerSecond;
        service.serve(searchTarget(encodedTerm), route);
    }

    std::string cover() const { return service.url("/img/100x100bb/c100x100bb.png"); }
    std::string found() const { return R"({"resultCount": 1, "results": [{"artworkUrl100": ")" + cover() + R"("}]})"; }

    size_t searches() const
    {
        size_t n = 0;
        for (const auto& r : service.requests())
            n += r.requestLine.rfind("GET /search", 0) == 0;
        return n;
    }

    radiohost::test::StreamServer service;
};
} // namespace

TEST_F(Artwork, TheCoverOfTheFirstHitIsPublishedAt300)
{
    answer("Miles%20Davis%20So%20What", found());
    probe().loadTrackArtwork(" Miles Davis ", "So What ");
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getTrackArtwork().isValid(); }));
    EXPECT_EQ(page->getTrackArtwork().getWidth(), 300);
    {
        const juce::ScopedLock lock(transport.radioArtworkLock);
        EXPECT_TRUE(transport.radioArtwork.isValid());
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine, "GET " + searchTarget("Miles%20Davis%20So%20What") + " HTTP/1.1");
    EXPECT_EQ(requests[0].header("User-Agent"), "Lumentide/9.23");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].requestLine, "GET /img/300x300bb/c300x300bb.png HTTP/1.1");
    EXPECT_EQ(requests[1].header("Accept"), "image/*");

    // The same track in other letters starts nothing; an empty title neither.
    probe().loadTrackArtwork("MILES DAVIS", "so what");
    probe().loadTrackArtwork("Someone", "  ");
    runMessageLoop(200);
    EXPECT_EQ(searches(), 1u);

    // Without an artist the title alone is the term.
    answer("Blue%20in%20Green", R"({"results": [{"trackName": "no cover"}]})");
    probe().loadTrackArtwork("", "Blue in Green");
    ASSERT_TRUE(runMessageLoopUntil([this] { return searches() == 2; }));
    ASSERT_TRUE(runMessageLoopUntil([this] { return !page->getTrackArtwork().isValid(); }));
    runMessageLoop(200);
    EXPECT_FALSE(page->getTrackArtwork().isValid()); // no artworkUrl100: no cover
}

TEST_F(Artwork, ASupersededAnswerIsDroppedEvenWhenItArrivesLast)
{
    answer("Slow", R"({"results": [{"trackName": "no cover"}]})" + std::string(400, ' '), 800);
    answer("Fast", found());
    probe().loadTrackArtwork("", "Slow");
    ASSERT_TRUE(runMessageLoopUntil([this] { return searches() == 1; }));
    probe().loadTrackArtwork("", "Fast");
    ASSERT_TRUE(runMessageLoopUntil([this] { return page->getTrackArtwork().isValid(); }));
    runMessageLoop(1200); // the slow answer (no cover) arrives meanwhile
    EXPECT_TRUE(page->getTrackArtwork().isValid());
}

TEST_F(Artwork, ClosingThePageMidLookupEndsItAndTouchesNothingFreed)
{
    answer("Late", found() + std::string(400, ' '), 800); // the whole answer in about 0.7 s
    probe().loadTrackArtwork("", "Late");
    ASSERT_TRUE(runMessageLoopUntil([this] { return searches() == 1; }));
    page.reset(); // cuts the lookup's transfer and waits for its thread
    // The search was cut as the page went: the cover it names is never asked for, and whatever the
    // lookup posted is dropped.
    EXPECT_EQ(service.requests().size(), 1u);
    ASSERT_TRUE(handlePostedMessages());
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(Artwork, NestedOrOversizedSearchAnswersGiveNoCover)
{
    struct Case
    {
        const char* term;
        std::string json;
    };
    const Case cases[] = {
        // 100,000 levels in 200 KB: refused before the parser recurses.
        {"Deep", R"({"results": [)" + std::string(100000, '[') + std::string(100000, ']') + "]}"},
        // A valid answer past the 1 MiB cap of a one-song search.
        {"Large", found() + std::string(size_t(1) << 20, ' ')},
    };
    size_t expectedSearches = 0;
    for (const auto& c : cases)
    {
        answer(c.term, c.json);
        probe().loadTrackArtwork("", c.term);
        ++expectedSearches;
        ASSERT_TRUE(runMessageLoopUntil([&] { return searches() == expectedSearches; })) << c.term;
        runMessageLoop(500);
        EXPECT_FALSE(page->getTrackArtwork().isValid()) << c.term;
    }
    EXPECT_EQ(service.requests().size(), expectedSearches); // no cover was asked for
}
