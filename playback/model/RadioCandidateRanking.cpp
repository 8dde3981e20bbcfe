/*
 * Puts a station's streams in the order to try them. Candidates are first scored by the codec and
 * bitrate they claim; then the leader alone is probed on a detached thread, and a usable answer in
 * time replaces its claim with the measured format and sorts again. The probe works on copies and
 * reports through a promise, so the caller can stop waiting without ending it.
 */
#include "playback/model/RadioCandidateRanking.h"

#include "radio/session/RadioStreamProbe.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace lumentide::ui
{
namespace
{
// Lies above any lossy score of the first order, which ends at 420 * 1000000 + 2000 * 10000 =
// 440000000.
constexpr int64_t losslessBase = 900000000;
constexpr int64_t probedBonus = 100000000;
constexpr int losslessProbeBudgetMs = 650;
constexpr int lossyProbeBudgetMs = 250;
// The wait is the budget plus 100 ms.
constexpr int losslessWaitMs = 750;
constexpr int lossyWaitMs = 350;

// Guards the hook, which tests may replace while a detached probe is about to copy it.
std::mutex probeHookLock;
RadioProbeFunction& probeHook()
{
    static RadioProbeFunction hook;
    return hook;
}

juce::String normalised(const juce::String& codec) { return codec.trim().toUpperCase(); }

bool isUsableProbedFormat(const app::RadioStreamFormat& format)
{
    return format.sampleRate >= 8000 && format.sampleRate <= 384000 && (format.channels == 1 || format.channels == 2);
}

void sortByScore(std::vector<RankedRadioCandidate>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const RankedRadioCandidate& a, const RankedRadioCandidate& b) { return a.score > b.score; });
}
} // namespace

bool isRadioStreamUrl(const juce::String& url)
{
    return url.startsWithIgnoreCase("http://") || url.startsWithIgnoreCase("https://");
}

bool isLosslessRadioFormat(const app::RadioStreamFormat& format)
{
    // The match is exact and in capitals, unlike the one for claimed codecs below, which trims and
    // ignores case.
    return format.codec == L"FLAC" || format.codec == L"ALAC" || format.codec == L"PCM" || format.codec == L"WAV";
}

bool isLosslessRadioCodec(const juce::String& codec)
{
    const juce::String c = normalised(codec);
    // PCM has to match whole, as a search would also accept ADPCM, which is lossy.
    return c.contains("FLAC") || c.contains("ALAC") || c == "PCM" || c.contains("WAV");
}

int radioCodecRank(const juce::String& codec)
{
    const juce::String c = normalised(codec);
    if (isLosslessRadioCodec(c))
        return 500;
    // The first match decides, so the order matters: "OGG/OPUS" ranks 420 here and never reaches
    // the OGG test.
    if (c.contains("OPUS"))
        return 420;
    if (c.contains("AAC"))
        return 400;
    if (c.contains("VORBIS") || c.contains("OGG"))
        return 360;
    if (c.contains("MP3") || c.contains("MPEG"))
        return 320;
    return 120;
}

juce::String radioCodecLabelFromDecoderText(const juce::String& decoderText)
{
    const int at = decoderText.indexOfIgnoreCase("CODEC=");
    if (at >= 0)
    {
        // Skips the six characters of "CODEC=" and stops at " /": "Codec=flac / 44100" gives
        // "FLAC". An empty value falls through to the names below.
        juce::String rest = decoderText.substring(at + 6);
        const int cut = rest.indexOf(" /");
        if (cut >= 0)
            rest = rest.substring(0, cut);
        rest = rest.trim().toUpperCase();
        if (rest.isNotEmpty())
            return rest;
    }
    if (decoderText.containsIgnoreCase("OGG/Opus"))
        return "OPUS";
    if (decoderText.containsIgnoreCase("OGG/Vorbis"))
        return "OGG";
    if (decoderText.containsIgnoreCase("MP3 Stream Core"))
        return "MP3";
    return {};
}

int64_t scoreRadioCandidate(const RankedRadioCandidate& entry, TransportModel::RadioQualityPolicy policy)
{
    // A probe that names no codec leaves the claimed one in use.
    const juce::String codec =
        entry.probed && !entry.format.codec.empty() ? juce::String(entry.format.codec.c_str()) : entry.candidate.codec;
    const int64_t bits = entry.probed ? entry.format.bitsPerSample : 0;
    const int64_t rate = entry.probed ? entry.format.sampleRate : 0;
    const int64_t bonus = entry.probed ? probedBonus : 0;
    const bool lossless = entry.probed ? isLosslessRadioFormat(entry.format) : isLosslessRadioCodec(codec);
    if (lossless)
    {
        // Lossless by claim alone gets 250000000, less than an MP3's 320000000. The ranking
        // ignores answers that were not probed, so there the first score stands instead.
        const int64_t base =
            !entry.probed ? 250000000 : (policy == TransportModel::LosslessNative ? 1000000000 : 700000000);
        // A probed 16-bit FLAC at 44100 Hz and position 0 scores 100000000 + 108100000 +
        // 1000000000 = 1208100000 under LosslessNative. Taking off the position lets the earlier
        // of two equals win.
        return bonus + (bits * 4000 + rate) * 1000 + base - entry.position;
    }
    // Bitrate adds at most 20000000, which is just the gap between the AAC and OPUS ranks.
    const int64_t bitrate = std::clamp(entry.candidate.bitrateKbps, 0, 2000);
    return bonus + int64_t(radioCodecRank(codec)) * 1000000 + rate + bitrate * 10000 - entry.position;
}

