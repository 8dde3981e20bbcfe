// Painting the navigation column at its design size, against painting only its panel card.
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/model/TransportModel.h"
#include "shell/painting/Painters.h"
#include "shell/frame/Sidebar.h"
#include "shell/painting/Typeface.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

using namespace lumentide;

namespace
{
// Each iteration paints the column and then the card into the same image, so the time the
// benchmark itself reports covers both; the separate figures come from the clock readings summed
// here and are published as counters.
void BM_PaintSidebar(benchmark::State& state)
{
    ui::useStableSansSerifFace();
    test::ScopedTestHome home;
    auto model = std::make_unique<ui::TransportModel>();
    model->stopTimer();
    auto devices = std::make_unique<ui::AudioDeviceModel>();
    {
        // The sidebar is built on references to the model and the devices, so this scope ends its
        // life before both are reset below.
        ui::Sidebar sidebar(*model, *devices);
        sidebar.setSize(280, 980);
        juce::Image image(juce::Image::ARGB, 280, 980, true);
        using Clock = std::chrono::steady_clock;
        Clock::duration column{}, card{};
        for (auto _ : state)
        {
            const auto t0 = Clock::now();
            {
                juce::Graphics g(image);
                sidebar.paintEntireComponent(g, true);
            }
            // Read after the inner scope has closed, so destroying the graphics context counts
            // towards the column, as it does for the card.
            const auto t1 = Clock::now();
            {
                juce::Graphics g(image);
                ui::drawPanelCard(g, image.getBounds().toFloat(), 9.0f, juce::Colours::transparentBlack, false);
            }
            card += Clock::now() - t1;
            column += t1 - t0;
            benchmark::DoNotOptimize(image.getPixelAt(100, 100));
        }
        const auto n = static_cast<double>(state.iterations());
        // Mean per iteration: 3 ms summed over 1000 iterations gives 3 microseconds.
        const auto us = [n](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
        state.counters["column_us"] = us(column);
        state.counters["card_only_us"] = us(card);
        state.counters["ratio"] = us(card) > 0.0 ? us(column) / us(card) : 0.0;
    }
    devices.reset();
    model.reset();
}
BENCHMARK(BM_PaintSidebar)->Unit(benchmark::kMicrosecond);
} // namespace
