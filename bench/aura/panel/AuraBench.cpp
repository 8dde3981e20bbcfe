/*
 * Times capture analysis and sweep generation, and then the work a live workspace repeats: the
 * capture callback, telemetry snapshots, view painting and popup polls. The workspace benchmarks
 * run inside withWorkspace, which sets up JUCE and a virtual device type around a fresh workspace
 * and takes them down in reverse order. Timers are stopped and their callbacks called by hand, so
 * a poll runs where the loop asks for it. Some benchmarks first time a plain reference in the same
 * run and report a ratio, which depends less on the machine than the raw time does.
 */
#include "aura/panel/AuraWorkspace.h"
#include "aura/analysis/CaptureAnalysis.h"
#include "aura/popups/DetailPopupContent.h"
#include "aura/analysis/CorrectionDesign.h"
#include "aura/analysis/MeasurementSweeps.h"
#include "aura/popups/MicValidationPopupContent.h"
#include "platform/audio/CaptureDeviceTypes.h"
#include "platform/audio/virtual/VirtualCaptureDeviceType.h"
#include "playback/model/TransportModel.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <complex>

using namespace lumentide;

namespace
{
// The first channel of a sweep signal with a little noise, as a capture.
std::vector<float> captureOf(const juce::AudioBuffer<float>& signal, int frames)
{
    // Reads frames samples from channel 0 unchecked, so the signal must be at least that long.
    std::vector<float> capture(signal.getReadPointer(0), signal.getReadPointer(0) + frames);
    uint32_t state = 7;
    for (auto& v : capture)
    {
        // Unsigned overflow is part of this generator, and the constant seed makes the noise
        // repeatable from run to run.
        state = state * 1664525u + 1013904223u;
        // The state scaled by 2^-31 covers 0..2, so after the subtraction the noise stays within
        // plus or minus 1e-4.
        v += 1e-4f * (static_cast<float>(state) / 2147483648.0f - 1.0f);
    }
    return capture;
}

// Arguments: rate, sweep seconds (10: the validation sweep, 5: the first room pass).
void analyseCaptureBench(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    // Any second argument other than 10 selects the room sweep.
    const bool mic = state.range(1) == 10;
    const auto capture = mic ? captureOf(ui::micValidationSignal(rate, -12.0), static_cast<int>(12.65 * rate))
                             : captureOf(ui::roomMeasurementSignal(rate), static_cast<int>(13.2 * rate));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ui::analyseCapture(capture.data(), static_cast<int64_t>(capture.size()), rate, 1.0, mic ? 10.0 : 5.0));
}
BENCHMARK(analyseCaptureBench)
    ->Args({48000, 10})
    ->Args({192000, 10})
    ->Args({48000, 5})
    ->Args({192000, 5})
    ->Unit(benchmark::kMillisecond);

void roomSweepGeneration192k(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::roomMeasurementSignal(192000.0));
}
BENCHMARK(roomSweepGeneration192k)->Unit(benchmark::kMillisecond);

// The same with the 24-bit file written (the whole of writeRoomMeasurementSweep).
void roomSweepFile192k(benchmark::State& state)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("aura_bench_room.wav");
    // Generation is inside the loop, so the difference from roomSweepGeneration192k is roughly the
    // cost of writing the file.
    for (auto _ : state)
        ui::writeSweepWav(file, ui::roomMeasurementSignal(192000.0), 192000.0);
    file.deleteFile();
}
BENCHMARK(roomSweepFile192k)->Unit(benchmark::kMillisecond);

// A workspace with no capture devices; the body runs while it exists.
template <typename Body>
void withWorkspace(Body&& body)
{
    // Must outlive everything below that uses JUCE, so it comes first and is destroyed last.
    juce::ScopedJuceInitialiser_GUI framework;
    platform::audio::virtualaudio::CaptureDeviceConfig none;
    none.inputNames.clear();
    // The factory captures its own copy of the configuration, so it does not depend on the
    // lifetime of the local one.
    platform::audio::setCaptureDeviceTypesForTesting(
        {[none] { return std::make_unique<platform::audio::virtualaudio::VirtualCaptureDeviceType>(none); }}, false);
    {
        // The workspace is built on the model, so the model is declared before it and destroyed
        // after it. The scope ends both before the device types are replaced again.
        ui::TransportModel model;
        ui::AuraWorkspace workspace(model);
        // Periodic updates would add work of their own to the timings.
        workspace.stopTimer();
        body(model, workspace);
    }
    platform::audio::setCaptureDeviceTypesForTesting({});
}

