// The crash writer's cost: from the moment a child process faults until its parent has reaped it,
// with the writer installed (report and dump written) against the same child without it.
#include "platform/crash/CrashDumpWriter.h"
#include "platform/system/RadioCrashContext.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// Nanoseconds from the child's last moment before its null write until it was reaped.
double crashToReapedNanos(bool withWriter, const juce::File& folder)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return 0.0;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (withWriter)
        {
            ::setenv("LOCALAPPDATA", folder.getFullPathName().toRawUTF8(), 1);
            lumentide::platform::installCrashDumpWriter();
            lumentide::platform::setRadioCrashContext(L"http://127.0.0.1:8000/stream", L"sandbox IPC PCM receive",
                                                      L"Sandboxed Media Foundation");
        }
        const auto before = Clock::now().time_since_epoch().count();
        if (::write(fds[1], &before, sizeof before) != sizeof before)
            ::_exit(1);
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        ::_exit(0);
    }
    ::close(fds[1]);
    Clock::rep before = 0;
    const bool read = ::read(fds[0], &before, sizeof before) == sizeof before;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto after = Clock::now().time_since_epoch().count();
    return read ? static_cast<double>(after - before) : 0.0;
}

void BM_CrashReportInChildProcess(benchmark::State& state)
{
    lumentide::test::TempFolder temp;
    double writer = 0.0, plain = 0.0;
    for (auto _ : state)
    {
        writer += crashToReapedNanos(true, temp.folder());
        plain += crashToReapedNanos(false, temp.folder());
        state.PauseTiming();
        temp.file("Lumentide/CrashDumps").deleteRecursively();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["writer_us"] = writer / n / 1000.0;
    state.counters["plain_us"] = plain / n / 1000.0;
    state.counters["ratio"] = plain > 0.0 ? writer / plain : 0.0;
}
BENCHMARK(BM_CrashReportInChildProcess)->Unit(benchmark::kMillisecond);
} // namespace
