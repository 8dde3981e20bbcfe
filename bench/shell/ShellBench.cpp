// The shell's costs: drawing the whole design, starting the player, and what it burns when idle.
// The player benchmarks refuse to run outside a private network namespace: run them as
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench'
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/MainShell.h"
#include "shell/Workspace.h"
#include "shell/Typeface.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace lumentide;

namespace
{
// The static is built on the first call and kept, so each benchmark can call this without starting
// the framework again.
void initialiseFramework()
{
    static juce::ScopedJuceInitialiser_GUI framework;
    ui::useStableSansSerifFace();
}

// On false the state has already been marked as skipped with its reason, and the caller has to
// return without entering its loop.
bool readyForPlayer(benchmark::State& state, const test::VirtualDisplay& display)
{
    if (!test::onlyLoopbackNetwork())
    {
        state.SkipWithError("run inside a private network namespace (unshare --net)");
        return false;
    }
    if (!display.isRunning())
    {
        state.SkipWithError("Xvfb did not start");
        return false;
    }
    return true;
}

void BM_RenderWholeDesign(benchmark::State& state)
{
    initialiseFramework();
    test::ScopedTestHome home;
    // Built once outside the loop, so the figure is drawing alone and not construction.
    auto shell = std::make_unique<ui::MainShell>();
    shell->setVisible(true);
    for (auto _ : state)
    {
        // Draws the shell and its children at scale 1 into a new image, so each iteration also
        // pays for allocating that image.
        auto image = shell->createComponentSnapshot(shell->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
BENCHMARK(BM_RenderWholeDesign)->Unit(benchmark::kMillisecond);

// The TRANSPORT page at its design size with a full overview (2048 bins, as a DSD file has).
void PaintTransportPageWithFullOverview(benchmark::State& state)
{
    initialiseFramework();
    lumentide::test::ScopedTestHome home;
    auto model = std::make_unique<lumentide::ui::TransportModel>();
    // Stops the periodic updates, so the model stays as set up here while the page is painted.
    model->stopTimer();
    auto devices = std::make_unique<lumentide::ui::AudioDeviceModel>();
    auto page = std::make_unique<lumentide::ui::Workspace>(*model, *devices);
    page->setSize(1656, 892);
    auto& bins = page->waveformTransport.overviewBins;
    bins.resize(2048);
    // Heights swing between 0.05 and 0.95, so the bars differ from each other and stay inside the
    // range 0 to 1.
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i] = 0.5f + 0.45f * static_cast<float>(std::sin(static_cast<double>(i) * 0.031));
    page->waveformTransport.seekPending = true; // a playhead half-way, amber to the middle
    page->waveformTransport.dragProportion = 0.5;
    // One image for all iterations, so unlike the whole-design benchmark this one leaves the
    // allocation out.
    juce::Image image(juce::Image::ARGB, 1656, 892, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        page->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelData());
    }
    // The page goes first because it was built on references to the model and the devices.
    page.reset();
    devices.reset();
    model.reset();
}
BENCHMARK(PaintTransportPageWithFullOverview)->Unit(benchmark::kMillisecond);
void BM_ExecToMappedWindow(benchmark::State& state)
{
    test::VirtualDisplay display;
    if (!readyForPlayer(state, display))
        return;
    for (auto _ : state)
    {
        // Read before the process object is made, so the launch itself is part of the time.
        const auto start = std::chrono::steady_clock::now();
        test::PlayerProcess player(display);
        const auto windows = display.waitForWindows("^Lumentide$");
        // Taken before the windows are checked, so the check adds nothing to the figure.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (windows.empty())
        {
            state.SkipWithError("no window appeared");
            return;
        }
        // Reports only launch to window; ending the player at the close of the scope stays outside
        // it. UseManualTime below depends on this call in each iteration.
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(BM_ExecToMappedWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleCpuOverTenSeconds(benchmark::State& state)
{
    test::VirtualDisplay display;
    if (!readyForPlayer(state, display))
        return;
    for (auto _ : state)
    {
        test::PlayerProcess player(display);
        // The window must be up first, or the idle figure would include start-up work.
        if (display.waitForWindows("^Lumentide$").empty())
        {
            state.SkipWithError("no window appeared");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1)); // let the start-up settle
        const double before = player.cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // The 10.0 must match the sleep above: 0.05 CPU seconds over 10 seconds is 0.5 percent of
        // one core. The counter is assigned, not summed, which fits the single iteration set
        // below.
        state.counters["cpu_percent"] = (player.cpuSeconds() - before) / 10.0 * 100.0;
    }
}
BENCHMARK(BM_IdleCpuOverTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