// Times the body once per iteration and reports its time over a plain reference's ("ratio").
template <typename Body>
void timeAgainstPlain(benchmark::State& state, double plainNs, Body&& body)
{
    double totalNs = 0.0;
    int64_t runs = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        body();
        // Only the body lies between the two clock reads, so the loop's bookkeeping stays out of
        // the ratio.
        totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.counters["plain_ns"] = plainNs;
    // Three runs totalling 600000 ns average 200000 ns; against a reference of 100000 ns the ratio
    // is 2. The check avoids dividing by zero when no iteration ran.
    state.counters["ratio"] = runs > 0 ? totalNs / static_cast<double>(runs) / plainNs : 0.0;
}

// The capture callback on a 480-sample block, against the least a callback can do (copy the block
// and sum its squares); the counter "ratio" is the callback's time over the plain stage's.
void captureCallbackPerBlock(benchmark::State& state)
{
    withWorkspace(
        [&](ui::TransportModel&, ui::AuraWorkspace& workspace)
        {
            // Holds 19200 blocks of 480 samples, and the reference buffer below has the same size
            // so that both walk through a similar amount of memory.
            workspace.captureBuffer.assign(9216000, 0.0f);
            workspace.capturing = true;
            std::vector<float> block(480);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
            const float* inputs[] = {block.data()};

            std::vector<float> plain(9216000);
            size_t plainAt = 0;
            const auto plainStart = std::chrono::steady_clock::now();
            double sink = 0.0;
            for (int round = 0; round < 20000; ++round)
            {
                double sum = 0.0;
                for (size_t i = 0; i < block.size(); ++i)
                {
                    // Wraps because 20000 rounds write more than the 19200 blocks that fit.
                    plain[plainAt++ % plain.size()] = block[i];
                    sum += static_cast<double>(block[i]) * block[i];
                }
                sink += std::sqrt(sum / 480.0);
            }
            benchmark::DoNotOptimize(sink);
            const double plainNs =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - plainStart).count()
                / 20000.0;

            // timeAgainstPlain would time the rewind along with the callback, so this loop keeps
            // its own clock.
            double totalNs = 0.0;
            int64_t blocks = 0;
            for (auto _ : state)
            {
                // Without the rewind the callback would reach the end of the buffer after 19200
                // blocks and no longer do its normal work.
                if (workspace.captureWritePosition.load() + 480 > workspace.captureBuffer.size())
                    workspace.captureWritePosition = 0;
                const auto start = std::chrono::steady_clock::now();
                workspace.audioDeviceIOCallbackWithContext(inputs, 1, nullptr, 0, 480, {});
                totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                ++blocks;
            }
            state.counters["plain_ns"] = plainNs;
            state.counters["ratio"] = blocks > 0 ? totalNs / static_cast<double>(blocks) / plainNs : 0.0;
            workspace.capturing = false;
        });
}
BENCHMARK(captureCallbackPerBlock);

// A measured room with 96-point correction curves and two installed 4096-tap filters at 48 kHz.
void measuredRoomWithFirs(ui::AuraWorkspace& w)
{
    // Fills the workspace fields directly, with no measurement run. The points are appended, so a
    // second call on the same workspace would leave 192 of them per channel.
    w.roomMeasured = true;
    for (auto* channel : {&w.roomLeft, &w.roomRight})
        for (int i = 0; i < 96; ++i)
        {
            channel->frequency.push_back(20.0 * std::pow(1000.0, i / 95.0));
            // Cuts between -6 and 0 dB, with the right channel shifted by one radian so that the
            // two curves differ.
            channel->correctionDb.push_back(-6.0 * std::abs(std::sin(0.37 * i + (channel == &w.roomLeft ? 0 : 1))));
        }
    // The reference in buildTelemetrySnapshotTwoFirs has the same 48000 written into its formula,
    // so the two must change together.
    w.installedFirSampleRate = 48000.0;
    for (auto* taps : {&w.installedFirLeft, &w.installedFirRight})
    {
        taps->assign(4096, 0.0f);
        // A small tail that starts at 0.01 and shrinks by a factor of e every 100 taps. The unit
        // tap at 2047 then puts the main peak in the middle of the 4096, as in a linear-phase
        // filter.
        for (size_t j = 0; j < taps->size(); ++j)
            (*taps)[j] = static_cast<float>(std::exp(-0.01 * static_cast<double>(j)) * std::cos(0.3 * j)) * 0.01f;
        (*taps)[2047] = 1.0f;
    }
}

