// Ranking a station's streams, the probe of the best one, and the codec labels.
#include "playback/model/RadioCandidateRanking.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace lumentide::ui;
using Candidate = TransportModel::RadioPlaybackCandidate;

namespace
{
// Records each probe and answers it with the given format (ok false: the probe failed).
struct ProbeScript
{
    // The ranking runs the probe on a thread of its own, so the list of calls is guarded.
    std::mutex lock;
    std::vector<std::pair<std::wstring, int>> probes; // url, budget
    // Copied out even when ok is false, so a failed probe can also show that its format is not
    // used.
    lumentide::app::RadioStreamFormat answer;
    bool ok = false;

    ProbeScript()
    {
        // The hook holds a pointer to this object, so the destructor has to take it out again
        // before the members go.
        setRadioProbeForTesting(
            [this](const std::wstring& url, const std::wstring&, lumentide::app::RadioStreamFormat& out, int budgetMs)
            {
                std::lock_guard<std::mutex> guard(lock);
                probes.emplace_back(url, budgetMs);
                out = answer;
                return ok;
            });
    }
    ~ProbeScript() { setRadioProbeForTesting({}); }
};

// Reduces a ranking to its URLs, in ranked order, for comparison with a plain list.
std::vector<juce::String> urls(const std::vector<RankedRadioCandidate>& ranked)
{
    std::vector<juce::String> out;
    for (const auto& entry : ranked)
        out.push_back(entry.candidate.url);
    return out;
}
} // namespace

TEST(RadioCandidateRanking, OrderScoresAndProbeBudgets)
{
    const Candidate mp3{"http://s/mp3", "MP3", 320};
    const Candidate flac{"http://s/flac", "FLAC", 0};

    {
        ProbeScript probe;
        const auto ranked = rankRadioCandidates({mp3, flac}, TransportModel::Compatibility);
        // Under Compatibility the given order stands and no probe runs. The score is just the
        // negated position: 0, then -1.
        EXPECT_EQ((std::vector<juce::String>{"http://s/mp3", "http://s/flac"}), urls(ranked));
        EXPECT_EQ(0, ranked[0].score);
        EXPECT_EQ(-1, ranked[1].score);
        EXPECT_TRUE(probe.probes.empty());
    }
    {
        ProbeScript probe; // the probe fails: the first order stands
        const auto ranked = rankRadioCandidates({mp3, flac}, TransportModel::AutoBest);
        ASSERT_EQ(2u, ranked.size());
        EXPECT_EQ("http://s/flac", ranked[0].candidate.url);
        // The position is taken off here too: FLAC, second in the list, gets 900000000 - 1. MP3,
        // first, gets 320 * 1000000 for its codec rank plus 3200000, which fits 10000 for each of
        // its 320 kbps.
        EXPECT_EQ(899999999, ranked[0].score);
        EXPECT_EQ(323200000, ranked[1].score);
        EXPECT_FALSE(ranked[0].probed);
        // Only the best candidate is probed, and a lossless one gets the longer budget of 650 ms.
        ASSERT_EQ(1u, probe.probes.size());
        EXPECT_EQ(L"http://s/flac", probe.probes[0].first);
        EXPECT_EQ(650, probe.probes[0].second);
    }
    {
        ProbeScript probe; // a lossy best gets the short budget
        rankRadioCandidates({{"http://s/aac", "AAC", 128}}, TransportModel::LosslessNative);
        ASSERT_EQ(1u, probe.probes.size());
        EXPECT_EQ(250, probe.probes[0].second);
    }
    {
        // Tagged FLAC, really Opus at 48 kHz: rescored as lossy with the probe bonus.
        ProbeScript probe;
        probe.ok = true;
        probe.answer = {48000, 2, 0, L"OPUS"};
        const auto ranked = rankRadioCandidates({{"http://s/aac", "AAC", 256}, flac}, TransportModel::AutoBest);
        ASSERT_EQ(2u, ranked.size());
        EXPECT_EQ("http://s/flac", ranked[0].candidate.url);
        EXPECT_TRUE(ranked[0].probed);
        // The probe bonus, the rank of Opus, the sample rate, no bitrate, and 1 off for the second
        // position make 520047999. That still beats the AAC stream, which was not probed and has a
        // codec rank of 400, so the mislabelled stream keeps first place.
        EXPECT_EQ(100000000 + 420 * 1000000 + 48000 + 0 - 1, ranked[0].score);
        EXPECT_EQ(L"OPUS", ranked[0].format.codec);
    }
    {
        // A real FLAC at 44.1 kHz/16 under each policy.
        for (auto policy : {TransportModel::AutoBest, TransportModel::LosslessNative})
        {
            ProbeScript probe;
            probe.ok = true;
            probe.answer = {44100, 2, 16, L"FLAC"};
            const auto ranked = rankRadioCandidates({flac}, policy);
            const int64_t base = policy == TransportModel::LosslessNative ? 1000000000 : 700000000;
            // The format term is (64000 + 44100) * 1000 = 108100000. With the bonus and the base
            // this gives 908100000 under AutoBest and 1208100000 under LosslessNative.
            EXPECT_EQ(100000000 + (16 * 4000 + 44100) * 1000 + base, ranked[0].score);
        }
    }
    {
        ProbeScript probe; // a format outside the usable range is not a probe answer
        probe.ok = true;
        // The probe reports success, but 4000 Hz is too low to be believed, so the candidate
        // counts as not probed.
        probe.answer = {4000, 2, 16, L"FLAC"};
        EXPECT_FALSE(rankRadioCandidates({flac}, TransportModel::AutoBest)[0].probed);
    }
}

