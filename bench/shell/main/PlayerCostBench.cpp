// What the whole player costs, as the run command starts it (Xvfb, the private silent sound server):
// idle, with the guide open, playing each listening mode at 44.1 and 96 kHz (DIRECT also with the
// window out of sight, as a window manager minimises it), and stopped after a long play (also beside
// a player started anew, over the same seconds); beside an empty window of the same framework,
// paplay of the same files through the same sink, aplay of them through ALSA's "default" (the path the
// player's shared stream takes) at the player's periods, and the TUBE, VINYL and AURA engines on their
// own, all in one run. Run it alone, inside a private network namespace, as
//   unshare --net -- bash -c 'ip link set lo up && build/bench/shell/shell_bench --benchmark_filter=WholePlayer'
// LUMENTIDE_BENCH_USE_SECONDS sets how long the player plays before the "stopped after use" figures
// (600 by default, at least 180: the idle, guide and DIRECT figures and a round of the modes come first). The machine
// is shared: every figure is the median of several windows, and the modes are measured in rounds over the whole play,
// each mode beside its own round's DIRECT, also as a steady figure that the stalls of a virtual machine's processors do
// not move (see windowCost).
#include "engines/tube/LegacyContinuumTubeEngine.h"
#include "engines/vinyl/VinylEngineV90Reference.h"
#include "platform/audio/alsa/AlsaAudioSystem.h"
#include "playback/output/RoomFirConvolver.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/shell/support/DesignMapping.h"
#include "tests/shell/support/Desktop.h"
#include "tests/shell/support/SilentSoundServer.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

using namespace lumentide;

