// The session: candidates, the fallback chain with its pauses, and stop.
#include "SessionHarness.h"

#include "platform/system/RadioCrashContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using lumentide::app::RadioHostSession;
using namespace lumentide::test;

namespace
{
using Clock = std::chrono::steady_clock;

// Runs and pauses in the order the chain took them: "R" per run (one decoder text ending a run),
// and the length of each pause in seconds.
struct Chain
{
    SessionEvents events;
    std::mutex lock;
    std::vector<int> pauseSteps; // 100 ms steps, per pause
    size_t runsAtLastStep = ~size_t(0);
    std::atomic<int> runs{0};

    RadioHostSession::TextCallback decoder()
    {
        return [this](const std::wstring& text)
        {
            if (text.rfind(L"Sandbox exited", 0) == 0 || text.rfind(L"Sandbox contained", 0) == 0)
                ++runs;
            events.decoder()(text);
        };
    }

    std::function<void(std::chrono::milliseconds)> pauseStep()
    {
        return [this](std::chrono::milliseconds step)
        {
            EXPECT_EQ(100, step.count());
            std::lock_guard<std::mutex> guard(lock);
            const size_t now = static_cast<size_t>(runs.load());
            if (now != runsAtLastStep)
                pauseSteps.push_back(0);
            runsAtLastStep = now;
            ++pauseSteps.back();
        };
    }

    std::vector<int> pausesInSeconds()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> seconds;
        for (int steps : pauseSteps)
            seconds.push_back(steps / 10);
        return seconds;
    }
};

bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool start(RadioHostSession& session, Chain& chain, const std::wstring& url,
           const std::vector<std::wstring>& alternates = {}, const std::vector<std::wstring>& codecs = {},
           const std::wstring& codec = L"")
{
    return session.start(url, chain.events.pcm(), chain.events.status(), {}, alternates, codecs, codec, chain.decoder(),
                         chain.events.format());
}

// A session whose pauses are counted, not waited out, run until its chain leaves.
class RadioHostSessionChain : public ::testing::Test
{
protected:
    RadioHostSessionChain() { session.setPauseStepForTesting(chain.pauseStep()); }

    void runToEnd(const std::wstring& url, const std::vector<std::wstring>& alternates = {},
                  const std::vector<std::wstring>& codecs = {}, const std::wstring& codec = L"")
    {
        ASSERT_TRUE(start(session, chain, url, alternates, codecs, codec));
        ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
    }

    ScriptedHost host;
    Chain chain;
    RadioHostSession session;
};

std::string urlOf(const std::vector<std::string>& run) { return run.size() > 4 ? run[4] : std::string(); }

std::string codecOf(const std::vector<std::string>& run) { return run.size() > 8 ? run[8] : std::string(); }
} // namespace

TEST(RadioHostSession, StartNeedsAUrlAndAPcmCallback)
{
    RadioHostSession session;
    EXPECT_FALSE(session.start(L"", [](const float*, const float*, unsigned long long) { return 0ull; }, {}, {}, {}, {},
                               L"", {}, {}));
    EXPECT_FALSE(session.start(L"http://127.0.0.1/a", {}, {}, {}, {}, {}, L"", {}, {}));
    EXPECT_FALSE(session.isRunning());
}

// Alternates [A, "", A, B] for the primary A give the candidates [A, B], with B's own codec text.
TEST_F(RadioHostSessionChain, DuplicateAndEmptyAlternatesAreDropped)
{
    const std::string a = "http://127.0.0.1/a?" + host.logStep() + ";exit=2";
    const std::string b = "http://127.0.0.1/b?" + host.logStep() + ";exit=2";
    runToEnd(wide(a), {wide(a), L"", wide(a), wide(b)}, {L"flac", L"x", L"opus", L"  AAC+ "}, L" MP3 ");
    session.stop();
    const auto runs = host.runs();
    ASSERT_EQ(7u, runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
    {
        EXPECT_EQ(i % 2 == 0 ? a : b, urlOf(runs[i]));
        EXPECT_EQ(i % 2 == 0 ? "mp3" : "aac+", codecOf(runs[i]));
    }
}

TEST_F(RadioHostSessionChain, AFailingStationEndsAfterSevenRunsWithGrowingPauses)
{
    runToEnd(scriptUrl(host.logStep() + ";end;exit=0"));
    EXPECT_EQ(7u, host.runs().size());
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 8, 8}), chain.pausesInSeconds());
    session.stop();
    EXPECT_TRUE(host.allHostsGone());
    EXPECT_TRUE(leftoverPipes().empty());
    EXPECT_EQ(std::wstring(), lumentide::platform::radioCrashContextUrl());
}

