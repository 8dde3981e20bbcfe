/*
 * Times the valve model's parts one call at a time, from a full rebuild down to a single shaper
 * evaluation. Setup stands before the benchmark loop and so stays out of the timing; only the
 * rebuild benchmark loads and prepares a model inside its loop. Most inputs are swept through a
 * small range or follow a sine, so that successive calls work on changing values. DoNotOptimize
 * keeps the compiler from dropping results that nothing else reads.
 */
#include "engines/tube/TubeModel.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace lumentide::tube;

TubeModel preparedPreset(double rate)
{
    TubeModel model;
    model.load(TubeModel::builtInId);
    model.prepare(rate);
    return model;
}

// One row per grid voltage, one column per plate voltage: 13 rows of 17 currents in mA, in the
// order of Vg and Va.
PlateCurves sampleCurves()
{
    PlateCurves curves;
    for (int i = 0; i <= 16; ++i)
        curves.Va.push_back(25.0 * i);
    for (int j = 0; j <= 12; ++j)
        curves.Vg.push_back(-60.0 + 5.0 * j);
    for (double g : curves.Vg)
    {
        std::vector<double> row;
        // The inner max stops a negative base from reaching pow, which would return NaN for the
        // exponent 1.5. At 400 V and -30 V the base is 6.36, giving about 32 mA; at 300 V and -30
        // V it is negative, giving 0.
        for (double v : curves.Va)
            row.push_back(std::max(0.0, 0.002 * std::pow(std::max(0.0, v / 11.0 + g), 1.5)) * 1000.0);
        curves.Ia_mA.push_back(row);
    }
    return curves;
}

// What the engine does at every prepare and reset: fresh defaults, the preset, the coefficients.
void BM_TubeModelRebuildAndPrepare(benchmark::State& state)
{
    for (auto _ : state)
    {
        TubeModel model;
        model.load(TubeModel::builtInId);
        // Set between load and prepare, so that prepare runs with these values in place.
        model.circuitInputGain = 1.2;
        model.h2 = model.h3 = 0.0;
        model.prepare(96000.0);
        benchmark::DoNotOptimize(model.feedbackCoefficient);
    }
}
BENCHMARK(BM_TubeModelRebuildAndPrepare);

void BM_PlateCurrentKoren(benchmark::State& state)
{
    const TubeModel model = preparedPreset(96000.0);
    double grid = -37.2;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(model.plateCurrent(410.0, grid));
        // About 6,000 steps of 0.1 mV, then back to the start.
        grid = grid > -36.6 ? -37.2 : grid + 1e-4;
    }
}
BENCHMARK(BM_PlateCurrentKoren);

void BM_PlateCurrentCurveTable(benchmark::State& state)
{
    TubeModel model = preparedPreset(96000.0);
    // Switched after prepare, which has therefore seen only the preset. The sweep from -30 to -5 V
    // at 300 V stays inside the table's ranges.
    model.model = "curves";
    model.curves = sampleCurves();
    double grid = -30.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(model.plateCurrent(300.0, grid));
        grid = grid > -5.0 ? -30.0 : grid + 0.01;
    }
}
BENCHMARK(BM_PlateCurrentCurveTable);

void BM_GridConduction(benchmark::State& state)
{
    const TubeModel model = preparedPreset(96000.0);
    double grid = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(model.gridConduction(grid));
        grid = grid > 2.0 ? 0.0 : grid + 1e-3;
    }
}
BENCHMARK(BM_GridConduction);

void BM_SpeakerLoadStep(benchmark::State& state)
{
    TubeModel model = preparedPreset(96000.0);
    double phase = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(speakerLoadStep(model.speakerLoad[0], model, 0.5 * std::sin(phase), 0.01));
        // One sine period takes about 628 iterations.
        phase += 0.01;
    }
}
BENCHMARK(BM_SpeakerLoadStep);

void BM_PowerSupplyStep(benchmark::State& state)
{
    TubeModel model = preparedPreset(96000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(powerSupplyStep(model.powerSupply, model, 0.05, 1.0 / 96000.0));
}
BENCHMARK(BM_PowerSupplyStep);

void BM_TransformerStep(benchmark::State& state)
{
    TubeModel model = preparedPreset(96000.0);
    double phase = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(transformerStep(model.transformer[0], std::sin(phase), model, 0.012));
        phase += 0.01;
    }
}
BENCHMARK(BM_TransformerStep);

void BM_HarmonicShaper(benchmark::State& state)
{
    double x = -1.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(harmonicShaper(x, 0.045, 0.01));
        x = x > 1.0 ? -1.0 : x + 1e-3;
    }
}
BENCHMARK(BM_HarmonicShaper);

// The per-frame slow layer: programme analyser, 41 regulated amounts, writing them back.
void BM_AnalyserAndSlowRegulator(benchmark::State& state)
{
    TubeModel model = preparedPreset(96000.0);
    double phase = 0.0;
    for (auto _ : state)
    {
        // The factor 1.1 lets the two channels drift in and out of phase. The regulator reads the
        // analyser, so it has to follow the analyser's update to work on this frame.
        model.analyser.update(0.4 * std::sin(phase), 0.3 * std::sin(1.1 * phase));
        model.regulator.update(model.analyser);
        model.applySlowState();
        phase += 0.01;
    }
    benchmark::DoNotOptimize(model.pushpull_amt);
}
BENCHMARK(BM_AnalyserAndSlowRegulator);
} // namespace
