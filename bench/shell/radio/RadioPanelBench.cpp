// The RADIO page's state file and track artwork: the page's start with a state file at its bound,
// the whole-file write that follows each recorded track (24 recents and 80 tracks: the message thread's share, and
// until written, beside the framework's own JSON text and plain file write of the same document), one artwork lookup
// from request to published cover on a loopback service, one station logo run through a station page on loopback,
// painting the page and one timer tick. Run inside a private network namespace:
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench --benchmark_filter=Radio'
#include "StreamServer.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/NestingDepth.h"
#include "shell/radio/RadioPanel.h"
#include "shell/radio/RadioStateJson.h"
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
    static void logo(RadioPanel& page, const juce::String& name, const juce::String& homepage)
    {
        page.loadLogoAsync(name, {}, homepage, {});
    }
    static void tick(RadioPanel& page) { page.timerCallback(); }
    static void setLogo(RadioPanel& page, const juce::Image& logo) { page.stationLogo = logo; }
    static void takeIn(RadioPanel& page, RadioStateContent content) { page.takeInState(std::move(content)); }
    static bool save(RadioPanel& page) { return page.saveState(); }
    static RadioStateToWrite snapshot(const RadioPanel& page) { return page.stateSnapshot(); }
    static void setFavorite(RadioPanel& page, const RadioStation& station, bool adding)
    {
        page.setFavorite(station, adding);
    }
};
} // namespace lumentide::ui

using namespace lumentide;

namespace
{
struct RadioPage
{
    explicit RadioPage(const juce::String& musicSearchBase = "http://127.0.0.1:9")
    {
        transport = std::make_unique<ui::TransportModel>();
        transport->stopTimer();
        devices = std::make_unique<ui::AudioDeviceModel>();
        fake.serveAll(test::topStationsTarget, test::jsonRoute(test::stationsJson(test::distinctStations("S", 30))));
        page = std::make_unique<ui::RadioPanel>(*transport, *devices, fake.config(), musicSearchBase);
        page->stopTimer();
        page->playRadioForTesting = [](const ui::RadioPanel::RadioPlayRequest&) {};
        test::runMessageLoopUntil([this] { return page->getVisibleStations().size() == 30; });
    }

    void nowPlaying(const juce::String& title)
    {
        const juce::ScopedLock lock(transport->radioLock);
        transport->radioStationId = "id-S0";
        transport->radioNowPlayingArtist = "Artist";
        transport->radioNowPlayingTitle = title;
    }

