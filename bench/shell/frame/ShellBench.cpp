// The shell's costs: drawing the whole design, starting the player (beside an empty window of the
// same framework), and what it burns when idle.
// The player benchmarks refuse to run outside a private network namespace: run them as
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench'
#include "bench/shell/frame/WindowMapClock.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/frame/MainShell.h"
#include "shell/transport/Workspace.h"
#include "shell/painting/Typeface.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

using namespace lumentide;

namespace
{
void initialiseFramework() { ui::useStableSansSerifFace(); }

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
    auto shell = std::make_unique<ui::MainShell>();
    shell->setVisible(true);
    for (auto _ : state)
    {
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
    model->stopTimer();
    auto devices = std::make_unique<lumentide::ui::AudioDeviceModel>();
    auto page = std::make_unique<lumentide::ui::Workspace>(*model, *devices);
    page->setSize(1656, 892);
    auto& bins = page->waveformTransport.overviewBins;
    bins.resize(2048);
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i] = 0.5f + 0.45f * static_cast<float>(std::sin(static_cast<double>(i) * 0.031));
    page->waveformTransport.seekPending = true; // a playhead half-way, amber to the middle
    page->waveformTransport.dragProportion = 0.5;
    juce::Image image(juce::Image::ARGB, 1656, 892, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        page->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelData());
    }
    page.reset();
    devices.reset();
    model.reset();
}
BENCHMARK(PaintTransportPageWithFullOverview)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct StartUp
{
    double milliseconds = 0.0;
    double cpuMilliseconds = 0.0; // the program's own processor time until then (10 ms steps)
    double mappedMiB = 0.0;       // resident when the window is mapped
    double settledMiB = 0.0;      // resident a second later, before any track
};

// From starting the program to its window being mapped, timed by the X server's notice.
std::optional<StartUp> startUntilMapped(const test::VirtualDisplay& display, const std::string& program,
                                        const std::string& title)
{
    test::WindowMapClock clock(display.name());
    if (!clock.isOpen())
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    test::PlayerProcess process(display, {}, {}, program);
    const auto mapped = clock.waitForMap(title);
    if (!mapped)
        return std::nullopt;
    StartUp result;
    result.milliseconds = std::chrono::duration<double, std::milli>(*mapped - start).count();
    result.cpuMilliseconds = process.cpuSeconds() * 1000.0;
    result.mappedMiB = test::residentMiBOf(process.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    result.settledMiB = test::residentMiBOf(process.pid());
    return result;
}

// The player beside an empty window of the same framework, started alternately on one display;
// medians of five each, and the player's figures as multiples of the empty window's.
void BM_ExecToMappedWindow(benchmark::State& state)
{
    test::VirtualDisplay display;
    if (!readyForPlayer(state, display))
        return;
    std::vector<double> playerMs, playerCpuMs, playerMiB, playerSettledMiB, emptyMs, emptyCpuMs, emptyMiB,
        emptySettledMiB;
    for (auto _ : state)
    {
        const auto empty = startUntilMapped(display, LUMENTIDE_EMPTY_WINDOW_PATH, "Empty JUCE Window");
        const auto player = startUntilMapped(display, LUMENTIDE_PLAYER_PATH, "Lumentide");
        if (!empty || !player)
        {
            state.SkipWithError("no window appeared");
            return;
        }
        playerMs.push_back(player->milliseconds);
        playerCpuMs.push_back(player->cpuMilliseconds);
        emptyCpuMs.push_back(empty->cpuMilliseconds);
        playerMiB.push_back(player->mappedMiB);
        playerSettledMiB.push_back(player->settledMiB);
        emptyMs.push_back(empty->milliseconds);
        emptyMiB.push_back(empty->mappedMiB);
        emptySettledMiB.push_back(empty->settledMiB);
        state.SetIterationTime(player->milliseconds / 1000.0);
    }
    state.counters["player_ms"] = median(playerMs);
    state.counters["empty_window_ms"] = median(emptyMs);
    state.counters["time_ratio"] = median(playerMs) / median(emptyMs);
    // On a busy machine the processor time is the steadier comparison.
    state.counters["player_cpu_ms"] = median(playerCpuMs);
    state.counters["empty_window_cpu_ms"] = median(emptyCpuMs);
    state.counters["player_MiB"] = median(playerMiB);
    state.counters["player_settled_MiB"] = median(playerSettledMiB);
    state.counters["empty_window_MiB"] = median(emptyMiB);
    state.counters["empty_settled_MiB"] = median(emptySettledMiB);
    state.counters["resident_ratio"] = median(playerSettledMiB) / median(emptySettledMiB);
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
        if (display.waitForWindows("^Lumentide$").empty())
        {
            state.SkipWithError("no window appeared");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1)); // let the start-up settle
        const double before = player.cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_percent"] = (player.cpuSeconds() - before) / 10.0 * 100.0;
    }
}
BENCHMARK(BM_IdleCpuOverTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
