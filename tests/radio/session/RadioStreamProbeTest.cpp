// The stream probe: scripted answers, budgets and deadlines, and the real host on loopback streams.
#include "SessionHarness.h"

#include "Fixtures.h"
#include "StreamServer.h"
#include "radio/session/RadioStreamProbe.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

using lumentide::app::probeRadioStream;
using lumentide::app::RadioStreamFormat;
using namespace lumentide::test;

namespace
{
// Keeps the return value beside the format, because the format is worth checking after a failure
// too: a stream refused for its 4000 Hz rate still leaves 4000 and 2 channels in it.
struct Probe
{
    bool ok = false;
    RadioStreamFormat format;
};

// Passes budgetMs straight on as the time limit in milliseconds and hands everything back by
// value, so the call can also run inside std::async.
Probe probe(const std::wstring& url, const std::wstring& hint, int budgetMs)
{
    Probe result;
    // With a nonzero start, the rate of 0 expected from failed probes shows that the probe reset
    // it and did not just leave it alone.
    result.format.sampleRate = 1; // cleared at entry
    result.ok = probeRadioStream(url, hint, result.format, budgetMs);
    return result;
}

// Uses EXPECT and not ASSERT, so one wrong field does not hide the other three.
void expectFormat(const Probe& result, uint32_t rate, uint16_t channels, uint16_t bits, const std::wstring& codec)
{
    EXPECT_EQ(rate, result.format.sampleRate);
    EXPECT_EQ(channels, result.format.channels);
    EXPECT_EQ(bits, result.format.bitsPerSample);
    EXPECT_EQ(codec, result.format.codec);
}
} // namespace

// Runs one scripted host per row and compares the complete format, on failure as well as on
// success. A probe succeeds here when a usable format arrives: "codec=1;end" names MP3 but brings
// no format and fails, while "format=44100,2;end" with the hint "ogg" succeeds with an empty
// codec.
TEST(RadioStreamProbe, ScriptedAnswers)
{
    struct Case
    {
        std::string steps;
        std::wstring hint;
        bool ok;
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
        std::wstring codec;
    };
    // A codec sent by the host needs no hint; without one, the hint fills in, and "audio/mpeg" and
    // "flac" come back as MP3 and FLAC. Bits are kept for FLAC and reported as 0 for AAC even
    // though the script sends 16.
    const Case cases[] = {
        {"codec=3;format=44100,2;bits=24;end", L"", true, 44100, 2, 24, L"FLAC"},
        {"codec=2;format=48000,2;bits=16;end", L"", true, 48000, 2, 0, L"AAC"}, // lossy: no bit depth
        {"format=44100,2;end", L"MP3", true, 44100, 2, 0, L"MP3"},              // codec from the hint
        {"format=22050,1;end", L"audio/mpeg", true, 22050, 1, 0, L"MP3"},
        {"format=44100,2;bits=16;end", L"flac", true, 44100, 2, 16, L"FLAC"},
        {"format=44100,2;end", L"ogg", true, 44100, 2, 0, L""},
        {"error=0x80004005,1;end", L"mp3", false, 0, 0, 0, L"MP3"},
        {"codec=1;end", L"", false, 0, 0, 0, L"MP3"},
        {"format=4000,2;end", L"", false, 4000, 2, 0, L""},
        {"badmagic;format=44100,2;end", L"", false, 0, 0, 0, L""},
        {"noconnect;exit=3", L"", false, 0, 0, 0, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.steps);
        // A new host per row means a new folder and log, which is why exactly one run is expected
        // below.
        ScriptedHost host;
        const Probe result = probe(scriptUrl(host.logStep() + ";" + c.steps), c.hint, 2000);
        EXPECT_EQ(c.ok, result.ok);
        expectFormat(result, c.rate, c.channels, c.bits, c.codec);
        const auto runs = host.runs();
        ASSERT_EQ(1u, runs.size());
        // Index 0 is the program name, so 2 and 5 are the second and fifth arguments: the pipe
        // name and the mode switch.
        EXPECT_EQ("--probe", runs[0][5]);
        EXPECT_EQ(0u, runs[0][2].rfind("\\\\.\\pipe\\LumentideRadioProbe_", 0));
    }
    // A host that ended by itself after End may still be on its way out: give the reaper a moment.
    lumentide::test::waitUntil([] { return leftoverPipes().empty(); });
    // The result of the wait is not used; this fresh listing decides, and prints a failure if the
    // wait ran out.
    EXPECT_TRUE(leftoverPipes().empty());
}