// Crashing hosts switch candidate at once, and seven crashes end the chain like seven failures.
TEST_F(RadioHostSessionChain, CrashingCandidatesAlternateAtOnceAndEndAfterSevenRuns)
{
    const std::string script = host.logStep() + ";segv";
    runToEnd(wide("http://127.0.0.1/a?" + script), {wide("http://127.0.0.1/b?" + script)});
    session.stop();
    const auto runs = host.runs();
    ASSERT_EQ(7u, runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(i % 2 == 0 ? "http://127.0.0.1/a?" : "http://127.0.0.1/b?", urlOf(runs[i]).substr(0, 19));
    EXPECT_TRUE(chain.pausesInSeconds().empty());
    EXPECT_EQ(L"Sandbox contained decoder exception / code 3221225477", chain.events.lastDecoder());
}

TEST_F(RadioHostSessionChain, ALoneCrashingStationEndsAtOnce)
{
    runToEnd(scriptUrl(host.logStep() + ";segv"));
    EXPECT_EQ(1u, host.runs().size());
}

// A stream that delivered audio and was then lost is not run again; the chain leaves and its
// thread stays joinable until stop.
TEST_F(RadioHostSessionChain, AStreamLostAfterAudioEndsTheChain)
{
    runToEnd(scriptUrl(host.logStep() + ";format=44100,2;blocks=4096,4;exit=0"));
    EXPECT_EQ(1u, host.runs().size());
    EXPECT_GT(chain.events.framesDelivered(), 4096u * 4u);
    EXPECT_EQ(48000u, session.currentOutputRate());
    session.stop();
    EXPECT_TRUE(host.allHostsGone());
}

// stop ends a host that never connects, a pause, and a stream in full flow (also one whose
// consumer is full), without waiting for any of them; no host process and no socket file remain.
TEST(RadioHostSession, StopEndsEveryStageAtOnce)
{
    struct Case
    {
        const char* stage;
        std::string steps;
        unsigned long long acceptLimit;
        std::function<bool(RadioHostSession&, Chain&, ScriptedHost&)> reached;
    };
    const Case cases[] = {
        {"connecting", "noconnect;stall", ~0ull,
         [](RadioHostSession&, Chain&, ScriptedHost& host) { return host.runs().size() == 1; }},
        {"pausing", "end;exit=0", ~0ull,
         [](RadioHostSession&, Chain& chain, ScriptedHost&) { return chain.runs.load() == 1; }},
        {"streaming", "format=44100,2;stream=2048", ~0ull,
         [](RadioHostSession&, Chain& chain, ScriptedHost&) { return chain.events.framesDelivered() > 100000; }},
        {"consumer full", "format=48000,2;stream=2048", 0ull,
         [](RadioHostSession&, Chain& chain, ScriptedHost&) { return chain.events.formatCount() > 0; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stage);
        ScriptedHost host;
        Chain chain;
        chain.events.acceptLimit = c.acceptLimit;
        RadioHostSession session;
        ASSERT_TRUE(start(session, chain, scriptUrl(host.logStep() + ";" + c.steps)));
        ASSERT_TRUE(waitUntil([&] { return c.reached(session, chain, host); }));
        if (std::string(c.stage) == "pausing")
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto before = Clock::now();
        session.stop();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
        // The host never ends by itself and the consumer never drains: stop did not wait for them
        // (how fast it returns is measured in the radio benchmarks).
        EXPECT_LT(took, 5000);
        EXPECT_FALSE(session.isRunning());
        EXPECT_TRUE(host.allHostsGone());
        EXPECT_TRUE(leftoverPipes().empty());
    }
}

// Link handlers stop the session from their own threads while the message thread may do the same.
TEST(RadioHostSession, ConcurrentStopsAndStartsAreSerialised)
{
    ScriptedHost host;
    Chain chain;
    RadioHostSession session;
    for (int round = 0; round < 5; ++round)
    {
        ASSERT_TRUE(start(session, chain, scriptUrl(host.logStep() + ";format=48000,2;stream=1024")));
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 4; ++i)
            stoppers.emplace_back([&session] { session.stop(); });
        for (auto& stopper : stoppers)
            stopper.join();
        EXPECT_FALSE(session.isRunning());
    }
    EXPECT_TRUE(host.allHostsGone());
    EXPECT_TRUE(leftoverPipes().empty());
}
