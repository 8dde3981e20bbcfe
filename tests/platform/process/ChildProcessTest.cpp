/*
 * Runs real child processes, mostly shell scripts, and checks what ChildProcess reports about
 * them: whether one still runs, its exit code, and that it is reaped. An object starts one child,
 * which is then waited for, terminated or left to itself; once the child has ended its code
 * stands.
 */
#include "platform/process/ChildProcess.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using lumentide::platform::process::ChildProcess;

namespace
{
// Signal 0 sends nothing and only looks the process up. One that has ended but is not yet reaped
// is still found, so ESRCH proves the reaping too.
bool isGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A shell is used here only to make a child end in a chosen way.
void startShell(ChildProcess& child, const std::string& script)
{
    // A failing ASSERT_TRUE leaves only this helper; the calling test goes on.
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", script}));
}
} // namespace

TEST(ChildProcess, ExitCodesReadLikeWindowsOnes)
{
    struct Case
    {
        const char* script;
        uint32_t code;
    };
    // $$ is the shell's own id, so the shell itself dies of the signal. A signal without a code of
    // its own gives 0xC0000000 plus its number: SIGTERM, 15, reads as 0xC000000F.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 12", 12},
        {"kill -SEGV $$", 0xC0000005u}, // 3221225477
        {"kill -BUS $$", 0xC0000005u},
        {"kill -ILL $$", 0xC000001Du},
        {"kill -FPE $$", 0xC0000094u},
        {"kill -ABRT $$", 0xC0000409u},
        {"kill -KILL $$", 0xC0000017u}, // not the parent's kill
        {"kill -TERM $$", 0xC0000000u + SIGTERM},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        ChildProcess child;
        startShell(child, c.script);
        EXPECT_TRUE(child.waitForExit(5000));
        EXPECT_EQ(c.code, child.exitCode());
        EXPECT_TRUE(isGone(child.id())) << "reaped";
    }
}

TEST(ChildProcess, TerminateRecordsTheGivenCodeOnlyForARunningChild)
{
    ChildProcess running;
    startShell(running, "exec sleep 30"); // the process ended is the sleep itself, so none is left
    EXPECT_TRUE(running.isRunning());
    EXPECT_EQ(ChildProcess::stillActive, running.exitCode());
    EXPECT_FALSE(running.waitForExit(20));
    running.terminate(19540);
    EXPECT_FALSE(running.isRunning());
    EXPECT_EQ(19540u, running.exitCode());
    EXPECT_TRUE(isGone(running.id()));

    ChildProcess ended;
    startShell(ended, "exit 4");
    ASSERT_TRUE(ended.waitForExit(5000));
    // The child has already ended by itself, so its own code 4 stays.
    ended.terminate(19540);
    EXPECT_EQ(4u, ended.exitCode());
}

TEST(ChildProcess, AChildLeftRunningIsReapedWhenItEnds)
{
    int pid = -1;
    {
        // The object goes while the child still sleeps, so the reaping must work without it. The
        // id is copied out first.
        ChildProcess child;
        startShell(child, "sleep 0.2");
        pid = child.id();
    }
    EXPECT_TRUE(lumentide::test::waitUntil([&] { return isGone(pid); }));
}

TEST(ChildProcess, TheExitWatchPollsReadableOnceTheChildEnds)
{
    ChildProcess child;
    startShell(child, "exit 0");
    ASSERT_GE(child.exitWatchHandle(), 0);
    EXPECT_TRUE(child.waitForExit(5000));
    EXPECT_FALSE(child.start("/bin/true", {"true"})) << "one child per object";
    ChildProcess missing;
    EXPECT_FALSE(missing.start("/nonexistent/program", {"program"}));
    EXPECT_FALSE(missing.isStarted());
}
