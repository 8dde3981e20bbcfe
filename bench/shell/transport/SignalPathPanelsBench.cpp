// The signal-path panels: painting the TRANSPORT page's path telemetry panel at its design size
// (TUBE with the valve picture, and DIRECT with the native-signal figure), the output dock, and the
// Inspector with its three cards. Run inside a private network namespace:
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench --benchmark_filter=SignalPath'
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/inspector/Inspector.h"
#include "shell/painting/Typeface.h"
#include "shell/transport/WorkspaceOutputDock.h"
#include "shell/transport/WorkspacePathTelemetry.h"
#include "tests/shell/support/Desktop.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace lumentide;

namespace
{
// The member order matters. The home is built before the constructor body runs and destroyed last,
// so both models live entirely inside it. The models are held by pointer so that the body can set
// the typeface before either of them exists.
struct Models
{
    Models()
    {
        ui::useStableSansSerifFace();
        model = std::make_unique<ui::TransportModel>();
        // With the timer stopped, no periodic update of the model runs between the measured
        // paints.
        model->stopTimer();
        devices = std::make_unique<ui::AudioDeviceModel>();
    }
    test::ScopedTestHome home;
    std::unique_ptr<ui::TransportModel> model;
    std::unique_ptr<ui::AudioDeviceModel> devices;
};

// Levels of music: a falling spectrum with some movement, peaks near full scale.
MeterSnapshot musicMeters()
{
    MeterSnapshot m;
    for (size_t i = 0; i < m.bands.size(); ++i)
        m.bands[i] = -18.0f - 4.5f * static_cast<float>(i) + 6.0f * std::sin(static_cast<float>(i));
    m.rms = 0.12f, m.peak = 0.85f, m.crestDb = 17.0f, m.airEnergy = 0.3f;
    return m;
}

// Works for any view with a paintState(g, state) that takes the given state. The view must have
// its size before the call, because the image takes its dimensions from it. The image is allocated
// once, outside the timing, and is not cleared between iterations, so each paint goes over the
// previous one.
template <typename View, typename State>
void paintRepeatedly(benchmark::State& state, View& view, const State& viewState)
{
    juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    for (auto _ : state)
    {
        // A fresh context for each iteration keeps a clip, colour or transform set by one paint
        // from reaching the next; its construction is part of the measured time.
        juce::Graphics g(image);
        view.paintState(g, viewState);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}

void BM_SignalPathTelemetryPaint(benchmark::State& state)
{
    // Checked before any model is built, so a refused run leaves after reporting the error.
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    Models models;
    ui::Workspace::PathTelemetry panel(*models.model, *models.devices);
    panel.setSize(1616, 350);
    // Reading from the models fills every field first; the lines below then replace only those
    // that the measured picture needs.
    auto s = ui::PathTelemetryState::read(*models.model, *models.devices);
    s.mode = static_cast<int32_t>(state.range(0));
    s.meters = musicMeters();
    s.sourceRate = 96000, s.sourceBits = 24, s.outputRate = 96000.0;
    paintRepeatedly(state, panel, s);
    state.SetLabel(s.mode == TUBE ? "TUBE, valve picture" : "DIRECT, native-signal figure");
}
BENCHMARK(BM_SignalPathTelemetryPaint)->Arg(TUBE)->Arg(DIRECT)->Unit(benchmark::kMicrosecond);

void BM_SignalPathOutputDockPaint(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    Models models;
    ui::Workspace::OutputDock dock(*models.model, *models.devices);
    dock.setSize(276, 392);
    // Unlike the other two benchmarks, this one starts from a default state and does not read the
    // models, which serve only to construct the dock.
    ui::OutputDockState s;
    for (int i = 0; i < 3; ++i)
    {
        ui::AudioDeviceModel::OutputDevice d;
        d.id = juce::String(i), d.name = "USB DAC " + juce::String(i), d.kind = "USB Audio", d.route = "USB";
        d.isAsio = i == 0;
        s.outputs.push_back(d);
    }
    // Matches the id of the first output made above, so the selected entry is the one flagged as
    // ASIO.
    s.selectedId = "0";
    // 2822400 is 64 times 44100, the DSD64 rate.
    s.evidence.dsdPayloadPath = true, s.evidence.dsdRate = 2822400, s.evidence.generation = 3;
    paintRepeatedly(state, dock, s);
}
BENCHMARK(BM_SignalPathOutputDockPaint)->Unit(benchmark::kMicrosecond);

void BM_SignalPathInspectorPaint(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
        return state.SkipWithError("run inside a private network namespace (unshare --net)");
    Models models;
    ui::Inspector inspector(*models.devices, *models.model);
    inspector.setSize(420, 900);
    auto s = ui::InspectorState::read(*models.model, *models.devices);
    s.mode = DIRECT;
    s.radioActive = state.range(0) != 0;
    s.meters = musicMeters();
    // Source and output rates differ here (44100 against 96000), whereas the telemetry benchmark
    // uses 96000 for both.
    s.sourceRate = 44100, s.sourceBits = 16, s.outputRate = 96000.0, s.outputActive = s.exclusive = true;
    for (int i = 0; i < 3; ++i)
    {
        ui::AudioDeviceModel::OutputDevice d;
        d.id = juce::String(i), d.name = "Output " + juce::String(i), d.kind = "Speakers", d.route = "HDMI";
        s.devices.push_back(d);
    }
    // The loop only appends to what read returned, so at least three entries exist and index 0 is
    // valid.
    s.selected = s.devices[0];
    paintRepeatedly(state, inspector, s);
    state.SetLabel(s.radioActive ? "live radio with routing tiles" : "direct path");
}
BENCHMARK(BM_SignalPathInspectorPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
