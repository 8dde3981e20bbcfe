// The background waveform build of a long hi-res file: it reads at most 1024 windows of 4096
// frames whatever the length, so this is mostly seeks in a 10-minute 96 kHz / 24-bit FLAC.
// Run inside a private network namespace (the model starts its Link node):
//   unshare --net -- bash -c 'ip link set lo up && build/bench/playback/playback_bench --benchmark_filter=Waveform'
#include "playback/model/TransportModel.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
bool makeLongFlac(const juce::File& target)
{
    juce::ChildProcess sox;
    const juce::StringArray argv{"sox",   "-n",  "-r",   "96000", "-b",  "24", "-c", "2", target.getFullPathName(),
                                 "synth", "600", "sine", "440",   "vol", "0.5"};
    return sox.start(argv) && sox.waitForProcessToFinish(300000) && sox.getExitCode() == 0 && target.existsAsFile();
}

void WaveformBuildOfTenMinuteHiResFlac(benchmark::State& state)
{
    lumentide::test::ScopedTestHome home;
    const auto file = home.home().getChildFile("long.flac");
    if (!makeLongFlac(file))
    {
        state.SkipWithError("sox could not make the FLAC file");
        return;
    }
    auto model = std::make_unique<lumentide::ui::TransportModel>();
    model->stopTimer();
    const auto built = [&model]
    {
        const juce::ScopedLock lock(model->waveformLock);
        return !model->liveWaveform.empty();
    };
    for (auto _ : state)
    {
        model->prepareWaveform(file.getFullPathName());
        while (!built() || model->waveformBuildRunning)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    model.reset();
}
BENCHMARK(WaveformBuildOfTenMinuteHiResFlac)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
