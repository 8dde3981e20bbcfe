#include "engines/tube/TubeModel.h"
#include "engines/tube/TubeRatePlan.h"
#include "tests/engines/tube/TubeTestSignals.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <ctime>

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

// Processor seconds per frame of the reference's per-channel frame on the built-in calibration,
// over a quarter of a second, measured once per run.
double referenceSecondsPerFrame()
{
    static const double measured = []
    {
        TubeModel model = test::rebuiltCircuit(TubeModel::builtInId, planForRate(96000.0, 8));
        const auto signal = test::sweepWithNoise(96000.0, 1.0);
        size_t i = 0;
        size_t frames = 0;
        const std::clock_t start = std::clock();
        std::clock_t now = start;
        while (now - start < CLOCKS_PER_SEC / 4)
        {
            for (int n = 0; n < 1000; ++n, ++frames)
            {
                benchmark::DoNotOptimize(model.processFrame(0.56 * signal.left[i], 0.56 * signal.right[i]));
                i = i + 1 < signal.left.size() ? i + 1 : 0;
            }
            now = std::clock();
        }
        return static_cast<double>(now - start) / CLOCKS_PER_SEC / static_cast<double>(frames);
    }();
    return measured;
}

// The player's paired frame, with the drive network's fast order; vs_reference is its time over the
// reference frame's, both in this run.
void BM_CircuitFramePairedBuiltIn(benchmark::State& state)
{
    const double reference = referenceSecondsPerFrame();
    TubeModel model = test::rebuiltCircuit(TubeModel::builtInId, planForRate(96000.0, 8));
    model.fastDriveNetwork = true;
    runFrames(state, model, true);
    state.counters["vs_reference"] = benchmark::Counter(static_cast<double>(state.iterations()) * reference,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CircuitFramePairedBuiltIn);
} // namespace
