// Room streams: presentation skew, membership change to SYNCED and the leader's CPU per follower,
// and the skew a minute on between two DACs whose clocks differ, with headless players in namespaces
// of their own; and hashing a DSD512 room payload, against sha256sum on the same bytes.
#include "platform/system/Clock.h"
#include "playback/model/Sha256.h"
#include "tests/playback/model/RoomPlayer.h"
#include "tests/support/RoomNetwork.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

using lumentide::test::ownExecutable;
using namespace lumentide::test::room;
using lumentide::test::RoomNetwork;

namespace
{
using Clock = std::chrono::steady_clock;

// The figure is a running total, so one reading means little by itself; leaderCpuShare takes the
// difference of two.
double cpuSeconds(const PlayerProcess& player) { return player.get("cpu").getDoubleValue(); }

// The leader's CPU share over a stretch of play.
double leaderCpuShare(const PlayerProcess& leader, std::chrono::milliseconds stretch)
{
    // Divides by the time measured, not the stretch asked for, because a sleep may overrun. 0.1 s
    // of CPU over 2.0 s gives 0.05, which the counters show as 5 percent.
    const double before = cpuSeconds(leader);
    const auto start = Clock::now();
    std::this_thread::sleep_for(stretch);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpuSeconds(leader) - before) / seconds;
}

