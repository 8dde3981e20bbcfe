/*
 * Watches the playback level for sudden drops and uses the quiet that follows to estimate the
 * room's decay time in three microphone bands. observeLiveDecay turns the playback peak into
 * decibels and hands it to observeLiveLevel, which starts an event, collects band levels and,
 * after 1.25 seconds, fits and blends them. startLiveWatch must have opened the microphone first.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/telemetry/LiveDecayFit.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"

#include <cmath>

namespace lumentide::ui
{
void AuraWorkspace::startLiveWatch()
{
    if (capturing.load())
        releaseCapture();
    liveWatchEnabled = openMicrophone();
    if (!liveWatchEnabled)
    {
        liveDecayLabel = "MIC OFFLINE";
        return;
    }
    decayEventActive = false;
    decayTimeAxis.clear();
    for (auto& band : bandDecayLevelsDb)
        band.clear();
    // At -120 dB the first observation cannot start an event, since the level before a drop must
    // be above -34 dB.
    lastLiveLevelDb = -120.0;
    liveDecayConfidence = 0.0;
    liveEventConfidence = 0.0;
    liveDecayLabel = "WATCHING";
}

void AuraWorkspace::observeLiveDecay()
{
    if (!liveWatchEnabled || !roomMeasured || !capturing.load())
        return;
    const double peak = transport.meterSnapshot().peak;
    const double level = peak > 0.0 ? std::max(-120.0, 20.0 * std::log10(peak)) : -120.0;
    observeLiveLevel(level, transport.isPlaying(), platform::millisecondCounterHiRes());
}

void AuraWorkspace::observeLiveLevel(double level, bool playing, double nowMs)
{
    const double previous = lastLiveLevelDb;
    // A fall from -31 to -40 dB counts: it is 9 dB and ends below -37. From -31 to -37.5 is only
    // 6.5 dB and does not.
    const bool drop = previous - level >= 7.0 && level < -37.0;
    if (!decayEventActive && playing && previous > -34.0 && drop)
    {
        decayEventStartMs = nowMs;
        decayEventActive = true;
        decayTimeAxis.clear();
        for (auto& band : bandDecayLevelsDb)
            band.clear();
        liveDecayLabel = "OBSERVING DECAY";
    }
    if (!decayEventActive)
    {
        lastLiveLevelDb = level;
        return;
    }
    const double t = (nowMs - decayEventStartMs) / 1000.0;
    decayTimeAxis.push_back(t);
    const double bands[] = {lowBandRms.load(), midBandRms.load(), highBandRms.load()};
    // The floor keeps a silent band at -180 dB instead of minus infinity, which would spoil the
    // fit.
    for (size_t b = 0; b < 3; ++b)
        bandDecayLevelsDb[b].push_back(20.0 * std::log10(std::max(bands[b], 1e-9)));
    if (t >= 1.25)
    {
        double* times[] = {&liveDecayLowSec, &liveDecayMidSec, &liveDecayHighSec};
        std::pair<double, double> fits[3];
        double quality = 0.0;
        for (size_t b = 0; b < 3; ++b)
        {
            fits[b] = fitLiveDecay(bandDecayLevelsDb[b], decayTimeAxis);
            quality += fits[b].second / 3.0;
        }
        // Quality counts twice, here and in the product below. At -46 dB with quality 0.6 this
        // gives 0.275 + 0.27 = 0.545, then 0.327, which is accepted but shown as "LIVE OBSERVING".
        liveEventConfidence =
            std::clamp(0.55 * std::clamp((-32.0 - level) / 28.0, 0.0, 1.0) + 0.45 * quality, 0.0, 1.0);
        liveDecayConfidence = std::clamp(liveEventConfidence * quality, 0.0, 1.0);
        if (liveDecayConfidence >= 0.22)
        {
            // Zero means no estimate yet, so the first fit is taken whole; later, 0.50 s stored
            // and 0.60 s fitted give 0.518 s.
            for (size_t b = 0; b < 3; ++b)
                if (fits[b].first > 0.0 && fits[b].second >= 0.15)
                    *times[b] = *times[b] == 0.0 ? fits[b].first : 0.82 * *times[b] + 0.18 * fits[b].first;
            liveDecayLabel = liveDecayConfidence >= 0.55 ? "LIVE VERIFIED" : "LIVE OBSERVING";
        }
        else
            liveDecayLabel = "MUSIC / AMBIENCE VETO";
        decayEventActive = false;
        decayTimeAxis.clear();
        for (auto& band : bandDecayLevelsDb)
            band.clear();
    }
    lastLiveLevelDb = level;
}
} // namespace lumentide::ui
