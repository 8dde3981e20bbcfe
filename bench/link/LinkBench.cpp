/*
 * Measures LinkNodes on separate hosts of a RoomNetwork: how closely and how fast a follower's
 * clock model finds a known shift, and how many PCM blocks a second reach one to three followers.
 * A CountingFollower counts from its node's callbacks while the benchmark polls its atomics with
 * waitUntil. The bare socket benchmark is registered before the PCM one and leaves its rate in
 * bareBlocksPerSecond for the later runs to divide by.
 */
#include "bench/link/LinkBenchLeader.h"
#include "link/LinkNode.h"
#include "link/LinkSession.h"
#include "platform/system/Clock.h"
#include "tests/support/RoomNetwork.h"
#include "tests/support/Spawn.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumentide::distributed;
using lumentide::platform::monotonicNanoseconds;
using lumentide::test::ownExecutable;
using lumentide::test::RoomNetwork;

namespace
{
constexpr int shiftSeconds = 7;
constexpr uint32_t blockFrames = 2048;
// Blocks per second the bare reference moved, for the ratio the node's runs print.
double bareBlocksPerSecond = 0.0;

// Tests the condition before the first sleep, so one that already holds costs nothing; after that
// it looks about once a millisecond, which is also the grain of times measured with it.
bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool hears(const LinkNode& node, const std::string& name)
{
    for (const auto& peer : node.peers())
        if (peer.name == name && peer.available)
            return true;
    return false;
}

// A follower in a namespace: joins the leader of that name and counts the blocks it receives.
struct CountingFollower
{
    CountingFollower(lumentide::test::NamespaceThread& host, const std::string& leaderName)
    {
        LinkNode::Callbacks callbacks;
        // Both callbacks capture this, so the object has to stay where it is; its atomics rule out
        // copying and moving.
        callbacks.onPcmBlock = [this](uint64_t, const float*, uint32_t) { ++blocks; };
        callbacks.onPreparePcm = [this](const PreparePcm&) { prepared = true; };
        host.run([&] { started = node.start("follower", std::move(callbacks), error); });
        std::string joinError;
        // Each step runs only if the one before held: node started, leader heard within 4 s, join
        // accepted, Joined reached within 2 s.
        joinedOk = started && waitUntil([&] { return hears(node, leaderName); }, 4000) && node.join(joinError)
                   && waitUntil([&] { return node.state == LinkNode::Joined; }, 2000);
    }
    LinkNode node;
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> prepared{false};
    bool started = false;
    bool joinedOk = false;
    std::string error;
};

// Offset error against a time namespace's shift, and the time the follower takes to lock and to
// become precise.
void ClockAgainstTimeNamespace(benchmark::State& state)
{
    for (auto _ : state)
    {
        RoomNetwork network(2);
        if (!network.ok())
        {
            state.SkipWithError("no namespaces");
            return;
        }
        // A new time namespace takes in only the children of the process that unshares it, hence
        // --fork. The trailing & lets the shell return at once, and 8 is how many seconds the
        // leader stays up.
        network.host(0).shell("unshare -T --monotonic " + std::to_string(shiftSeconds) + " --fork --kill-child "
                              + ownExecutable() + " " + lumentide::bench::shiftedLeaderFlag + " 8 >/dev/null 2>&1 &");
        CountingFollower follower(network.host(1), "shifted-leader");
        if (!follower.joinedOk)
        {
            state.SkipWithError("could not join");
            return;
        }
        const uint64_t joined = monotonicNanoseconds();
        // Both times count from the join, so the second contains the first: locked after 200 ms
        // and precise 300 ms later reads 200 and 500.
        waitUntil([&] { return follower.node.isClockLocked(); }, 3000);
        const double lockedMs = static_cast<double>(monotonicNanoseconds() - joined) / 1e6;
        waitUntil(
            [&]
            {
                std::lock_guard lock(follower.node.clockMutex);
                return follower.node.clockModel().isPrecise();
            },
            4000);
        const double preciseMs = static_cast<double>(monotonicNanoseconds() - joined) / 1e6;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a full window of samples
        // clock refers into the node, so the mutex stays held while the figures are read; declared
        // after follower, the lock is released before the node is destroyed.
        std::lock_guard lock(follower.node.clockMutex);
        const auto& clock = follower.node.clockModel();
        // The cast comes before the product because 7 * 1000000000 does not fit a 32-bit int. An
        // offset of 7000000450 ns gives an error of 450.
        state.counters["offset_error_ns"] =
            std::fabs(static_cast<double>(clock.offsetNs() - static_cast<int64_t>(shiftSeconds) * 1000000000));
        state.counters["round_trip_ns"] = static_cast<double>(clock.roundTripNs());
        state.counters["drift_ppm"] = clock.driftPpm();
        state.counters["to_locked_ms"] = lockedMs;
        state.counters["to_precise_ms"] = preciseMs;
    }
}
BENCHMARK(ClockAgainstTimeNamespace)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same bytes over the same kind of link with a bare socket and a reader that only
// drains them.
void BareTcpReference(benchmark::State& state)
{
    RoomNetwork network(2);
    if (!network.ok())
    {
        state.SkipWithError("no namespaces");
        return;
    }
    using lumentide::platform::net::Socket;
    // A socket stays in the network namespace of the thread that created it, so both ends are made
    // on their hosts while accepting, sending and receiving can run here.
    Socket listener, sender;
    network.host(1).run(
        [&]
        {
            listener.open(Socket::Kind::tcp);
            listener.enableAddressReuse();
            listener.bindAnyAddress(49551);
            listener.listen(1);
        });
    lumentide::platform::net::Ipv4Endpoint to;
    lumentide::platform::net::Ipv4Endpoint::parse(network.address(1), 49551, to);
    network.host(0).run([&] { sender = connectSession(to, 1500); });
    lumentide::platform::net::Ipv4Endpoint from;
    Socket accepted = listener.accept(from);
    std::atomic<uint64_t> received{0};
    std::thread reader(
        [&]
        {
            std::vector<uint8_t> buffer(1 << 16);
            for (long got; (got = accepted.receive(buffer.data(), buffer.size())) > 0;)
                received += static_cast<uint64_t>(got);
        });
    const size_t blockBytes = sizeof(BlockHeader) + blockFrames * 8;
    std::vector<uint8_t> block(blockBytes, 1);
    constexpr uint64_t blocksPerIteration = 256;
    uint64_t sent = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (uint64_t i = 0; i < blocksPerIteration; ++i)
            sendFrame(sender, block.data(), block.size());
        sent += blocksPerIteration;
        // received is never reset, so the target is the running total, with 4 bytes a block more
        // than sendFrame was given: 512 * (blockBytes + 4) after two iterations.
        waitUntil([&] { return received.load() >= sent * (blockBytes + 4); }, 10000);
    }
    bareBlocksPerSecond =
        static_cast<double>(sent) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The shutdown ends the reader's receive loop, and the join must come before the thread object
    // is destroyed, or the program terminates.
    sender.shutdown();
    accepted.shutdown();
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(sent * blockBytes));
    state.counters["blocks_per_s_per_follower"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BareTcpReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// PCM blocks of 2048 frames from a leader to each of N followers, timed until every follower has
// received every block.
void PcmBlocksPerFollower(benchmark::State& state)
{
    const int followerCount = static_cast<int>(state.range(0));
    RoomNetwork network(followerCount + 1);
    if (!network.ok())
    {
        state.SkipWithError("no namespaces");
        return;
    }
    LinkNode leader;
    std::string error;
    network.host(0).run([&] { leader.start("bench-leader", {}, error); });
    std::vector<std::unique_ptr<CountingFollower>> followers;
    for (int i = 1; i <= followerCount; ++i)
    {
        followers.push_back(std::make_unique<CountingFollower>(network.host(i), "bench-leader"));
        if (!followers.back()->joinedOk)
        {
            state.SkipWithError("could not join");
            return;
        }
    }
    network.host(0).run([&] { leader.startPcmSession(48000, false); });
    // Waiting for every follower's onPreparePcm keeps the session's set-up out of the timed loop.
    for (auto& follower : followers)
        waitUntil([&] { return follower->prepared.load(); }, 2000);
    std::vector<float> frames(blockFrames * 2, 0.25f);
    constexpr uint64_t blocksPerIteration = 256;
    uint64_t sent = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // The position in frames runs on across iterations: the second one starts at 256 * 2048 =
        // 524288.
        for (uint64_t i = 0; i < blocksPerIteration; ++i)
            leader.sendPcmBlock((sent + i) * blockFrames, frames.data(), blockFrames);
        sent += blocksPerIteration;
        for (auto& follower : followers)
            waitUntil([&] { return follower->blocks.load() >= sent; }, 10000);
    }
    const auto blockBytes = static_cast<int64_t>(sizeof(BlockHeader) + blockFrames * 8);
    state.SetBytesProcessed(static_cast<int64_t>(sent) * blockBytes);
    state.counters["blocks_per_s_per_follower"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    // Worked out here because a kIsRate counter is divided by time only after this function
    // returns. sent counts a block once however many followers get it: 256 blocks to three
    // followers are 256, not 768.
    const double rate =
        static_cast<double>(sent) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Still 0 when a filter left the reference out; the ratio is then not printed.
    if (bareBlocksPerSecond > 0.0)
        state.counters["vs_bare_tcp"] = rate / bareBlocksPerSecond;
    // Seconds of 48 kHz sound per second of run: an iteration carries 524288 / 48000, about 10.9
    // s, so one done in 0.1 s reads about 109.
    state.counters["realtime_x_48k"] =
        benchmark::Counter(static_cast<double>(sent * blockFrames) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(PcmBlocksPerFollower)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
