// Painting one page of the guide over the whole design, beside the bare fill of the same area.
#include "shell/guide/GuideOverlay.h"
#include "shell/painting/Typeface.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
void initialiseFramework() { lumentide::ui::useStableSansSerifFace(); }

void BM_PaintGuidePage(benchmark::State& state)
{
    initialiseFramework();
    lumentide::ui::LumentideGuideOverlay guide;
    guide.setBounds(0, 0, 1680, 980);
    guide.setPage(static_cast<int>(state.range(0)));
    juce::Image image(juce::Image::ARGB, 1680, 980, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        guide.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
BENCHMARK(BM_PaintGuidePage)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// The floor: one translucent fill of the same area, which every guide paint starts with.
void BM_FillGuideAreaOnly(benchmark::State& state)
{
    initialiseFramework();
    juce::Image image(juce::Image::ARGB, 1680, 980, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xfb010406));
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
BENCHMARK(BM_FillGuideAreaOnly)->Unit(benchmark::kMillisecond);
} // namespace