TEST(RadioCandidateRanking, UnusableAndRepeatedUrlsAreDropped)
{
    ProbeScript probe;
    const auto ranked = rankRadioCandidates({{"  http://s/a  ", "MP3", 128},
                                             {"http://s/a", "MP3", 320},
                                             {"HTTP://s/a", "MP3", 64},
                                             {"   ", "FLAC", 0},
                                             {"httpfoo://s/x", "FLAC", 0},
                                             {"ftp://s/x", "FLAC", 0},
                                             {"file:///etc/passwd", "FLAC", 0},
                                             {"hTtPs://s/b", "MP3", 64}},
                                            TransportModel::Compatibility);
    EXPECT_EQ((std::vector<juce::String>{"http://s/a", "HTTP://s/a", "hTtPs://s/b"}), urls(ranked));
    EXPECT_EQ(128, ranked[0].candidate.bitrateKbps) << "the first of two equal URLs is kept";
    // With nothing usable the result is empty, and no probe starts even under a policy that would
    // run one.
    EXPECT_TRUE(rankRadioCandidates({{"gopher://x", "MP3", 1}}, TransportModel::AutoBest).empty());
    EXPECT_TRUE(probe.probes.empty());
}

TEST(RadioCandidateRanking, CodecRanksAndLabels)
{
    // Names are trimmed and matched whole, in any letter case. PCM16 is therefore not PCM and gets
    // 120, the same as an unknown or empty name.
    const std::vector<std::pair<juce::String, int>> ranks{
        {" flac ", 500}, {"ALAC", 500},   {"pcm", 500}, {"WAVE", 500}, {"PCM16", 120}, {"Opus", 420}, {"AAC+", 400},
        {"ogg", 360},    {"VORBIS", 360}, {"mp3", 320}, {"MPEG", 320}, {"", 120},      {"WMA", 120}};
    for (const auto& [codec, rank] : ranks)
        EXPECT_EQ(rank, radioCodecRank(codec)) << codec;

    // The value after CODEC= wins when there is one and comes out in upper case. If it is empty, a
    // known stream name in the rest of the text decides, so the third text gives OPUS. A text with
    // neither gives an empty label.
    const std::vector<std::pair<juce::String, juce::String>> labels{
        {"Sandboxed FFmpeg / CODEC=AAC / 44100 Hz", "AAC"},
        {"Sandboxed FFmpeg / codec=he-aac", "HE-AAC"},
        {"Sandboxed / CODEC= / OGG/Opus", "OPUS"},
        {"Sandboxed / CODEC= /x OGG/Vorbis", "OGG"},
        {"Sandboxed MP3 Stream Core", "MP3"},
        {"sandboxed ogg/opus", "OPUS"},
        {"Sandboxed FLAC", ""},
    };
    for (const auto& [text, label] : labels)
        EXPECT_EQ(label, radioCodecLabelFromDecoderText(text)) << text;

    lumentide::app::RadioStreamFormat format;
    for (const wchar_t* codec : {L"FLAC", L"ALAC", L"PCM", L"WAV"})
    {
        format.codec = codec;
        EXPECT_TRUE(isLosslessRadioFormat(format));
    }
    format.codec = L"flac";
    EXPECT_FALSE(isLosslessRadioFormat(format)) << "the launcher's names are upper case";
}

// Holds the probe back until the test releases it, to show that the ranking gives up after a fixed
// wait and that the abandoned probe can still finish later without harm.
TEST(RadioCandidateRanking, AStalledProbeIsLeftBehindAfterTheWait)
{
    std::mutex lock;
    std::condition_variable release;
    bool released = false;
    std::atomic<int> finished{0};
    // The probe works on this test's locals by reference, so the test must not end before both
    // probe threads are through with them.
    setRadioProbeForTesting(
        [&](const std::wstring&, const std::wstring&, lumentide::app::RadioStreamFormat& out, int)
        {
            {
                std::unique_lock<std::mutex> wait(lock);
                release.wait(wait, [&] { return released; });
            }
            out = {48000, 2, 0, L"MP3"};
            ++finished; // the last touch of the test's locals
            return true;
        });
    // The waits are the probe budgets plus 100 ms: 650 + 100 for a lossless best, 250 + 100 for a
    // lossy one.
    for (const auto& [codec, waitMs] : std::vector<std::pair<juce::String, int>>{{"FLAC", 750}, {"MP3", 350}})
    {
        const auto before = std::chrono::steady_clock::now();
        const auto ranked = rankRadioCandidates({{"http://s/x", codec, 128}}, TransportModel::AutoBest);
        const auto waited = std::chrono::steady_clock::now() - before;
        EXPECT_FALSE(ranked[0].probed) << codec;
        // The 5 ms allow for clock rounding. There is no upper limit, because a loaded machine may
        // take longer.
        EXPECT_GE(waited, std::chrono::milliseconds(waitMs - 5)) << codec;
        EXPECT_EQ(0, finished.load()) << "the ranking returned while its probe still ran";
    }
    {
        // Set under the lock, so a probe cannot miss the change between testing the flag and going
        // to sleep.
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    release.notify_all();
    // Both abandoned probes must have counted before the locals they refer to are destroyed.
    lumentide::test::waitUntil([&] { return finished.load() >= 2; });
    EXPECT_EQ(2, finished.load()) << "a late answer lands in its own shared promise";
    setRadioProbeForTesting({});
}
