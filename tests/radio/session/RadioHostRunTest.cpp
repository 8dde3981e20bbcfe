// One host run against the scripted stand-in: conversion, negotiation and the failure table.
#include "SessionHarness.h"

#include "platform/system/RadioCrashContext.h"
#include "tests/support/radio/ScriptedSignal.h"

#include <gtest/gtest.h>

#include <unistd.h>

using lumentide::app::RadioHostSession;
using lumentide::app::RadioHostSessionTestAccess;
using namespace lumentide::test;

namespace
{
struct HostRunEvents
{
    // Starts at a value that none of these tests expects, so a run that never stored its result
    // cannot pass.
    int result = -1;
    SessionEvents events;
};

// Installs the callbacks and makes a single run directly, without start and its fallback chain, so
// the result belongs to exactly one host. The output rate must be set before the run because the
// format negotiation uses it; 0 makes the session refuse the format.
void runScript(HostRunEvents& run, const std::string& steps, const std::wstring& codec = L"",
               unsigned outputRate = 48000)
{
    RadioHostSession session;
    run.events.outputRate = outputRate;
    RadioHostSessionTestAccess::install(session, run.events.pcm(), run.events.status(), run.events.decoder(),
                                        run.events.format());
    run.result = RadioHostSessionTestAccess::runOnce(session, scriptUrl(steps), codec);
}

// The index counts frames from the start of the script, not of a block or format, so a lost,
// repeated or reordered frame changes the values compared.
std::vector<float> signalFrames(uint64_t first, uint64_t count, bool leftChannel)
{
    std::vector<float> frames;
    for (uint64_t k = first; k < first + count; ++k)
        frames.push_back(leftChannel ? scriptedLeft(k) : scriptedRight(k));
    return frames;
}
} // namespace

TEST(RadioHostRun, SameRatePassesEveryBlockUnchanged)
{
    ScriptedHost host;
    HostRunEvents run;
    // After "end" the host stalls instead of exiting, so allHostsGone below holds only if the run
    // itself gets rid of the process.
    runScript(run, host.logStep() + ";codec=3;format=48000,2;bits=16;blocks=1000,5;end;stall");
    EXPECT_EQ(0, run.result);
    ASSERT_EQ(1u, run.events.formats.size());
    EXPECT_EQ(48000u, run.events.formats[0].sampleRate);
    EXPECT_EQ(2u, run.events.formats[0].channels);
    EXPECT_EQ(16u, run.events.formats[0].bitsPerSample);
    EXPECT_EQ(L"FLAC", run.events.formats[0].codec);
    // Exact float comparison is intended: at equal rates the samples must not pass through any
    // arithmetic that rounds.
    EXPECT_EQ(signalFrames(0, 5000, true), run.events.left);
    EXPECT_EQ(signalFrames(0, 5000, false), run.events.right);
    EXPECT_EQ((std::vector<uint64_t>(5, 1000)), run.events.blockSizes);
    // One text when the host is launched, one when it names its codec and one when the format is
    // accepted, in that order.
    EXPECT_EQ((std::vector<std::wstring>{L"Sandboxed Media Foundation", L"Sandboxed Native Radio / CODEC=FLAC",
                                         L"Sandboxed Media Foundation / native 48000 Hz"}),
              run.events.decoders);
    EXPECT_TRUE(host.allHostsGone());
    EXPECT_TRUE(leftoverPipes().empty());
}

TEST(RadioHostRun, MonoIsDeliveredOnBothSides)
{
    ScriptedHost host;
    HostRunEvents run;
    runScript(run, "format=48000,1;audio=300;end;stall");
    EXPECT_EQ(0, run.result);
    // The one source channel carries the left signal, and the right output must be a copy of it
    // rather than silence.
    EXPECT_EQ(signalFrames(0, 300, true), run.events.left);
    EXPECT_EQ(run.events.left, run.events.right);
}

// 44.1 kHz to 48 kHz: the first output frame is source frame 0, the whole matches the formula run
// over the whole stream at once, and however the host cuts its blocks the output is the same.
TEST(RadioHostRun, ConversionIsTheFormulaWhateverTheBlockCuts)
{
    ScriptedHost host;
    std::vector<float> expectedLeft, expectedRight;
    expectedConversion(5000, 44100, 48000, expectedLeft, expectedRight);
    // 5000 frames at 44100 Hz last as long as about 5442 at 48000 Hz; the check keeps an empty or
    // short expectation from making the comparisons below meaningless.
    ASSERT_GT(expectedLeft.size(), 5400u);
    // Each script adds up to 5000 frames, for example 7 * 714 + 2 or 1 + 4095 + 904. Single-frame
    // and tiny blocks test the state carried from one block to the next.
    for (const std::string cuts :
         {"blocks=1000,5", "audio=1;audio=4095;audio=904", "blocks=7,714;audio=2", "audio=5000"})
    {
        SCOPED_TRACE(cuts);
        HostRunEvents run;
        runScript(run, "format=44100,2;" + cuts + ";end;stall");
        EXPECT_EQ(0, run.result);
        ASSERT_FALSE(run.events.left.empty());
        EXPECT_EQ(scriptedLeft(0), run.events.left[0]);
        EXPECT_EQ(expectedLeft, run.events.left);
        EXPECT_EQ(expectedRight, run.events.right);
        ASSERT_EQ(1u, run.events.formats.size());
        EXPECT_EQ(44100u, run.events.formats[0].sampleRate);
    }
}

