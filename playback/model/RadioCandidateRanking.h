#pragma once

#include "playback/model/TransportModel.h"
#include "radio/session/RadioStreamFormat.h"

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

// Ordering a station's streams before one is played: unusable and repeated URLs dropped, the rest
// scored (lossless and high bitrates first) and, unless compatibility is asked for, the best one
// probed with the decoder host under a short budget.
namespace lumentide::ui
{
struct RankedRadioCandidate
{
    TransportModel::RadioPlaybackCandidate candidate;
    app::RadioStreamFormat format;
    bool probed = false;
    int position = 0;
    int64_t score = 0;
};

// http:// or https:// in any case; the only streams radio ever opens.
bool isRadioStreamUrl(const juce::String& url);

bool isLosslessRadioFormat(const app::RadioStreamFormat& format);
bool isLosslessRadioCodec(const juce::String& codec);
int radioCodecRank(const juce::String& codec);
juce::String radioCodecLabelFromDecoderText(const juce::String& decoderText);

int64_t scoreRadioCandidate(const RankedRadioCandidate& entry, TransportModel::RadioQualityPolicy policy);

// Message thread: may block up to 750 ms (lossless-looking best) or 350 ms while the probe runs.
std::vector<RankedRadioCandidate> rankRadioCandidates(std::vector<TransportModel::RadioPlaybackCandidate> candidates,
                                                      TransportModel::RadioQualityPolicy policy);

// Starts a detached probe thread; the future is always fulfilled by it, probed or not.
std::future<RankedRadioCandidate> probeRadioCandidateAsync(const TransportModel::RadioPlaybackCandidate& candidate,
                                                           int position, TransportModel::RadioQualityPolicy policy,
                                                           int budgetMs);
void runRadioCandidateProbe(std::shared_ptr<std::promise<RankedRadioCandidate>> promise,
                            TransportModel::RadioPlaybackCandidate candidate, int position,
                            TransportModel::RadioQualityPolicy policy, int budgetMs);

// Tests observe the probe (url, codec hint, budget) and may answer it in place of the host.
using RadioProbeFunction =
    std::function<bool(const std::wstring& url, const std::wstring& codec, app::RadioStreamFormat& out, int budgetMs)>;
void setRadioProbeForTesting(RadioProbeFunction probe);
} // namespace lumentide::ui