// Takes pointers because an initializer list would copy the players themselves. An empty list
// counts as synced.
bool allSynced(std::initializer_list<const PlayerProcess*> players)
{
    return std::all_of(players.begin(), players.end(),
                       [](const PlayerProcess* p) { return p->get("state") == "SYNCED"; });
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A leader plays alone, a follower joins mid-play, then a second: the time each membership change
// takes to SYNCED everywhere, the leader's CPU with 0, 1 and 2 followers, and the presentation skew
// of every room stream (first presented frames, leader against follower).
void RoomMembershipSkewAndLeaderCpu(benchmark::State& state)
{
    for (auto _ : state)
    {
        RoomNetwork network(3);
        lumentide::test::TempFolder temp;
        const auto track = temp.file("Album/ramp.wav");
        track.getParentDirectory().createDirectory();
        // The programme is 40 s long so that it outlasts the measuring: half a second, three
        // stretches of 2 s and two joins of up to 10 s come to 26.5 s, plus the second player's
        // start.
        lumentide::test::writeBytes(track, lumentide::test::pcmWav(rate, 2, 24, rampProgramme(rate * 40)));
        const auto command = ownExecutable();
        PlayerProcess leader(network.host(0), temp.folder(), "leader", command);
        PlayerProcess first(network.host(1), temp.folder(), "first", command);
        // Ends both players and returns nothing, so "return failed(...)" leaves the benchmark. The
        // second follower does not exist yet here, so its own error paths must finish it before
        // calling this.
        const auto failed = [&](const char* what)
        {
            state.SkipWithError(what);
            leader.finish();
            first.finish();
        };
        if (!network.ok() || !leader.started || !first.started
            || !first.waitFor([](const Status& s) { return field(s, "available") == "1"; }))
            return failed("players did not start");

        leader.send("play " + track.getFullPathName());
        if (!leader.waitFor([](const Status& s) { return field(s, "playing") == "1"; }))
            return failed("the leader did not play");
        // Keeps the start of play out of the baseline that the later CPU figures are compared
        // with.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double alone = leaderCpuShare(leader, std::chrono::milliseconds(2000));

        // Taken before the command is sent, so the join time includes its delivery and the polling
        // of the states.
        auto joined = Clock::now();
        first.send("join");
        if (!leader.waitFor(
                [&](const Status&) {
                    // Ignores the leader's status passed in and asks both players, since the
                    // leader's state alone does not show that the follower has synced.
                    return allSynced({&leader, &first});
                },
                std::chrono::milliseconds(10000)))
            return failed("the first follower did not sync");
        const double firstJoinMs = millisecondsSince(joined);
        const double withOne = leaderCpuShare(leader, std::chrono::milliseconds(2000));

        // Started only now, so that its launch does not disturb the figures for none and one
        // follower. The join clock is set again once it is available, which leaves the launch out
        // of the join time.
        PlayerProcess second(network.host(2), temp.folder(), "second", command);
        if (!second.waitFor([](const Status& s) { return field(s, "available") == "1"; }))
        {
            second.finish();
            return failed("the second player did not start");
        }
        joined = Clock::now();
        second.send("join");
        const auto restarted = [&](const Status&)
        {
            // The first two players may still show SYNCED from the earlier stream. Asking for a
            // second session on the first follower proves the room restarted; the count must be
            // exactly 2.
            return juce::StringArray::fromTokens(first.get("sessions"), ",", "").size() == 2
                   && allSynced({&leader, &first, &second});
        };
        if (!leader.waitFor(restarted, std::chrono::milliseconds(10000)))
        {
            second.finish();
            return failed("the second follower did not sync");
        }
        const double secondJoinMs = millisecondsSince(joined);
        const double withTwo = leaderCpuShare(leader, std::chrono::milliseconds(2000));
        // Must be read while the followers still run, as they are finished just below. The slower
        // of the two sets the limit.
        const double rtt = std::max(first.get("rtt").getDoubleValue(), second.get("rtt").getDoubleValue());

        const auto heard = sessions(leader.finish());
        const auto one = sessions(first.finish()), two = sessions(second.finish());
        double worstSkewUs = 0.0;
        int matched = 0;
        // Pairs each follower session with the leader's session of the same id and passes over
        // those without a partner. With no pair at all the worst skew stays 0, so streams_matched
        // must be read beside it.
        for (const auto* follower : {&one, &two})
            for (const auto& f : *follower)
                for (const auto& l : heard)
                    if (l.first == f.first)
                    {
                        // The cast makes the difference signed: a follower 600 ns ahead of the
                        // leader gives -600, then -0.6 us, and counts as 0.6 in the worst skew.
                        const auto skew = static_cast<double>(static_cast<int64_t>(f.firstNs - l.firstNs)) / 1e3;
                        worstSkewUs = std::max(worstSkewUs, std::abs(skew));
                        ++matched;
                    }

        state.counters["first_join_to_synced_ms"] = firstJoinMs;
        state.counters["second_join_to_synced_ms"] = secondJoinMs;
        state.counters["worst_skew_us"] = worstSkewUs;
        state.counters["streams_matched"] = matched;
        // One buffer plus one round trip, both in microseconds: a round trip of 0.2 ms adds 200.
        // It is reported beside the skew and fails nothing.
        state.counters["skew_limit_us"] = static_cast<double>(bufferNs) / 1e3 + rtt * 1e3;
        state.counters["leader_cpu_alone_pct"] = alone * 100.0;
        state.counters["leader_cpu_1_follower_pct"] = withOne * 100.0;
        state.counters["leader_cpu_2_followers_pct"] = withTwo * 100.0;
        // The mean cost of a follower over the baseline: 4 percent alone and 10 percent with two
        // gives 3 percent each.
        state.counters["leader_cpu_per_follower_pct"] = (withTwo - alone) / 2.0 * 100.0;
        state.counters["ratio_2_followers_to_alone"] = alone > 0.0 ? withTwo / alone : 0.0;
    }
}
BENCHMARK(RoomMembershipSkewAndLeaderCpu)->Iterations(1)->Unit(benchmark::kSecond);

// Two DACs 30 ppm either side of the host's clock, leader slow and follower fast: how far the
// follower's presentation stands from the leader's (its programme place against the leader's, in
// microseconds, positive when behind) a second after the room synced and a minute after that.
void RoomSkewOverAMinuteOnTwoDacClocks(benchmark::State& state)
{
    constexpr uint64_t second = 1000000000ull;
    for (auto _ : state)
    {
        RoomNetwork network(2);
        lumentide::test::TempFolder temp;
        const auto track = temp.file("Album/ramp.wav");
        DriftingRoom room(network.host(0), network.host(1), temp.folder(), ownExecutable());
        // 75 s covers the longest run: up to 10 s to sync, then 62 s until the wait below ends.
        if (!network.ok() || !writeRampTrack(track, 75))
            return state.SkipWithError("no room");
        if (const auto shown = room.join(); !shown.empty())
            return state.SkipWithError(("the follower did not join: " + shown).c_str());
        room.leader.send("play " + track.getFullPathName());
        if (!room.follower.waitForState("SYNCED", std::chrono::milliseconds(10000)))
            return state.SkipWithError("the room did not sync");
        // The first reading point lies a second after the sync was seen, the other 60 s later.
        const uint64_t fromNs = lumentide::platform::monotonicNanoseconds() + second, toNs = fromNs + 60 * second;
        // Watches only the clock, not the status. The extra second lets both records reach past
        // toNs before the players finish; 70 s leaves about 8 s to spare.
        if (!room.follower.waitFor([&](const Status&)
                                   { return lumentide::platform::monotonicNanoseconds() > toNs + second; },
                                   std::chrono::milliseconds(70000)))
            return state.SkipWithError("the minute did not pass");
        const auto line = room.follower.get("line");
        const auto heard = room.leader.finish(), played = room.follower.finish();
        // Compares both programme places at the same instant. Leader minus follower is positive
        // when the follower is behind; a difference of rate / 1000 frames gives 1000 us. Empty
        // when either player has no place at that time.
        const auto skewUs = [&](uint64_t ns) -> std::optional<double>
        {
            const auto l = programmeFrameAt(heard, ns), f = programmeFrameAt(played, ns);
            if (!l || !f)
                return std::nullopt;
            return (*l - *f) / rate * 1e6;
        };
        const auto start = skewUs(fromNs), end = skewUs(toNs);
        if (!start || !end)
            return state.SkipWithError(("a player stopped: " + describe(heard) + " / " + describe(played)).c_str());
        state.counters["skew_after_1s_us"] = *start;
        state.counters["skew_after_61s_us"] = *end;
        // For scale, clocks 60 ppm apart and left uncorrected would part by 3600 us in 60 s,
        // towards negative here because the follower is the fast one.
        state.counters["drift_over_60s_us"] = *end - *start;
        state.SetLabel(line.toStdString());
    }
}
BENCHMARK(RoomSkewOverAMinuteOnTwoDacClocks)->Iterations(1)->Unit(benchmark::kSecond);

// Ten seconds of DSD512 (2,822,400 bytes a second per channel), both channels, as the leader and
// each follower hash a room payload.
constexpr size_t dsd512BytesPerSecond = 2822400;
constexpr size_t payloadSeconds = 10;
// Carries the reference's mean time to Dsd512PayloadSha256, so the reference must be registered,
// and so run, first. It stays 0 when that benchmark is filtered out or cannot start its tool.
double sha256SumSeconds = 0.0;

// The same seed gives the same bytes, so both benchmarks hash identical payloads, while seeds 1
// and 2 keep the channels different.
std::vector<uint8_t> payloadChannel(uint8_t seed)
{
    std::vector<uint8_t> bytes(dsd512BytesPerSecond * payloadSeconds);
    uint32_t x = 0x9E3779B9u + seed;
    for (auto& b : bytes)
    {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after very short
        // cycles.
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The reference: coreutils' sha256sum over the same two channels in files.
void Dsd512PayloadSha256sum(benchmark::State& state)
{
    lumentide::test::TempFolder temp;
    const auto left = temp.file("left.dsd"), right = temp.file("right.dsd");
    lumentide::test::writeBytes(left, payloadChannel(1));
    lumentide::test::writeBytes(right, payloadChannel(2));
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        juce::ChildProcess sum;
        if (!sum.start(juce::StringArray{"sha256sum", left.getFullPathName(), right.getFullPathName()}))
            return state.SkipWithError("sha256sum did not start");
        // Reading until the output ends makes the time cover the whole run of the tool, its launch
        // and file reading included.
        benchmark::DoNotOptimize(sum.readAllProcessOutput());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    // The library may call this function several times while it settles the iteration count; the
    // last call's mean stands.
    sha256SumSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(2 * dsd512BytesPerSecond * payloadSeconds));
}
BENCHMARK(Dsd512PayloadSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond);

void Dsd512PayloadSha256(benchmark::State& state)
{
    const auto left = payloadChannel(1), right = payloadChannel(2);
    double total = 0.0;
    for (auto _ : state)
    {
        // Timed by hand as well, because the counters below need the mean in seconds inside the
        // function.
        const auto start = Clock::now();
        benchmark::DoNotOptimize(lumentide::ui::Sha256::of(left.data(), left.size()));
        benchmark::DoNotOptimize(lumentide::ui::Sha256::of(right.data(), right.size()));
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double seconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(2 * dsd512BytesPerSecond * payloadSeconds));
    // Ten seconds of payload hashed in 0.2 s gives 50.
    state.counters["times_real_time"] = static_cast<double>(payloadSeconds) / seconds;
    if (sha256SumSeconds > 0.0)
        state.counters["ratio_to_sha256sum"] = seconds / sha256SumSeconds;
}
BENCHMARK(Dsd512PayloadSha256)->Unit(benchmark::kMillisecond);
} // namespace