// The log must show no run at all. A log file that was never created reads as an empty list.
TEST(RadioStreamProbe, NoBudgetOrNoUrlStartsNothing)
{
    ScriptedHost host;
    EXPECT_FALSE(probe(scriptUrl(host.logStep() + ";format=44100,2;end"), L"", 0).ok);
    EXPECT_FALSE(probe(L"", L"", 500).ok);
    EXPECT_TRUE(host.runs().empty());
}

// The format arrives before the stall, so the probe still succeeds: it waits out the whole 1000 ms
// budget for more and then answers with what it has.
TEST(RadioStreamProbe, AStalledHostIsKilledAtTheDeadlineWithWhatItSaid)
{
    ScriptedHost host;
    const auto before = std::chrono::steady_clock::now();
    const Probe result = probe(scriptUrl(host.logStep() + ";codec=4;format=48000,2;stall"), L"", 1000);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(48000u, result.format.sampleRate);
    EXPECT_EQ(L"VORBIS", result.format.codec);
    EXPECT_GE(took, std::chrono::milliseconds(1000)) << "answered at the deadline, not before";
    EXPECT_TRUE(host.allHostsGone());
    EXPECT_TRUE(leftoverPipes().empty());
}

// Without a connection there is no format to fall back on, so the probe fails, and neither the
// process nor its pipe may remain.
TEST(RadioStreamProbe, AHostThatNeverConnectsIsKilledAfterTheBudget)
{
    ScriptedHost host;
    EXPECT_FALSE(probe(scriptUrl(host.logStep() + ";noconnect;stall"), L"", 200).ok);
    EXPECT_TRUE(host.allHostsGone());
    EXPECT_TRUE(leftoverPipes().empty());
}

// Pipe names carry a sequence number, so probes started together never collide.
TEST(RadioStreamProbe, ProbesStartedTogetherAllSucceed)
{
    // Shared by the four threads, which just build the log step from its folder; all runs land in
    // the same log.
    ScriptedHost host;
    std::vector<std::future<Probe>> probes;
    // std::launch::async gives each probe its own thread. A deferred task would not start until
    // get() and the probes would run one after another.
    for (int i = 0; i < 4; ++i)
        probes.push_back(
            std::async(std::launch::async, [&host]
                       { return probe(scriptUrl(host.logStep() + ";codec=1;format=44100,2;end"), L"", 3000); }));
    for (auto& started : probes)
    {
        const Probe result = started.get();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(L"MP3", result.format.codec);
    }
    // A set drops duplicates, so two probes with the same pipe name would leave fewer than 4
    // entries.
    std::set<std::string> pipes;
    for (const auto& run : host.runs())
        pipes.insert(run[2]);
    EXPECT_EQ(4u, pipes.size());
}

// The real host on streams from a loopback server (the suite runs in its own network namespace).
TEST(RadioStreamProbe, RealHostReportsFlacAndAac)
{
    // Points the probe at the real host binary until the reset at the end. The checks in between
    // are EXPECTs, so a failed one still reaches that reset.
    lumentide::app::radiohost::setHostProgramForTesting(RADIO_HOST_BINARY);
    lumentide::radiohost::test::StreamServer server;
    const std::string flac = server.serveBody("/flac", lumentide::radiohost::test::fixtureBytes("f44.flac"));
    const std::string aac = server.serveBody("/aac", lumentide::radiohost::test::fixtureBytes("a44.aac"));

    // No hint is given, so FLAC has to come from the host itself.
    const Probe lossless = probe(wide(flac), L"", 5000);
    EXPECT_TRUE(lossless.ok);
    expectFormat(lossless, 44100, 2, 16, L"FLAC");

    const Probe lossy = probe(wide(aac), L"aac", 5000);
    EXPECT_TRUE(lossy.ok);
    expectFormat(lossy, 44100, 2, 0, L"AAC");
    lumentide::app::radiohost::setHostProgramForTesting({});
}
