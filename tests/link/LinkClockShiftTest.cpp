#include "platform/system/Clock.h"
#include "tests/link/LinkTestNode.h"
#include "tests/support/RoomNetwork.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace lumentide::distributed;
using lumentide::test::LinkTestNode;
using lumentide::test::ownExecutable;
using lumentide::test::RoomNetwork;
using lumentide::test::ScopedChild;
using namespace std::chrono_literals;

namespace
{
constexpr int64_t shiftSeconds = 7;
constexpr const char* reportVariable = "LUMENTIDE_LINK_CHILD_REPORT";

// The leader's report: "state N" lines, then "exit T" with its own clock at the end.
struct ChildReport
{
    bool leading = false;
    uint64_t exitNs = 0;
};

ChildReport readReport(const juce::File& file)
{
    ChildReport report;
    juce::StringArray lines;
    file.readLines(lines);
    for (const auto& line : lines)
    {
        if (line == "state 3")
            report.leading = true;
        if (line.startsWith("exit "))
            report.exitNs = static_cast<uint64_t>(line.substring(5).getLargeIntValue());
    }
    return report;
}
} // namespace

// Runs only as the child process of the test below: a leader in a time namespace that, once told
// (a file beside its report), dies without a word.
TEST(LinkRoomChild, ShiftedLeader)
{
    const char* reportPath = std::getenv(reportVariable);
    if (reportPath == nullptr)
        GTEST_SKIP() << "started by LinkRoom.ClockOffsetAndLeaderSilence";
    const auto dieFile = juce::File(juce::String::fromUTF8(reportPath)).getSiblingFile("die");
    std::FILE* report = std::fopen(reportPath, "w");
    LinkNode node;
    std::string error;
    if (report == nullptr || !node.start("shifted-leader", {}, error))
        std::_Exit(1);
    int32_t last = -1;
    // A leader its test has lost ends on its own.
    const uint64_t end = lumentide::platform::monotonicNanoseconds() + 120000000000ull;
    while (!dieFile.exists() && lumentide::platform::monotonicNanoseconds() < end)
    {
        if (node.state != last)
        {
            last = node.state;
            std::fprintf(report, "state %d\n", last);
            std::fflush(report);
        }
        std::this_thread::sleep_for(5ms);
    }
    std::fprintf(report, "exit %llu\n", static_cast<unsigned long long>(lumentide::platform::monotonicNanoseconds()));
    std::fclose(report);
    std::_Exit(0);
}

TEST(LinkRoom, ClockOffsetAndLeaderSilence)
{
    RoomNetwork network(2);
    ASSERT_TRUE(network.ok());
    lumentide::test::TempFolder temp;
    const auto reportFile = temp.file("leader.txt");
    // Ended with the test, whatever way it ends.
    ScopedChild leader(
        network.host(0).spawn({"unshare", "-T", "--monotonic", std::to_string(shiftSeconds), "--fork", "--kill-child",
                               ownExecutable(), "--gtest_filter=LinkRoomChild.ShiftedLeader"},
                              {{reportVariable, reportFile.getFullPathName().toStdString()}}));
    ASSERT_TRUE(leader.held());

    // The limits only bound waits for what must happen; a loaded machine may take a while to start.
    LinkTestNode follower(network.host(1), "follower");
    ASSERT_TRUE(follower.started);
    auto leaderHeard = [&]
    {
        const auto peers = follower.node.peers();
        return !peers.empty() && peers[0].name == "shifted-leader";
    };
    ASSERT_TRUE(follower.waitUntil(leaderHeard));
    std::string error;
    ASSERT_TRUE(follower.node.join(error)) << error;
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.state == LinkNode::Joined; }));
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.isClockLocked(); }));
    EXPECT_TRUE(readReport(reportFile).leading);

    // The fitted offset (leader minus follower) is the namespace's shift, within the round trips of the
    // exchanges it was fitted on (each is off by at most half its own; a loaded machine lengthens them),
    // once the fit holds a full window of exchanges.
    auto samples = [&]
    {
        std::lock_guard lock(follower.node.clockMutex);
        return follower.node.clockModel().sampleCount();
    };
    ASSERT_TRUE(follower.waitUntil([&] { return samples() == LinkClockModel::maximumSamples; }));
    {
        std::lock_guard lock(follower.node.clockMutex);
        const auto& clock = follower.node.clockModel();
        const int64_t offsetError = clock.offsetNs() - shiftSeconds * 1000000000;
        EXPECT_LE(std::llabs(offsetError), static_cast<long long>(clock.fitRoundTripNs()))
            << "offset " << clock.offsetNs() << " round trips " << clock.roundTripNs() << " to "
            << clock.fitRoundTripNs();
    }

    // The leader dies: a little over five seconds later the follower is alone, told once. The follower
    // heard it last at most one clock exchange (10 ms) before, barring a stall, and looks at the
    // silence every 100 ms.
    temp.file("die").create();
    ASSERT_TRUE(leader.waitForExit(20000));
    const uint64_t exitNs = readReport(reportFile).exitNs;
    ASSERT_NE(exitNs, 0u);
    const uint64_t died = exitNs - static_cast<uint64_t>(shiftSeconds) * 1000000000;
    ASSERT_TRUE(follower.waitFor([](const LinkTestNode::Delivered& d) { return d.groupEnded > 0; }));
    const double silentSeconds = static_cast<double>(follower.snapshot().groupEndedNs - died) / 1e9;
    EXPECT_GT(silentSeconds, 4.95);
    EXPECT_LT(silentSeconds, 5.6);
    ASSERT_TRUE(follower.waitUntil([&] { return follower.node.state == LinkNode::Alone; }));
    EXPECT_EQ(follower.node.joined, 0);
    std::this_thread::sleep_for(300ms); // a second notice would come meanwhile
    EXPECT_EQ(follower.snapshot().groupEnded, 1);
    EXPECT_FALSE(follower.node.isClockLocked());
}