TEST(RadioHostRun, ASecondFormatRenegotiatesAndRestartsTheConverter)
{
    ScriptedHost host;
    HostRunEvents run;
    runScript(run, "format=44100,2;audio=1000;format=48000,2;audio=1000;end;stall", L"ogg");
    EXPECT_EQ(0, run.result);
    ASSERT_EQ(2u, run.events.formats.size());
    EXPECT_EQ(44100u, run.events.formats[0].sampleRate);
    EXPECT_EQ(48000u, run.events.formats[1].sampleRate);
    EXPECT_EQ(L"VORBIS", run.events.formats[1].codec) << "from the codec text when the host names none";
    // After the change the stream runs at the output rate and passes unchanged.
    ASSERT_GE(run.events.left.size(), 1000u);
    // Only the end is compared, as the first 1000 frames were converted to a different number of
    // frames. The script's frame index runs on across the format change, so the second part begins
    // at frame 1000. Old converter state would shift or blend these samples.
    const std::vector<float> tail(run.events.left.end() - 1000, run.events.left.end());
    EXPECT_EQ(signalFrames(1000, 1000, true), tail);
    const auto decoders = run.events.decoders;
    EXPECT_NE(std::find(decoders.begin(), decoders.end(), L"Sandboxed Media Foundation / native 44100 Hz"),
              decoders.end());
    EXPECT_EQ(L"Sandboxed Media Foundation / native 48000 Hz", decoders.back());
}

TEST(RadioHostRun, ARefusedFormatKillsTheHostAndFails)
{
    ScriptedHost host;
    HostRunEvents run;
    // The last argument sets the output rate to 0, which refuses an otherwise valid format. The
    // host goes on to send audio and then stalls, so the run has to drop that audio and end the
    // process itself.
    runScript(run, host.logStep() + ";format=44100,2;audio=100;stall", L"", 0);
    EXPECT_EQ(2, run.result);
    EXPECT_EQ(L"Sandbox exited before PCM / code 259", run.events.lastDecoder());
    EXPECT_TRUE(run.events.left.empty());
    ASSERT_EQ(1u, host.pids().size());
    EXPECT_TRUE(host.allHostsGone());
    EXPECT_TRUE(leftoverPipes().empty());
}