namespace
{
using namespace std::chrono_literals;

constexpr double measureSeconds = 8.0;
constexpr const char* modeNames[] = {"DIRECT", "TUBE", "VINYL", "AURA"};
constexpr double modeCardX[] = {444, 707, 970, 1233}; // design points of the four mode cards
constexpr double modeCardY = 563;

// Percent of one core each process took over the same few seconds.
std::vector<double> corePercents(const std::vector<pid_t>& pids, double seconds = measureSeconds)
{
    std::vector<double> before;
    for (const auto pid : pids)
        before.push_back(test::cpuSecondsOf(pid));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> percents;
    for (size_t i = 0; i < pids.size(); ++i)
        percents.push_back(100.0 * (test::cpuSecondsOf(pids[i]) - before[i]) / wall);
    return percents;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// The median of a few windows for each process, all measured over the same windows, so one burst of
// another process does not make a figure and a drift of the machine's load falls on all alike.
std::vector<double> settledCorePercents(const std::vector<pid_t>& pids, int windows = 3)
{
    std::vector<std::vector<double>> figures(pids.size());
    for (int w = 0; w < windows; ++w)
    {
        const auto percents = corePercents(pids);
        for (size_t i = 0; i < pids.size(); ++i)
            figures[i].push_back(percents[i]);
    }
    std::vector<double> medians;
    for (auto& f : figures)
        medians.push_back(median(std::move(f)));
    return medians;
}

double settledCorePercent(pid_t pid) { return settledCorePercents({pid})[0]; }

struct WindowCost
{
    double mean = 0;   // percent of a core over the window, as every other figure
    double steady = 0; // the median of its one-second slices of run time
};

// On this virtual machine a processor stalls now and then for a few seconds while a thread is on
// it: that thread's run time grows severalfold while a profiler's samples of it do not, and aplay's
// threads show the same. The median of one-second slices is what a window costs without them.
WindowCost windowCost(pid_t pid)
{
    const double cpuBefore = test::cpuSecondsOf(pid);
    const auto start = std::chrono::steady_clock::now();
    auto sliceStart = start;
    double run = test::runSecondsOfThreads(pid);
    std::vector<double> slices;
    for (int s = 1; s <= static_cast<int>(measureSeconds); ++s)
    {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        const auto now = std::chrono::steady_clock::now();
        const double runNow = test::runSecondsOfThreads(pid);
        slices.push_back(100.0 * (runNow - run) / std::chrono::duration<double>(now - sliceStart).count());
        run = runNow;
        sliceStart = now;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {100.0 * (test::cpuSecondsOf(pid) - cpuBefore) / wall, median(std::move(slices))};
}

bool makeTrack(const juce::File& file, int rate, int bits, int seconds)
{
    juce::ChildProcess sox;
    const juce::StringArray argv{"sox",
                                 "-n",
                                 "-r",
                                 juce::String(rate),
                                 "-b",
                                 juce::String(bits),
                                 "-c",
                                 "2",
                                 file.getFullPathName(),
                                 "synth",
                                 juce::String(seconds),
                                 "pinknoise",
                                 "vol",
                                 "0.3"};
    return sox.start(argv) && sox.waitForProcessToFinish(120000) && sox.getExitCode() == 0 && file.existsAsFile();
}

// The first seconds of a track in the file's format (by its name), at the bits given or the track's own.
bool makeExcerpt(const juce::File& track, const juce::File& excerpt, int seconds, int bits = 0)
{
    juce::StringArray argv{"sox", track.getFullPathName()};
    if (bits > 0)
        argv.addArray({"-b", juce::String(bits)});
    argv.addArray({excerpt.getFullPathName(), "trim", "0", juce::String(seconds)});
    return test::tools::run(argv) && excerpt.existsAsFile();
}

// What a reference player costs, settled, playing through the sound server.
double settledCostOfPlayer(const std::vector<std::string>& argv, const test::SilentSoundServer& server)
{
    const auto pid = test::spawn(argv, server.environment());
    std::this_thread::sleep_for(2s);
    const double cost = settledCorePercent(pid);
    test::stopProcess(pid);
    return cost;
}

// Percent of one core an engine takes on its own at the rate, on 512-frame blocks of noise.
template <typename Engine>
double engineCorePercent(Engine& engine, double rate)
{
    constexpr int block = 512;
    engine.prepare(rate, block);
    std::vector<float> left(block), right(block);
    uint32_t noise = 1u;
    const int blocks = static_cast<int>(3.0 * rate / block);
    const auto start = std::clock();
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            left[static_cast<size_t>(i)] = static_cast<float>(noise >> 8) * (0.6f / 16777216.0f) - 0.3f;
            right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
        }
        engine.process(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
    }
    const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    return 100.0 * cpu / (blocks * block / rate);
}

// AURA's engine: the room correction filter as the player runs it, on both channels. The player
// this benchmark starts has measured no room, so its AURA runs no filter at all.
class RoomFirEngine
{
public:
    explicit RoomFirEngine(size_t taps)
    {
        std::vector<float> filter(taps);
        for (size_t k = 0; k < taps; ++k)
            filter[k] = (k % 2 == 0 ? 0.5f : -0.5f) / static_cast<float>(1 + k);
        fir.install(filter, filter);
    }
    void prepare(double rate, int) { fir.prepare(rate); }
    void process(float* left, float* right, int frames) { fir.process(left, right, static_cast<uint32_t>(frames)); }

private:
    app::RoomFirConvolver fir;
};

struct PlayerFigures
{
    double idle = 0, idleMiB = 0, guide = 0;
    std::map<std::string, double> playing, playingMiB;
    std::map<std::string, std::vector<double>> overDirect; // each mode minus DIRECT, round by round
    std::map<std::string, double> steadyOverDirect;        // the median over rounds of the same of steady costs
    std::map<std::string, int> rounds;
    double stopped = 0, stoppedMiB = 0;
    double freshBeside = 0, freshBesideMiB = 0; // a player started anew, measured beside the stopped one
    double paused = 0, pausedMiB = 0;
    double directInSight = 0, directOutOfSight = 0; // playing DIRECT 44.1, the window mapped and not
    double endedLate = 0;                           // seconds the 44.1 kHz play ended after the track's length
};

class PlayerSession
{
public:
    PlayerSession(const test::VirtualDisplay& d, const test::SilentSoundServer& server, const juce::File& folder)
        : display(d), player(d, server.environment(), folder.getFullPathName().toStdString())
    {
        const auto windows = display.waitForWindows("^Lumentide$");
        if (!windows.empty())
        {
            window = windows[0];
            mapping = std::make_unique<test::DesignMapping>(display.geometry(window));
        }
    }

    bool ok() const { return mapping != nullptr && player.isRunning(); }
    pid_t pid() const { return player.pid(); }

    void click(double x, double y) const
    {
        const auto p = mapping->map(x, y);
        display.click(window, p.x, p.y);
    }

    void openGuide() const { click(1629 + 19, 12 + 20); }
    void closeGuide() const { display.run({"xdotool", "key", "--window", window, "Escape"}); }
    void selectMode(int mode) const { click(modeCardX[mode], modeCardY); }

    // Play while playing pauses.
    void pause() const { click(870, 486); }

    // Out of sight as a window manager minimises a window, and back: unmapped, mapped again.
    void setOutOfSight(bool outOfSight) const
    {
        display.run({"xdotool", outOfSight ? "windowunmap" : "windowmap", "--sync", window});
    }

    // Play with nothing loaded opens the chooser in the player's folder, where the track is alone.
    bool playTheTrack() const
    {
        for (int i = 0; i < 10; ++i)
        {
            click(870, 486);
            const auto choosers = display.waitForWindows("^Open tracks, album or music folder$", 1, 2000);
            if (!choosers.empty())
            {
                display.click(choosers[0], 80, 94, 2);
                return true;
            }
        }
        return false;
    }

private:
    const test::VirtualDisplay& display;
    test::PlayerProcess player;
    std::string window;
    std::unique_ptr<test::DesignMapping> mapping;
};

// Rounds of all four modes until the deadline (at least one), each mode measured after it settled;
// a mode's cost over DIRECT is taken within its round, so a drift of the machine's load between
// rounds cancels.
void measureModes(const PlayerSession& session, PlayerFigures& figures, const std::string& rateName,
                  std::chrono::steady_clock::time_point deadline)
{
    constexpr auto roundLength = 4 * (3s + std::chrono::duration<double>(measureSeconds) + 1s);
    std::map<std::string, std::vector<double>> costs, overDirect, steadyOverDirect;
    int rounds = 0;
    do
    {
        WindowCost direct;
        for (int mode = 0; mode < 4; ++mode)
        {
            session.selectMode(mode);
            std::this_thread::sleep_for(3s);
            const auto key = std::string(modeNames[mode]) + " " + rateName;
            const auto cost = windowCost(session.pid());
            costs[key].push_back(cost.mean);
            if (mode == 0)
                direct = cost;
            else
            {
                overDirect[key].push_back(cost.mean - direct.mean);
                steadyOverDirect[key].push_back(cost.steady - direct.steady);
            }
            figures.playingMiB[key] = test::residentMiBOf(session.pid());
        }
        ++rounds;
    } while (std::chrono::steady_clock::now() + roundLength < deadline);
    session.selectMode(0);
    for (auto& [key, values] : costs)
        figures.playing[key] = median(values);
    figures.overDirect.insert(overDirect.begin(), overDirect.end());
    for (auto& [key, values] : steadyOverDirect)
        figures.steadyOverDirect[key] = median(values);
    figures.rounds[rateName] = rounds;
}

void BM_WholePlayerCost(benchmark::State& state)
{
    if (!test::onlyLoopbackNetwork())
    {
        state.SkipWithError("run inside a private network namespace (unshare --net)");
        return;
    }
    test::VirtualDisplay display;
    test::SilentSoundServer server;
    if (!display.isRunning() || !server.isRunning())
    {
        state.SkipWithError("Xvfb or the silent sound server did not start");
        return;
    }
    const char* useText = std::getenv("LUMENTIDE_BENCH_USE_SECONDS");
    const int useSeconds = useText != nullptr ? std::max(180, std::atoi(useText)) : 600;

    // The players' folders hold their track alone: the player plays on through a folder's other files.
    test::TempFolder folder44, folder96, waves;
    const auto track44 = folder44.file("track.flac"), track96 = folder96.file("track.flac");
    const int seconds96 = std::min(useSeconds, 200);
    // Long enough for the settled figure (three windows) and its start.
    const int waveSeconds = static_cast<int>(3 * measureSeconds) + 10;
    const auto wave44 = waves.file("44.wav"), wave96 = waves.file("96.wav");
    // paplay plays a 24-bit FLAC through this sink far faster than real time, so it gets the same
    // sound at 16 bits.
    const auto paplay96 = waves.file("96-16.flac");
    if (!makeTrack(track44, 44100, 16, useSeconds) || !makeTrack(track96, 96000, 24, seconds96)
        || !makeExcerpt(track44, wave44, waveSeconds) || !makeExcerpt(track96, wave96, waveSeconds)
        || !makeExcerpt(track96, paplay96, waveSeconds, 16))
    {
        state.SkipWithError("sox could not write the tracks");
        return;
    }

    for (auto _ : state)
    {
        // The empty window of the same framework build.
        double emptyIdle = 0, emptyMiB = 0;
        {
            test::PlayerProcess empty(display, {}, {}, LUMENTIDE_EMPTY_WINDOW_PATH);
            display.waitForWindows("^Empty JUCE Window$");
            std::this_thread::sleep_for(2s);
            emptyIdle = settledCorePercent(empty.pid());
            emptyMiB = test::residentMiBOf(empty.pid());
        }

        // paplay of the same sound through the same sink.
        std::map<std::string, double> paplay;
        for (const auto& [name, file] :
             {std::pair{std::string("44.1"), track44}, std::pair{std::string("96"), paplay96}})
            paplay[name] = settledCostOfPlayer({"paplay", file.getFullPathName().toStdString()}, server);

        // aplay of the same sound through ALSA's "default", as the player's shared stream opens it,
        // with the player's periods: that output path on its own.
        std::map<std::string, double> aplay;
        for (const auto& [name, file] : {std::pair{std::string("44.1"), wave44}, std::pair{std::string("96"), wave96}})
        {
            using platform::audio::alsa::sharedPeriod100ns, platform::audio::alsa::sharedPeriodsPerBuffer;
            aplay[name] = settledCostOfPlayer(
                {"aplay", "-q", "-D", "default", "--period-time=" + std::to_string(sharedPeriod100ns / 10),
                 "--buffer-time=" + std::to_string(sharedPeriod100ns / 10 * sharedPeriodsPerBuffer),
                 file.getFullPathName().toStdString()},
                server);
        }

        std::map<std::string, double> engine;
        for (const double rate : {44100.0, 96000.0})
        {
            const auto name = rate < 50000 ? std::string(" 44.1") : std::string(" 96");
            auto tube = createLegacyContinuumTubeEngine();
            tube->loadModel(":lumentide:embedded:el34");
            engine["TUBE" + name] = engineCorePercent(*tube, rate);
            auto vinyl = createVinylEngineV90Reference();
            engine["VINYL" + name] = engineCorePercent(*vinyl, rate);
            // The correction of 512 taps AURA designs by default, and the longest it takes.
            RoomFirEngine aura(512), longest(app::RoomFirConvolver::maxTaps);
            engine["AURA" + name] = engineCorePercent(aura, rate);
            engine["AURA longest" + name] = engineCorePercent(longest, rate);
        }

        PlayerFigures fresh;
        {
            PlayerSession session(display, server, folder44.folder());
            if (!session.ok())
            {
                state.SkipWithError("the player's window did not appear");
                return;
            }
            std::this_thread::sleep_for(3s);
            fresh.idle = settledCorePercent(session.pid());
            fresh.idleMiB = test::residentMiBOf(session.pid());
            session.openGuide();
            std::this_thread::sleep_for(1s);
            fresh.guide = settledCorePercent(session.pid());
            session.closeGuide();
            std::this_thread::sleep_for(1s);

            const auto started = std::chrono::steady_clock::now();
            if (!session.playTheTrack())
            {
                state.SkipWithError("the file chooser did not open");
                return;
            }
            std::this_thread::sleep_for(3s);
            // DIRECT in sight, then out of sight, one after the other.
            session.selectMode(0);
            std::this_thread::sleep_for(3s);
            fresh.directInSight = settledCorePercent(session.pid());
            session.setOutOfSight(true);
            std::this_thread::sleep_for(3s);
            fresh.directOutOfSight = settledCorePercent(session.pid());
            session.setOutOfSight(false);
            std::this_thread::sleep_for(2s);
            measureModes(session, fresh, "44.1", started + std::chrono::seconds(useSeconds - 10));
            // Played to its end in DIRECT, then stopped. Each mode change starts the output again at
            // the position, so the play ends some seconds after the clock says: its stream corks
            // then. The memory of the track goes back in the seconds after.
            std::this_thread::sleep_until(started + std::chrono::seconds(useSeconds));
            if (!server.allStreamsCorkWithin(180))
            {
                state.SkipWithError("the player still played three minutes after the track's length");
                return;
            }
            fresh.endedLate =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - useSeconds;
            std::this_thread::sleep_for(10s);
            // Against a player started now and measured over the same seconds: the fresh idle of the
            // first minutes is a quarter of an hour away, and the machine's load moves in between.
            test::PlayerProcess beside(display, server.environment(),
                                       folder44.folder().getFullPathName().toStdString());
            if (display.waitForWindows("^Lumentide$", 2).size() < 2 || !beside.isRunning())
            {
                state.SkipWithError("the second player's window did not appear");
                return;
            }
            std::this_thread::sleep_for(3s);
            const auto both = settledCorePercents({session.pid(), beside.pid()});
            fresh.stopped = both[0];
            fresh.freshBeside = both[1];
            fresh.stoppedMiB = test::residentMiBOf(session.pid());
            fresh.freshBesideMiB = test::residentMiBOf(beside.pid());
        }
        {
            PlayerSession session(display, server, folder96.folder());
            const auto started = std::chrono::steady_clock::now();
            if (!session.ok() || !session.playTheTrack())
            {
                state.SkipWithError("the 96 kHz player did not play");
                return;
            }
            std::this_thread::sleep_for(3s);
            measureModes(session, fresh, "96", started + std::chrono::seconds(seconds96 - 10));
            session.pause();
            std::this_thread::sleep_for(3s);
            fresh.paused = settledCorePercent(session.pid());
            fresh.pausedMiB = test::residentMiBOf(session.pid());
        }

        std::printf("\n%-28s %8s %8s   %s\n", "state", "% core", "MiB", "reference, same run");
        std::printf("%-28s %8.1f %8.1f   empty JUCE window %.1f %% (%.1f MiB): %.2fx\n", "idle on TRANSPORT",
                    fresh.idle, fresh.idleMiB, emptyIdle, emptyMiB, fresh.idle / std::max(0.01, emptyIdle));
        std::printf("%-28s %8.1f %8s   idle + %.1f points\n", "guide open", fresh.guide, "", fresh.guide - fresh.idle);
        for (const auto& rate : {std::string("44.1"), std::string("96")})
        {
            const double direct = fresh.playing["DIRECT " + rate];
            std::printf("%-28s %8.1f %8.1f   idle + %.1f points; paplay %.1f %%: idle + %.2fx paplay (median of %d "
                        "rounds); aplay at the player's periods %.1f %% (%.2fx paplay)\n",
                        ("playing DIRECT " + rate).c_str(), direct, fresh.playingMiB["DIRECT " + rate],
                        direct - fresh.idle, paplay[rate], (direct - fresh.idle) / std::max(0.01, paplay[rate]),
                        fresh.rounds[rate], aplay[rate], aplay[rate] / std::max(0.01, paplay[rate]));
            for (const auto* mode : {"TUBE", "VINYL", "AURA"})
            {
                const auto key = std::string(mode) + " " + rate;
                const double cost = fresh.playing[key];
                const double own = engine.at(key);
                const double over = median(fresh.overDirect[key]);
                std::printf("%-28s %8.1f %8.1f   DIRECT + %.1f points; engine alone %.1f %%: DIRECT + %.2fx engine",
                            ("playing " + key).c_str(), cost, fresh.playingMiB[key], over, own,
                            over / std::max(0.01, own));
                if (std::string(mode) == "AURA")
                    std::printf(" (room filter of 512 taps; %.1f %% at %zu; none runs here)",
                                engine["AURA longest " + rate], app::RoomFirConvolver::maxTaps);
                // The spread shows whether a median stands for the rounds or for a burst among them.
                std::printf("; rounds over DIRECT:");
                for (const double value : fresh.overDirect[key])
                    std::printf(" %+.1f", value);
                const double steady = fresh.steadyOverDirect[key];
                std::printf("; steady: DIRECT + %.1f points, %.2fx engine\n", steady, steady / std::max(0.01, own));
            }
        }
        std::printf("%-28s %8.1f %8s   idle + %.1f points; in sight just before: %.1f %% (idle + %.1f points)\n",
                    "playing DIRECT 44.1 unseen", fresh.directOutOfSight, "", fresh.directOutOfSight - fresh.idle,
                    fresh.directInSight, fresh.directInSight - fresh.idle);
        std::printf("%-28s %8.1f %8.1f   %.2fx fresh idle, resident %.2fx fresh (after %d s of play, which "
                    "ended %.0f s after the track's length)\n",
                    "stopped after use", fresh.stopped, fresh.stoppedMiB, fresh.stopped / std::max(0.01, fresh.idle),
                    fresh.stoppedMiB / std::max(0.01, fresh.idleMiB), useSeconds, fresh.endedLate);
        std::printf("%-28s %8.1f %8.1f   stopped after use: %.2fx, resident %.2fx (same seconds)\n",
                    "fresh player beside it", fresh.freshBeside, fresh.freshBesideMiB,
                    fresh.stopped / std::max(0.01, fresh.freshBeside),
                    fresh.stoppedMiB / std::max(0.01, fresh.freshBesideMiB));

        std::printf("%-28s %8.1f %8.1f   %.2fx fresh idle (the 96 kHz track, after its rounds)\n", "paused",
                    fresh.paused, fresh.pausedMiB, fresh.paused / std::max(0.01, fresh.idle));

        state.counters["idle_pct"] = fresh.idle;
        state.counters["idle_vs_empty"] = fresh.idle / std::max(0.01, emptyIdle);
        state.counters["guide_minus_idle"] = fresh.guide - fresh.idle;
        state.counters["stopped_vs_idle"] = fresh.stopped / std::max(0.01, fresh.idle);
        state.counters["stopped_MiB_vs_fresh"] = fresh.stoppedMiB / std::max(0.01, fresh.idleMiB);
        state.counters["stopped_vs_fresh_beside"] = fresh.stopped / std::max(0.01, fresh.freshBeside);
        state.counters["unseen_minus_idle"] = fresh.directOutOfSight - fresh.idle;
    }
}
BENCHMARK(BM_WholePlayerCost)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