void runRadioCandidateProbe(std::shared_ptr<std::promise<RankedRadioCandidate>> promise,
                            TransportModel::RadioPlaybackCandidate candidate, int position,
                            TransportModel::RadioQualityPolicy policy, int budgetMs)
{
    RankedRadioCandidate answer;
    answer.candidate = candidate;
    answer.position = position;
    // An exception leaving a detached thread would end the process, so a failed probe becomes an
    // answer with probed false.
    try
    {
        const std::wstring url = candidate.url.toWideCharPointer();
        const std::wstring codec = candidate.codec.toWideCharPointer();
        RadioProbeFunction hook;
        {
            // Copied under the lock but called outside it, so a slow probe does not hold up
            // setRadioProbeForTesting.
            std::lock_guard<std::mutex> guard(probeHookLock);
            hook = probeHook();
        }
        const bool ok = hook ? hook(url, codec, answer.format, budgetMs)
                             : app::probeRadioStream(url, codec, answer.format, budgetMs);
        answer.probed = ok && isUsableProbedFormat(answer.format);
    }
    catch (...)
    {
        answer.probed = false;
    }
    answer.score = scoreRadioCandidate(answer, policy);
    promise->set_value(std::move(answer));
}

std::future<RankedRadioCandidate> probeRadioCandidateAsync(const TransportModel::RadioPlaybackCandidate& candidate,
                                                           int position, TransportModel::RadioQualityPolicy policy,
                                                           int budgetMs)
{
    // A future from a promise does not block when destroyed, as one from std::async would, so a
    // caller that gives up returns at once.
    auto promise = std::make_shared<std::promise<RankedRadioCandidate>>();
    auto future = promise->get_future();
    std::thread(runRadioCandidateProbe, promise, candidate, position, policy, budgetMs).detach();
    return future;
}

std::vector<RankedRadioCandidate> rankRadioCandidates(std::vector<TransportModel::RadioPlaybackCandidate> candidates,
                                                      TransportModel::RadioQualityPolicy policy)
{
    std::vector<RankedRadioCandidate> list;
    for (auto& candidate : candidates)
    {
        candidate.url = candidate.url.trim();
        if (!isRadioStreamUrl(candidate.url))
            continue;
        const bool repeated =
            std::any_of(list.begin(), list.end(),
                        [&](const RankedRadioCandidate& kept) { return kept.candidate.url == candidate.url; });
        if (repeated)
            continue;
        RankedRadioCandidate entry;
        entry.candidate = candidate;
        // Counts kept streams, not input places, so dropped URLs leave no gaps.
        entry.position = static_cast<int>(list.size());
        list.push_back(std::move(entry));
    }

    for (auto& entry : list)
    {
        const int64_t b = entry.candidate.bitrateKbps;
        // Scores of 0, -1, -2 keep the given order.
        if (policy == TransportModel::Compatibility)
            entry.score = -entry.position;
        else if (isLosslessRadioCodec(entry.candidate.codec))
            entry.score = losslessBase + std::clamp<int64_t>(b, 0, 4000) * 10000 - entry.position;
        else
            entry.score = int64_t(radioCodecRank(entry.candidate.codec)) * 1000000
                          + std::clamp<int64_t>(b, 0, 2000) * 10000 - entry.position;
    }
    sortByScore(list);
    if (policy == TransportModel::Compatibility || list.empty())
        return list;

    const auto& best = list.front();
    const bool losslessLooking = isLosslessRadioCodec(best.candidate.codec);
    std::future<RankedRadioCandidate> answer;
    try
    {
        answer = probeRadioCandidateAsync(best.candidate, best.position, policy,
                                          losslessLooking ? losslessProbeBudgetMs : lossyProbeBudgetMs);
    }
    catch (...)
    {
        return list; // no thread for the probe: the first order stands
    }
    const auto wait = std::chrono::milliseconds(losslessLooking ? losslessWaitMs : lossyWaitMs);
    // After a timeout the probe runs on and its late answer is dropped.
    if (answer.wait_for(wait) == std::future_status::ready)
    {
        RankedRadioCandidate probed = answer.get();
        if (probed.probed)
        {
            list.front() = std::move(probed);
            // The measured score can be lower: a claimed FLAC that proves to be MP3 at 320 kbps
            // and 44100 Hz gets 423244100 and falls behind any other claimed FLAC.
            sortByScore(list);
        }
    }
    return list;
}

void setRadioProbeForTesting(RadioProbeFunction probe)
{
    // An empty function brings back the real probe; probes that have already copied the hook keep
    // theirs.
    std::lock_guard<std::mutex> guard(probeHookLock);
    probeHook() = std::move(probe);
}
} // namespace lumentide::ui