// The snapshot the timer builds ten times a second; "ratio" is its time over a plain reference
// that evaluates the same eight filter responses with one complex exponential per tap.
void buildTelemetrySnapshotTwoFirs(benchmark::State& state)
{
    withWorkspace(
        [&](ui::TransportModel&, ui::AuraWorkspace& w)
        {
            measuredRoomWithFirs(w);
            // The reference takes its frequencies from a real snapshot, so it evaluates the same
            // points as the code it is compared with.
            const auto points = w.buildTelemetrySnapshot().pointHz;
            const auto plainStart = std::chrono::steady_clock::now();
            double sink = 0.0;
            constexpr int rounds = 200;
            for (int round = 0; round < rounds; ++round)
                for (const auto* taps : {&w.installedFirLeft, &w.installedFirRight})
                    for (const double f : points)
                    {
                        std::complex<double> h;
                        // Radians per sample: 1000 Hz gives about 0.131 at 48 kHz.
                        const double omega = f * 2.0 * juce::MathConstants<double>::pi / 48000.0;
                        // Direct evaluation of the frequency response, 4096 exponentials for each
                        // filter and frequency, or 32768 per round for the eight responses.
                        for (size_t j = 0; j < taps->size(); ++j)
                            h += static_cast<double>((*taps)[j])
                                 * std::exp(std::complex<double>(0.0, -omega * static_cast<double>(j)));
                        sink += std::abs(h);
                    }
            benchmark::DoNotOptimize(sink);
            // Divided by the rounds, so it stands for one snapshot, like the body timed below.
            const double plainNs =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - plainStart).count()
                / rounds;
            timeAgainstPlain(state, plainNs, [&] { benchmark::DoNotOptimize(w.buildTelemetrySnapshot()); });
        });
}
BENCHMARK(buildTelemetrySnapshotTwoFirs)->Unit(benchmark::kMicrosecond);

// One full repaint of a view at its usual size into a software image, live values showing.
template <bool twin>
void paintLiveView(benchmark::State& state)
{
    withWorkspace(
        [&](ui::TransportModel&, ui::AuraWorkspace& w)
        {
            measuredRoomWithFirs(w);
            auto snapshot = w.buildTelemetrySnapshot();
            // Set after the snapshot is built, so that these values are the ones drawn.
            snapshot.correctionLive = true;
            snapshot.pointEnergy = {0.6, 0.3, 0.8, 0.2};
            // At ten snapshots a second, 72 of them are 7.2 s of history.
            for (int i = 0; i < 72; ++i)
                w.telemetryView.push(snapshot);
            w.roomTwin.liveField = true;
            w.roomTwin.liveEnergy = 0.7f;
            w.roomTwin.setMarkers(
                {{0.08f, 0.4f, 0.1f, 0.3f, 0.8f, "L SIDE WALL"}, {0.5f, 0.05f, 0.3f, 0.08f, 0.5f, "FRONT"}});
            // The cast gives the conditional a common type, since the two views are different
            // classes. The result is a reference, so the view itself is painted and not a copy.
            juce::Component& view = twin ? static_cast<juce::Component&>(w.roomTwin) : w.telemetryView;
            view.setSize(twin ? 560 : 420, twin ? 460 : 640);
            // One image serves all iterations, which keeps its allocation out of the timing. The
            // software type avoids depending on the platform's native image.
            juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true, juce::SoftwareImageType());
            for (auto _ : state)
            {
                // A new context each time, so no clip, colour or transform carries over to the
                // next paint. Calling paint directly leaves child components out.
                juce::Graphics g(image);
                view.paint(g);
            }
        });
}
// The sizes in these names repeat the setSize values above and have to follow them.
BENCHMARK(paintLiveView<false>)->Name("paintTelemetryView420x640")->Unit(benchmark::kMicrosecond);
BENCHMARK(paintLiveView<true>)->Name("paintRoomTwin560x460")->Unit(benchmark::kMicrosecond);