    test::ScopedTestHome home;
    test::FakeDirectory fake;
    std::unique_ptr<ui::TransportModel> transport;
    std::unique_ptr<ui::AudioDeviceModel> devices;
    std::unique_ptr<ui::RadioPanel> page;
};

// Runs the message loop until the page's saves under way have been written.
void landSaves(ui::RadioPanel& page)
{
    while (page.isSavingState())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

void BM_RadioStateWritePerRecordedTrack(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    using Clock = std::chrono::steady_clock;
    RadioPage bench;
    for (int row = 0; row < 24; ++row)
    {
        bench.page->listBoxItemDoubleClicked(row, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(),
                                                                   {}, {}, 0, 0, 0, 0, 0, bench.page.get(),
                                                                   bench.page.get(), {}, {}, {}, 2, false));
    }
    for (int i = 0; i < 80; ++i)
    {
        bench.nowPlaying("Warm-up " + juce::String(i));
        ui::RadioPanelProbe::record(*bench.page);
    }
    const auto file = bench.home.dataFolder().getChildFile("radio-intelligence-v1.json");
    const auto document = juce::JSON::parse(file);
    const auto referenceFile = bench.home.dataFolder().getChildFile("reference.json");
    Clock::duration messageThread{}, ours{}, reference{};
    int i = 0;
    for (auto _ : state)
    {
        bench.nowPlaying("Title " + juce::String(i++));
        const auto t0 = Clock::now();
        ui::RadioPanelProbe::record(*bench.page);
        const auto t1 = Clock::now();
        landSaves(*bench.page);
        const auto t2 = Clock::now();
        referenceFile.replaceWithText(juce::JSON::toString(document, true));
        reference += Clock::now() - t2;
        messageThread += t1 - t0;
        ours += t2 - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["record_message_thread_us"] = std::chrono::duration<double, std::micro>(messageThread).count() / n;
    state.counters["record_and_write_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["juce_json_plain_write_us"] = std::chrono::duration<double, std::micro>(reference).count() / n;
    state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(reference.count());
    state.counters["file_bytes"] = static_cast<double>(file.getSize());
}
BENCHMARK(BM_RadioStateWritePerRecordedTrack)->Unit(benchmark::kMicrosecond);

// The page built at the start with a state file at its bound (favourites as the page writes them),
// beside the same page with no state file: what reading the file adds to the message thread at the
// start (the page built, and the read's lists taken in once its thread is done), how long until the
// page holds them, and the read alone, step by step. Beside it, a save at the bound: what each change
// takes of the message thread (what the writer is given, of which that alone, and the writer's
// start), how long until it is written, and a favourite added and removed at the bound, each click's
// share of the message thread (whether the favourite fits, the new list, the save started).
void BM_RadioStateReadAtItsBound(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    using Clock = std::chrono::steady_clock;
    std::string text = "{\"version\": 1, \"qualityPolicy\": 1, \"favorites\": [";
    for (int i = 0;; ++i)
    {
        const auto n = std::to_string(i);
        auto station = "{\"id\": \"9617a958-0601-11e8-ae97-52543be04c81-" + n + "\", \"name\": \"Station " + n
                       + "\", \"url\": \"http://stream.example.org/live/" + n
                       + ".mp3\", \"homepage\": \"https://www.example.org/" + n
                       + "\", \"favicon\": \"https://www.example.org/favicon.ico\", \"country\": \"Italy\", "
                         "\"language\": \"italian\", \"tags\": \"jazz,classical\", \"codec\": \"MP3\", "
                         "\"bitrate\": 128, \"votes\": 1234, \"alternateUrls\": [], \"alternateStreams\": []}, ";
        if (text.size() + station.size() + 64 > static_cast<size_t>(ui::maxRadioStateBytes))
            break;
        text += station;
    }
    text += "{}], \"recents\": [], \"tracks\": []}";
    Clock::duration withFile{}, without{}, readIn{}, takenIn{}, saved{}, landed{}, copied{}, favourite{}, read{},
        load{}, depth{}, parse{}, lists{};
    ui::RadioStation extra{"extra", "Extra", "http://extra.example/"};
    size_t favourites = 0;
    for (auto _ : state)
    {
        for (const bool file : {false, true})
        {
            test::ScopedTestHome home;
            const auto stateFile = home.dataFolder().getChildFile("radio-intelligence-v1.json");
            if (file
                && (!stateFile.getParentDirectory().createDirectory()
                    || !stateFile.replaceWithData(text.data(), text.size())))
                return state.SkipWithError("the state file could not be written");
            auto transport = std::make_unique<ui::TransportModel>();
            transport->stopTimer();
            auto devices = std::make_unique<ui::AudioDeviceModel>();
            test::FakeDirectory fake;
            const auto t0 = Clock::now();
            auto page = std::make_unique<ui::RadioPanel>(*transport, *devices, fake.config(), "http://127.0.0.1:9");
            (file ? withFile : without) += Clock::now() - t0;
            page->stopTimer();
            if (!file)
                continue;
            test::runMessageLoopUntil([&page] { return !page->isReadingState(); }, 60000);
            readIn += Clock::now() - t0;
            const auto t1 = Clock::now();
            auto content = ui::readRadioState(platform::parseJsonWithinDepth(platform::loadTextFile(stateFile)));
            read += Clock::now() - t1;
            favourites = content.favorites.size();
            const auto tTake = Clock::now();
            ui::RadioPanelProbe::takeIn(*page, std::move(content));
            const auto tSave = Clock::now();
            if (!ui::RadioPanelProbe::save(*page))
                return state.SkipWithError("the state was not saved");
            const auto tSaved = Clock::now();
            landSaves(*page);
            landed += Clock::now() - tSave;
            saved += tSaved - tSave;
            takenIn += tSave - tTake;
            const auto tCopy = Clock::now();
            benchmark::DoNotOptimize(ui::RadioPanelProbe::snapshot(*page).favorites.get());
            copied += Clock::now() - tCopy;
            for (const bool adding : {true, false})
            {
                const auto tClick = Clock::now();
                ui::RadioPanelProbe::setFavorite(*page, extra, adding);
                favourite += Clock::now() - tClick;
                if ((page->getFavorites().size() == favourites + 1) != adding)
                    return state.SkipWithError("the favourite was not taken");
                landSaves(*page);
            }
            // Where the read's time goes: the file into text, the depth check, the parse, the lists.
            const auto t2 = Clock::now();
            const auto loaded = platform::loadTextFile(stateFile);
            const auto t3 = Clock::now();
            benchmark::DoNotOptimize(platform::jsonNestingWithin(loaded.toStdString()));
            const auto t4 = Clock::now();
            juce::var root;
            benchmark::DoNotOptimize(juce::JSON::parse(loaded, root).wasOk());
            const auto t5 = Clock::now();
            benchmark::DoNotOptimize(ui::readRadioState(root).favorites.size());
            const auto t6 = Clock::now();
            load += t3 - t2;
            depth += t4 - t3;
            parse += t5 - t4;
            lists += t6 - t5;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["page_with_file_ms"] = std::chrono::duration<double, std::milli>(withFile).count() / n;
    state.counters["page_without_ms"] = std::chrono::duration<double, std::milli>(without).count() / n;
    state.counters["read_in_ms"] = std::chrono::duration<double, std::milli>(readIn).count() / n;
    state.counters["taken_in_ms"] = std::chrono::duration<double, std::milli>(takenIn).count() / n;
    state.counters["save_at_bound_ms"] = std::chrono::duration<double, std::milli>(saved).count() / n;
    state.counters["save_written_ms"] = std::chrono::duration<double, std::milli>(landed).count() / n;
    state.counters["copy_at_bound_ms"] = std::chrono::duration<double, std::milli>(copied).count() / n;
    state.counters["favourite_click_ms"] = std::chrono::duration<double, std::milli>(favourite).count() / n / 2;
    state.counters["read_ms"] = std::chrono::duration<double, std::milli>(read).count() / n;
    state.counters["written_to_read"] = static_cast<double>(landed.count()) / static_cast<double>(read.count());
    state.counters["file_to_text_ms"] = std::chrono::duration<double, std::milli>(load).count() / n;
    state.counters["depth_check_ms"] = std::chrono::duration<double, std::milli>(depth).count() / n;
    state.counters["json_parse_ms"] = std::chrono::duration<double, std::milli>(parse).count() / n;
    state.counters["lists_ms"] = std::chrono::duration<double, std::milli>(lists).count() / n;
    state.counters["favourites"] = static_cast<double>(favourites);
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_RadioStateReadAtItsBound)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RadioArtworkLookupToPublishedCover(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    radiohost::test::StreamServer service;
    juce::Image image(juce::Image::RGB, 300, 300, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    radiohost::test::StreamRoute cover;
    cover.body.assign(static_cast<const uint8_t*>(png.getData()),
                      static_cast<const uint8_t*>(png.getData()) + png.getDataSize());
    service.serve("/img/300x300bb.png", cover);
    service.serve("/search", test::jsonRoute(R"({"results": [{"artworkUrl100": ")" + service.url("/img/100x100bb.png")
                                             + R"("}]})"));
    RadioPage bench(service.url(""));
    int i = 0;
    for (auto _ : state)
    {
        ui::RadioPanelProbe::lookUp(*bench.page, "Title " + juce::String(i++));
        test::runMessageLoopUntil([&] { return bench.page->getTrackArtwork().isValid(); });
    }
}
BENCHMARK(BM_RadioArtworkLookupToPublishedCover)->Unit(benchmark::kMillisecond);

void BM_RadioLogoRunThroughAStationPage(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    radiohost::test::StreamServer site;
    juce::Image image(juce::Image::ARGB, 128, 128, true);
    image.clear(image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    radiohost::test::StreamRoute logo;
    logo.body.assign(static_cast<const uint8_t*>(png.getData()),
                     static_cast<const uint8_t*>(png.getData()) + png.getDataSize());
    site.serve("/img/bench-logo.png", logo);
    // No icon link or meta: the scored image tags lead to the logo after a miss.
    site.serve("/radio/index.html", test::jsonRoute(R"(<html><body><img src="/img/logo-missing.png" alt="radio">)"
                                                    R"(<img class="logo" src="/img/bench-logo.png"></body></html>)"));
    RadioPage bench;
    int i = 0;
    size_t requests = 0;
    for (auto _ : state)
    {
        const size_t before = site.requests().size();
        ui::RadioPanelProbe::logo(*bench.page, "",
                                  juce::String(site.url("/radio/index.html?run=")) + juce::String(i++));
        test::runMessageLoopUntil([&] { return bench.page->getStationLogo().isValid(); });
        requests += site.requests().size() - before;
    }
    state.counters["requests_per_run"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RadioLogoRunThroughAStationPage)->Unit(benchmark::kMillisecond);

void BM_RadioPagePaint(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    RadioPage bench;
    bench.page->setSize(1656, 892);
    juce::Image target(juce::Image::ARGB, 1656, 892, true);
    for (auto _ : state)
    {
        juce::Graphics g(target);
        bench.page->paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_RadioPagePaint)->Unit(benchmark::kMillisecond);

// The page at its design size and a square logo of the given side, mostly transparent as logos are.
struct LogoPage
{
    explicit LogoPage(int side) : logo(juce::Image::ARGB, side, side, true)
    {
        bench.page->setSize(1656, 892);
        logo.clear({side / 4, side / 3, side / 2, side / 3}, juce::Colours::orange);
    }

    void paint()
    {
        juce::Graphics g(target);
        bench.page->paintEntireComponent(g, true);
    }

    RadioPage bench;
    juce::Image logo;
    juce::Image target{juce::Image::ARGB, 1656, 892, true};
};

// Every paint after the first with one logo.
void BM_RadioPagePaintWithLogo(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    LogoPage page(static_cast<int>(state.range(0)));
    ui::RadioPanelProbe::setLogo(*page.bench.page, ui::pageLogo(page.logo));
    page.paint(); // the once-per-logo work is measured by the benchmark below
    for (auto _ : state)
        page.paint();
}
BENCHMARK(BM_RadioPagePaintWithLogo)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// The first paint after a new logo came, as the logo worker hands it over: its visible part is
// searched and scaled on the message thread.
void BM_RadioPageFirstPaintWithANewLogo(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    LogoPage page(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        state.PauseTiming();
        ui::RadioPanelProbe::setLogo(*page.bench.page, ui::pageLogo(page.logo.createCopy()));
        state.ResumeTiming();
        page.paint();
    }
}
BENCHMARK(BM_RadioPageFirstPaintWithANewLogo)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// What the logo worker does once per logo before handing it to the page: cut and reduce it.
void BM_RadioPageLogoPreparedOffTheMessageThread(benchmark::State& state)
{
    const LogoPage page(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::pageLogo(page.logo));
}
BENCHMARK(BM_RadioPageLogoPreparedOffTheMessageThread)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_RadioTimerTick(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    RadioPage bench;
    bench.page->setSize(1656, 892);
    bench.transport->radioMode = true;
    bench.nowPlaying({});
    for (auto _ : state)
        ui::RadioPanelProbe::tick(*bench.page);
    bench.transport->radioMode = false;
}
BENCHMARK(BM_RadioTimerTick)->Unit(benchmark::kMicrosecond);
} // namespace
