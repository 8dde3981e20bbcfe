// The RADIO page's state file and track artwork: the whole-file write that follows each recorded
// track (24 recents and 80 tracks, beside the framework's own JSON text and plain file write of the
// same document), and one artwork lookup from request to published cover on a loopback service.
// Run inside a private network namespace:
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench --benchmark_filter=Radio'
#include "StreamServer.h"
#include "shell/RadioPanel.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/radio/DirectoryFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace lumentide::ui
{
// What the benchmarks drive inside the page.
struct RadioPanelProbe
{
    static void record(RadioPanel& page) { page.recordTrackHistory(); }
    static void lookUp(RadioPanel& page, const juce::String& title) { page.loadTrackArtworkAsync({}, title); }
};
} // namespace lumentide::ui

using namespace lumentide;

namespace
{
// A radio page on loopback services only, with the timers stopped and the station list already
// loaded, so a benchmark drives each step itself.
struct RadioPage
{
    // The default search base is a loopback address, so a page that does not measure artwork still
    // sends no lookup outside the machine.
    explicit RadioPage(const juce::String& musicSearchBase = "http://127.0.0.1:9")
    {
        transport = std::make_unique<ui::TransportModel>();
        // Without this, periodic model updates could run whenever the message loop is pumped and
        // disturb the measured work.
        transport->stopTimer();
        devices = std::make_unique<ui::AudioDeviceModel>();
        // The answer must be in place before the page is built, since the constructor below waits
        // for these 30 stations to appear.
        fake.serveAll(test::topStationsTarget, test::jsonRoute(test::stationsJson(test::distinctStations("S", 30))));
        page = std::make_unique<ui::RadioPanel>(*transport, *devices, fake.config(), musicSearchBase);
        page->stopTimer();
        // Replaces playback with nothing, so the double-clicks made by the write benchmark start
        // no stream.
        page->playRadioForTesting = [](const ui::RadioPanel::RadioPlayRequest&) {};
        // Pumps the message loop until the list is filled; rows 0 to 23 are double-clicked later
        // and need stations behind them.
        test::runMessageLoopUntil([this] { return page->getVisibleStations().size() == 30; });
    }

    void nowPlaying(const juce::String& title)
    {
        // The station id, artist and title change under one lock, so a reader holding the same
        // lock cannot see the new title beside an old station.
        const juce::ScopedLock lock(transport->radioLock);
        transport->radioStationId = "id-S0";
        transport->radioNowPlayingArtist = "Artist";
        transport->radioNowPlayingTitle = title;
    }

    // The order of these members matters: home comes first, so it is in place before the others
    // are built, and page comes last, so it is destroyed before the models it refers to.
    test::ScopedTestHome home;
    test::FakeDirectory fake;
    std::unique_ptr<ui::TransportModel> transport;
    std::unique_ptr<ui::AudioDeviceModel> devices;
    std::unique_ptr<ui::RadioPanel> page;
};

void BM_RadioStateWritePerRecordedTrack(benchmark::State& state)
{
    // Checked before any page is built, so nothing can send a request from a machine with a real
    // network.
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    using Clock = std::chrono::steady_clock;
    RadioPage bench;
    // Fills the recents through the same double-click a user makes; the 2 near the end of the
    // event is its click count.
    for (int row = 0; row < 24; ++row)
    {
        bench.page->listBoxItemDoubleClicked(row, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(),
                                                                   {}, {}, 0, 0, 0, 0, 0, bench.page.get(),
                                                                   bench.page.get(), {}, {}, {}, 2, false));
    }
    // Brings the history to 80 tracks before timing, each under its own title, so the timed writes
    // handle a file of realistic size.
    for (int i = 0; i < 80; ++i)
    {
        bench.nowPlaying("Warm-up " + juce::String(i));
        ui::RadioPanelProbe::record(*bench.page);
    }
    const auto file = bench.home.dataFolder().getChildFile("radio-intelligence-v1.json");
    // Parsed once from the file the page has just written, so the reference times only the making
    // of the text and the write, on the same content.
    const auto document = juce::JSON::parse(file);
    const auto referenceFile = bench.home.dataFolder().getChildFile("reference.json");
    Clock::duration ours{}, reference{};
    int i = 0;
    for (auto _ : state)
    {
        // Set before t0, so taking the lock and changing the title are not counted; the running
        // number gives every iteration a new track.
        bench.nowPlaying("Title " + juce::String(i++));
        const auto t0 = Clock::now();
        ui::RadioPanelProbe::record(*bench.page);
        const auto t1 = Clock::now();
        // The true asks JUCE for the JSON on one line, without indentation.
        referenceFile.replaceWithText(juce::JSON::toString(document, true));
        reference += Clock::now() - t1;
        ours += t1 - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["record_and_write_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["juce_json_plain_write_us"] = std::chrono::duration<double, std::micro>(reference).count() / n;
    state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(reference.count());
    state.counters["file_bytes"] = static_cast<double>(file.getSize());
}
BENCHMARK(BM_RadioStateWritePerRecordedTrack)->Unit(benchmark::kMicrosecond);

void BM_RadioArtworkLookupToPublishedCover(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    radiohost::test::StreamServer service;
    juce::Image image(juce::Image::RGB, 300, 300, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    radiohost::test::StreamRoute cover;
    // Copies the PNG bytes into the route's body, so the service does not depend on the stream
    // they were encoded in.
    cover.body.assign(static_cast<const uint8_t*>(png.getData()),
                      static_cast<const uint8_t*>(png.getData()) + png.getDataSize());
    service.serve("/img/300x300bb.png", cover);
    // The answer names a 100x100 cover while only the 300x300 one is served, so a cover arrives
    // only if the page asks for the larger name instead.
    service.serve("/search", test::jsonRoute(R"({"results": [{"artworkUrl100": ")" + service.url("/img/100x100bb.png")
                                             + R"("}]})"));
    RadioPage bench(service.url(""));
    int i = 0;
    for (auto _ : state)
    {
        // A new title each time, so an answer kept for an earlier title cannot stand in for the
        // lookup.
        ui::RadioPanelProbe::lookUp(*bench.page, "Title " + juce::String(i++));
        // The result is waited for on the message loop, so the time includes the delivery to the
        // page as well as the two loopback requests and the decoding.
        test::runMessageLoopUntil([&] { return bench.page->getTrackArtwork().isValid(); });
    }
}
BENCHMARK(BM_RadioArtworkLookupToPublishedCover)->Unit(benchmark::kMillisecond);
} // namespace
