#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"
#include "tests/engines/tube/TubeTestSignals.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace lumentide::tube;

// One stereo frame of the valve circuit on a programme-like signal, at the circuit rate of an
// output rate of 96 kHz: the reference's per-channel frame, or with paired the player's.
void runFrames(benchmark::State& state, TubeModel& model, bool paired = false)
{
    const auto signal = test::sweepWithNoise(96000.0, 1.0);
    size_t i = 0;
    for (auto _ : state)
    {
        const double l = 0.56 * signal.left[i];
        const double r = 0.56 * signal.right[i];
        const auto out = paired ? model.processFramePaired(l, r) : model.processFrame(l, r);
        benchmark::DoNotOptimize(out);
        i = i + 1 < signal.left.size() ? i + 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CircuitFrameCurveModel(benchmark::State& state)
{
    lumentide::test::TempFolder temp;
    const auto file = temp.file("curves.json");
    file.replaceWithText(test::conductingCurveModelJson());
    TubeModel model = test::rebuiltCircuit(file.getFullPathName().toStdString(), planForRate(96000.0, 8));
    runFrames(state, model);
}
BENCHMARK(BM_CircuitFrameCurveModel);

// The built-in calibration ends every sample at the cut-off exit of the plate solve.
void BM_CircuitFrameBuiltIn(benchmark::State& state)
{
    TubeModel model = test::rebuiltCircuit(TubeModel::builtInId, planForRate(96000.0, 8));
    runFrames(state, model);
}
BENCHMARK(BM_CircuitFrameBuiltIn);

void BM_CircuitFramePairedBuiltIn(benchmark::State& state)
{
    TubeModel model = test::rebuiltCircuit(TubeModel::builtInId, planForRate(96000.0, 8));
    runFrames(state, model, true);
}
BENCHMARK(BM_CircuitFramePairedBuiltIn);
} // namespace