// One poll of an open detail popup: a fresh telemetry snapshot and the mirrored panel rendered at
// scale 2. "ratio" is its time over a plain reference that builds the same snapshot and paints the
// same panel straight into an image of twice its size.
void detailPopupPoll(benchmark::State& state)
{
    const auto section = static_cast<ui::AuraWorkspace::DetailSection>(state.range(0));
    withWorkspace(
        [&](ui::TransportModel&, ui::AuraWorkspace& w)
        {
            measuredRoomWithFirs(w);
            w.setBounds(0, 0, 1200, 800);
            // The picture is discarded; the call forces a full paint before the section bounds are
            // read below.
            w.createComponentSnapshot(w.getLocalBounds());
            const bool twin = section == ui::AuraWorkspace::RoomTwin;
            juce::Component& view = twin ? static_cast<juce::Component&>(w.roomTwin) : w.telemetryView;
            // The room twin is a component of its own, while the other sections are areas inside
            // the telemetry view, looked up by section number.
            const auto area = twin ? w.roomTwin.getLocalBounds() : w.telemetryView.sectionBounds[size_t(section)];
            auto popup = w.makeDetailPopup(section);
            // From here on the popup polls only when timerCallback is called in the timed body.
            popup->stopTimer();

            constexpr int rounds = 50;
            const auto plainStart = std::chrono::steady_clock::now();
            for (int round = 0; round < rounds; ++round)
            {
                benchmark::DoNotOptimize(w.buildTelemetrySnapshot());
                juce::Image image(juce::Image::ARGB, 2 * area.getWidth(), 2 * area.getHeight(), true);
                juce::Graphics g(image);
                // The scale comes before the origin, so the shift is in unscaled units. For an
                // area at (10, 200) of 300 x 150, the corner (10, 200) lands on (0, 0) and (310,
                // 350) on (600, 300). In the other order the shift would be only half as large as
                // needed.
                g.addTransform(juce::AffineTransform::scale(2.0f));
                g.setOrigin(-area.getPosition());
                view.paint(g);
            }
            const double plainNs =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - plainStart).count()
                / rounds;
            timeAgainstPlain(state, plainNs, [&] { popup->timerCallback(); });
            // Pixels at scale 2, so 300 x 150 counts as 180000.
            state.counters["picture_px"] = 4.0 * area.getWidth() * area.getHeight();
        });
}
BENCHMARK(detailPopupPoll)
    ->Arg(ui::AuraWorkspace::State)
    ->Arg(ui::AuraWorkspace::MeasurementConfidence)
    ->Arg(ui::AuraWorkspace::RoomTwin)
    ->Unit(benchmark::kMicrosecond);

// One poll of the validation wizard while a capture runs, with its repaint at 900 x 640.
void micWizardPollAndPaint(benchmark::State& state)
{
    withWorkspace(
        [&](ui::TransportModel&, ui::AuraWorkspace& w)
        {
            w.captureBuffer.assign(96000, 0.0f);
            for (size_t i = 0; i < w.captureBuffer.size(); ++i)
                w.captureBuffer[i] = static_cast<float>(0.05 * std::sin(0.05 * static_cast<double>(i)));
            // Puts the write position at the end, so all 96000 samples count as captured.
            w.captureWritePosition = w.captureBuffer.size();
            auto wizard = w.makeMicValidationWizard();
            // Leaves the polling to the loop, one poll before each paint.
            wizard->stopTimer();
            juce::Image image(juce::Image::ARGB, 900, 640, true, juce::SoftwareImageType());
            for (auto _ : state)
            {
                // Poll and paint are timed together with no plain reference, so this benchmark
                // reports no ratio.
                wizard->timerCallback();
                juce::Graphics g(image);
                wizard->paint(g);
            }
        });
}
BENCHMARK(micWizardPollAndPaint)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
