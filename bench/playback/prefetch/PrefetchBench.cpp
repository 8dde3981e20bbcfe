// Track prefetch: the read of a local 256 MB file beside a plain read of the same file in 1 MB chunks
// (the ratio is printed), and the time from a queue change to the service having dropped the old read.
// The file is written once per run and then lies in the system's file cache, so the figures are those
// of a warm cache: the service's own cost, not the disk's.
//   build/bench/playback/playback_bench --benchmark_filter=Prefetch
#include "playback/prefetch/TrackPreloadService.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using lumentide::app::TrackPreloadService;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int64_t MB = 1048576;
constexpr int64_t fileBytes = 256 * MB;

struct Fixture
{
    Fixture()
    {
        service.startThread(juce::Thread::Priority::low);
        write(local, fileBytes);
        write(network, 10 * MB);
    }

    static void write(const juce::File& file, int64_t bytes)
    {
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out(file);
        std::vector<uint32_t> block(static_cast<size_t>(MB / 4));
        uint32_t state = 12345;
        for (int64_t done = 0; done < bytes; done += MB)
        {
            for (auto& word : block)
                word = state = state * 1664525u + 1013904223u;
            out.write(block.data(), static_cast<size_t>(MB));
        }
    }

    void waitSettled() const
    {
        while (!service.hasSettled())
            std::this_thread::yield();
    }

    lumentide::test::ScopedTestHome home;
    juce::File local = home.home().getChildFile("Music/large.wav");
    // A folder the path helper takes for a mounted SMB share.
    juce::File network = home.home().getChildFile("gvfs/smb-share:server=nas,share=music/ten.flac");
    TrackPreloadService service;
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

// The same bytes through the framework's file stream in 1 MB chunks into one fresh buffer.
double plainReadSeconds(const juce::File& file)
{
    const auto start = Clock::now();
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(fileBytes)), &std::free);
    juce::FileInputStream in(file);
    for (int64_t done = 0; done < fileBytes;)
    {
        const int got = in.read(buffer.get() + done, static_cast<int>(MB));
        if (got <= 0)
            break;
        done += got;
    }
    benchmark::DoNotOptimize(buffer.get());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PrefetchReadLocal256MB(benchmark::State& state)
{
    auto& f = fixture();
    std::atomic<int64_t> readEnd{0};
    f.service.setChunkHookForTesting(
        [&](const juce::String&, int64_t done)
        {
            if (done == fileBytes)
                readEnd = Clock::now().time_since_epoch().count();
        });
    double serviceTotal = 0.0, plainTotal = 0.0;
    for (auto _ : state)
    {
        readEnd = 0;
        const auto start = Clock::now();
        f.service.enqueue(f.local.getFullPathName());
        f.waitSettled();
        const double seconds =
            std::chrono::duration<double>(Clock::duration(readEnd.load()) - start.time_since_epoch()).count();
        state.SetIterationTime(seconds);
        serviceTotal += seconds;

        state.PauseTiming();
        f.service.clear();
        f.waitSettled();
        plainTotal += plainReadSeconds(f.local);
        state.ResumeTiming();
    }
    f.service.setChunkHookForTesting(nullptr);
    state.SetBytesProcessed(state.iterations() * fileBytes);
    state.counters["plain_read_ms"] = 1000.0 * plainTotal / static_cast<double>(state.iterations());
    state.counters["time_vs_plain_read"] = serviceTotal / plainTotal;
}
BENCHMARK(BM_PrefetchReadLocal256MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// From a queue change arriving while a read runs to the service having dropped that read and
// settled on the new queue. Argument 0: a local 256 MB file (no pauses); 1: a file on a network
// share (4 ms pauses between its 1 MB chunks).
void BM_PrefetchQueueChangeToStop(benchmark::State& state)
{
    auto& f = fixture();
    const auto& track = state.range(0) == 0 ? f.local : f.network;
    std::atomic<bool> reading{false};
    f.service.setChunkHookForTesting(
        [&](const juce::String& path, int64_t)
        {
            if (path == track.getFullPathName())
                reading = true;
        });
    const auto elsewhere = f.home.home().getChildFile("Music/not there.flac").getFullPathName();
    for (auto _ : state)
    {
        reading = false;
        f.service.enqueue(track.getFullPathName());
        while (!reading)
            std::this_thread::yield();
        const auto start = Clock::now();
        f.service.enqueue(elsewhere);
        f.waitSettled();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    f.service.setChunkHookForTesting(nullptr);
    f.service.clear();
    f.waitSettled();
}
BENCHMARK(BM_PrefetchQueueChangeToStop)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
} // namespace
