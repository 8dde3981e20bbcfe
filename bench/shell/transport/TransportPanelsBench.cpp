// The TRANSPORT page's polled panels: one tick of the now-playing panel while its title scrolls
// (beside measuring the title alone, the tick's own cost), painting the track-list overlay with
// 1,000 entries, and painting the signal rail. Run inside a private network namespace:
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench --benchmark_filter=Panel'
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "platform/ui/UiNotifier.h"
#include "shell/transport/TrackMetadata.h"
#include "shell/painting/Typeface.h"
#include "shell/transport/WorkspaceSignalRail.h"
#include "shell/transport/WorkspaceTracklistOverlay.h"
#include "tests/shell/support/CaughtWarnings.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

using namespace lumentide;

namespace
{
void initialiseFramework() { ui::useStableSansSerifFace(); }

// The home and the warning catcher are constructed before the body creates the model and destroyed
// after it, so they cover its whole life. The model's timer is stopped at once, which leaves the
// benchmarks to drive all updates themselves.
struct PanelBench
{
    PanelBench()
    {
        initialiseFramework();
        model = std::make_unique<ui::TransportModel>();
        model->stopTimer();
    }
    test::ScopedTestHome home;
    test::CaughtWarnings warnings;
    std::unique_ptr<ui::TransportModel> model;
};

void BM_PanelTickWhileTheTitleScrolls(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    PanelBench bench;
    // The title has to be wider than the panel set up below, or the ticks would not measure
    // scrolling.
    const auto file = bench.home.home().getChildFile(
        "Music/Album/A title far too long for the now-playing panel of the transport page, so it scrolls.wav");
    // A real file is written because loadFile is given its path; the sample data is a constant
    // 100, as only the title matters here.
    test::writeBytes(file, test::pcmWav(8000, 2, 16, std::vector<int32_t>(1600, 100)));
    bench.model->queue = {file.getFullPathName()};
    bench.model->currentIndex = 0;
    bench.model->loadFile(file.getFullPathName(), false);
    ui::TrackMetadata panel(*bench.model);
    // The panel's own timer is stopped so that ticks come only from the explicit calls below and
    // their number is known.
    panel.stopTimer();
    panel.setSize(964, 194);
    for (int i = 0; i < 60; ++i)
        panel.timerCallback(); // past the rest: scrolling
    // The panel keeps its state between iterations, so each call continues the scroll from where
    // the warm-up or the previous tick left it.
    for (auto _ : state)
        panel.timerCallback();
    // The reference: measuring the title alone, against the same number of ticks timed alike.
    const auto title = bench.model->getTitle();
    const auto font = juce::Font(28.0f, juce::Font::bold);
    constexpr int rounds = 20000;
    // Returns the mean cost of one call: if 20000 rounds take 2 ms, the result is 2,000,000 /
    // 20000 = 100 ns. Both measurements go through this same loop, so its overhead weighs on them
    // alike. It runs after the benchmark loop and does not enter the reported time.
    const auto nanosecondsPerRound = [](auto&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            work();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
    };
    // Summing the widths and handing the sum to DoNotOptimize keeps the compiler from dropping the
    // measurements as unused work.
    float sink = 0.0f;
    const double widthNs = nanosecondsPerRound([&] { sink += font.getStringWidthFloat(title); });
    benchmark::DoNotOptimize(sink);
    const double tickNs = nanosecondsPerRound([&] { panel.timerCallback(); });
    state.counters["title_width_ns"] = widthNs;
    state.counters["tick_ns"] = tickNs;
    // A ratio depends less on the machine's speed than the two times do: a tick of 300 ns beside a
    // width of 150 ns gives 2.
    state.counters["tick_per_width"] = tickNs / widthNs;
    state.counters["phase"] = panel.getScrollPhase();
}
BENCHMARK(BM_PanelTickWhileTheTitleScrolls)->Unit(benchmark::kMicrosecond);

void BM_PanelOverlayPaintThousandEntries(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    PanelBench bench;
    juce::StringArray paths;
    for (int i = 0; i < 1000; ++i)
        paths.add("/music/Album/" + juce::String(i + 1).paddedLeft('0', 4) + " Some track title.flac");
    bench.model->queue = paths;
    // Puts the current entry in the middle of the list, at "0501 Some track title.flac", with
    // hundreds of entries on either side.
    bench.model->currentIndex = 500;
    ui::Workspace::TracklistOverlay overlay(*bench.model);
    overlay.setSize(414, 370);
    overlay.setVisible(true);
    juce::Image image(juce::Image::ARGB, 414, 370, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // Calling paint directly runs the overlay's own drawing only; JUCE would draw child
        // components separately.
        overlay.paint(g);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
BENCHMARK(BM_PanelOverlayPaintThousandEntries)->Unit(benchmark::kMicrosecond);

void BM_PanelSignalRailPaint(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    PanelBench bench;
    // Declared after the bench and before the rail, so the rail is destroyed first and both models
    // it refers to outlive it.
    ui::AudioDeviceModel devices;
    ui::Workspace::SignalRail rail(*bench.model, devices);
    rail.setSize(1656, 40);
    // The image has the rail's exact size, so nothing drawn within its bounds is clipped away from
    // the measurement.
    juce::Image image(juce::Image::ARGB, 1656, 40, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        rail.paint(g);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
BENCHMARK(BM_PanelSignalRailPaint)->Unit(benchmark::kMicrosecond);
} // namespace