// Result 2 is a failure before any audio, 3 a crash before any audio, and 0 a run that delivered
// audio, however it ended. An exited host is reported with its own exit code, while one that was
// still stalling is reported as 259.
TEST(RadioHostRun, FailureTable)
{
    struct Case
    {
        std::string steps;
        std::wstring codec;
        int result;
        std::wstring decoder;
    };
    // In an error step the second number selects the stage name, with UNKNOWN for one outside the
    // table, and an error code of 0 is not reported as a decoder failure. Rates below 8000 and
    // three channels are refused, as is audio before a format. A format alone is not success:
    // without audio, a clean "end" still gives 2. The same segv gives 3 before audio but 0 after
    // it.
    const Case cases[] = {
        {"format=44100,2;error=0x80004005,1;stall", L"", 2, L"Sandbox decoder/open failure: OPEN SOURCE / 0x80004005"},
        {"error=0xC00D36C4,6;stall", L"", 2, L"Sandbox decoder/open failure: PCM AUTO / 0xC00D36C4"},
        {"error=0x8000FFFF,9;stall", L"", 2, L"Sandbox decoder/open failure: UNKNOWN / 0x8000FFFF"},
        {"error=0,1;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"segv", L"", 3, L"Sandbox contained decoder exception / code 3221225477"},
        {"codec=2;format=44100,2;segv", L"", 3, L"Sandbox contained decoder exception / code 3221225477"},
        {"end;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"exit=12", L"", 2, L"Sandbox exited before PCM / code 12"},
        {"noconnect;exit=2", L"", 2, L"Sandbox exited before PCM / code 2"},
        {"badmagic;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"audio=10;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"format=44100,2;raw=1,0,2;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"format=44100,2;raw=1,65537,2;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"format=7999,2;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"format=44100,3;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        {"raw=9,0,0;stall", L"", 2, L"Sandbox exited before PCM / code 259"},
        // After audio a lost stream ends the run without a new decoder text.
        {"format=48000,2;audio=100;segv", L"", 0, L"Sandboxed Media Foundation / native 48000 Hz"},
        {"format=48000,2;audio=100;badmagic;stall", L"", 0, L"Sandboxed Media Foundation / native 48000 Hz"},
        {"codec=5;format=48000,2;audio=100;end", L"", 0, L"Sandboxed Media Foundation / native 48000 Hz"},
        {"format=44100,2;end;stall", L"mp3", 2, L"Sandbox exited before PCM / code 259"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.steps);
        ScriptedHost host;
        HostRunEvents run;
        runScript(run, host.logStep() + ";" + c.steps, c.codec);
        EXPECT_EQ(c.result, run.result);
        EXPECT_EQ(c.decoder, run.events.lastDecoder());
        EXPECT_TRUE(host.allHostsGone());
    }
    EXPECT_TRUE(leftoverPipes().empty());
}

TEST(RadioHostRun, DecoderTextsNameTheCodecAndTheMp3Core)
{
    ScriptedHost host;
    HostRunEvents run;
    RadioHostSession session;
    RadioHostSessionTestAccess::install(session, run.events.pcm(), run.events.status(), run.events.decoder(),
                                        run.events.format());
    const std::wstring url = scriptUrl("codec=5;format=48000,2;end;stall");
    // The codec text "mp3" chooses the decoder name before the host says anything, and the host's
    // own report of OPUS does not change it. The result is 2 because the stream ends without
    // audio.
    EXPECT_EQ(2, RadioHostSessionTestAccess::runOnce(session, url, L"mp3"));
    EXPECT_EQ((std::vector<std::wstring>{
                  L"Sandboxed Lumentide MP3 Core / MF fallback", L"Sandboxed Native Radio / CODEC=OPUS",
                  L"Sandboxed Lumentide MP3 Core / native 48000 Hz", L"Sandbox exited before PCM / code 259"}),
              run.events.decoders);
    // The crash report knows what the decoder was doing until the session stops.
    EXPECT_EQ(url, lumentide::platform::radioCrashContextUrl());
    // The context outlives the run: runOnce has returned and its host has failed, yet the last
    // phase is still there until stop clears it.
    EXPECT_EQ(std::wstring(L"sandbox IPC PCM receive"), lumentide::platform::radioCrashContextPhase());
    EXPECT_EQ(std::wstring(L"Sandboxed Lumentide MP3 Core / MF fallback"),
              lumentide::platform::radioCrashContextDecoder());
    session.stop();
    EXPECT_EQ(std::wstring(), lumentide::platform::radioCrashContextPhase());
}

TEST(RadioHostRun, WithoutAHostProgramNothingStarts)
{
    {
        // Nothing beside the test program.
        HostRunEvents run;
        // With no program found, the failure is announced by one decoder text and one status.
        runScript(run, "end");
        EXPECT_EQ(2, run.result);
        EXPECT_EQ((std::vector<std::wstring>{L"Sandbox host unavailable"}), run.events.decoders);
        EXPECT_EQ(1u, run.events.statuses.size());
    }
    {
        ScriptedHost host;
        // Here a path is given but nothing can be started from it. The result is the same 2, but
        // no callback is made, which tells this case from a host that was not found.
        lumentide::app::radiohost::setHostProgramForTesting("/nonexistent/lumentide-radio-decoder-host");
        HostRunEvents run;
        runScript(run, "end");
        EXPECT_EQ(2, run.result);
        EXPECT_TRUE(run.events.decoders.empty());
        EXPECT_TRUE(run.events.statuses.empty());
    }
    EXPECT_TRUE(leftoverPipes().empty());
}

// Quotes, blanks and option words in a URL or codec text reach the host as one argument each.
TEST(RadioHostRun, EveryArgumentReachesTheHostWhole)
{
    ScriptedHost host;
    HostRunEvents run;
    // If the arguments were joined into one command line and split again, the quote would end the
    // URL early and --probe and --pipe would turn into options.
    const std::string url = "http://127.0.0.1/a b\" --probe --pipe \"x?" + host.logStep() + ";end";
    RadioHostSession session;
    RadioHostSessionTestAccess::install(session, run.events.pcm(), run.events.status(), run.events.decoder(),
                                        run.events.format());
    RadioHostSessionTestAccess::runOnce(session, wide(url), L"mp3\" --probe");
    const auto runs = host.runs();
    ASSERT_EQ(1u, runs.size());
    // The program path and four option and value pairs make nine; a split or lost argument would
    // change the count before the contents are compared.
    ASSERT_EQ(9u, runs[0].size());
    EXPECT_EQ(SCRIPTED_RADIO_HOST, runs[0][0]);
    EXPECT_EQ("--pipe", runs[0][1]);
    // Only the start is compared, since the end of the pipe name differs from run to run.
    EXPECT_EQ(0u, runs[0][2].rfind("\\\\.\\pipe\\LumentideRadio_" + std::to_string(::getpid()) + "_", 0)) << runs[0][2];
    EXPECT_EQ((std::vector<std::string>{"--url", url, "--rate", "48000", "--codec", "mp3\" --probe"}),
              std::vector<std::string>(runs[0].begin() + 3, runs[0].end()));
}
