/*
 * Turns the transport's meters, the stored room measurement and the live decay values into the
 * numbers and titles that the telemetry view draws. buildTelemetrySnapshot fills a whole snapshot,
 * while followLiveStateHidden takes a shorter path: it adds one trace point, moves the room twin
 * and marks the view as behind. Both pick four frequencies with livePointHz and rate them with
 * pointEnergies, so a point's energy means the same on either path. Decay times, corrections and
 * room confidences enter the snapshot only when roomMeasured is set.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/analysis/CorrectionDesign.h"
#include "playback/model/TransportModel.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
constexpr std::array<double, 4> defaultPoints{63.0, 90.0, 160.0, 2500.0};

double levelDb(float linear)
{
    // Zero, negative and NaN inputs take the -120 dB floor, so the logarithm never sees them; 0.5
    // gives about -6 dB.
    return linear > 0.0f ? std::max(20.0 * std::log10(static_cast<double>(linear)), -120.0) : -120.0;
}

// The meter band nearest to a frequency on a 20 Hz to 20 kHz logarithmic axis.
size_t meterBandOf(double hz)
{
    // Twelve bands make eleven steps over a factor of 1000, so 63 Hz gives 1.83 and lands in band
    // 2, and 2500 Hz gives 7.69 and lands in band 8. Anything under 20 Hz counts as 20 Hz, and the
    // clamp holds high frequencies to band 11.
    const double position = 11.0 * std::log(std::max(hz, 20.0) / 20.0) / std::log(1000.0);
    return static_cast<size_t>(std::clamp(static_cast<int>(std::lround(position)), 0, 11));
}
} // namespace

juce::String AuraWorkspace::stateTitle(SessionState s)
{
    switch (s)
    {
    case CalibratingMic:
        return "CALIBRATING MIC";
    case MeasuringRoom:
        return "MEASURING ROOM";
    case MicProfileReady:
        return "MIC READY";
    case RoomMeasurementFailed:
        return "MEASUREMENT FAILED";
    case Watching:
        return "WATCHING";
    case CorrectionAuthorized:
        return "ARMED / READY";
    case AuraLive:
        return "LIVE / CORRECTING";
    case Waiting:
        break;
    }
    return "WAITING";
}

// Appends to cuts instead of replacing it, so both channels can be gathered into one list. The
// shorter array sets the count, and corrections of -0.1 dB or above, boosts included, are left
// out.
void AuraWorkspace::collectCutPoints(const ChannelMeasurement& channel, std::vector<std::pair<double, double>>& cuts)
{
    const size_t n = std::min(channel.frequency.size(), channel.correctionDb.size());
    for (size_t i = 0; i < n; ++i)
        if (channel.correctionDb[i] < -0.1)
            cuts.emplace_back(channel.frequency[i], channel.correctionDb[i]);
}

// Averages the decay time over an inclusive range of bands, weighted by confidence. A time of zero
// or less means that side has no value, and the result is 0.0 when no band carries enough weight.
double AuraWorkspace::regionRt60(int firstBand, int lastBand) const
{
    double sum = 0.0, weights = 0.0;
    for (int b = std::max(firstBand, 0); b <= std::min(lastBand, 6); ++b)
    {
        const auto i = static_cast<size_t>(b);
        const double l = roomLeft.rt60Sec[i], r = roomRight.rt60Sec[i];
        if (l <= 0.0 && r <= 0.0)
            continue;
        const bool both = l > 0.0 && r > 0.0;
        const double value = both ? (l + r) / 2.0 : std::max(l, r);
        const double cl = roomLeft.decayConfidence[i], cr = roomRight.decayConfidence[i];
        // With 0.4 s and 0.6 s at confidences 0.8 and 0.5, the band adds 0.5 s at weight 0.5, the
        // weaker of the two. A band with one side only is discounted: a larger confidence of 0.8
        // weighs 0.36.
        const double weight = both ? std::min(cl, cr) : 0.45 * std::max(cl, cr);
        if (weight <= 0.03)
            continue;
        sum += weight * value;
        weights += weight;
    }
    return weights > 1e-9 ? sum / weights : 0.0;
}

std::array<double, 4> AuraWorkspace::livePointHz() const
{
    // The measured room's strongest cuts, away from each other, else the default points.
    auto pointHz = defaultPoints;
    if (!roomMeasured)
        return pointHz;
    std::vector<std::pair<double, double>> cuts;
    collectCutPoints(roomLeft, cuts);
    collectCutPoints(roomRight, cuts);
    // Cuts are negative, so ascending order puts the deepest first and the loop below favours it.
    std::sort(cuts.begin(), cuts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    size_t taken = 0;
    for (const auto& cut : cuts)
    {
        if (taken == 4)
            break;
        const double f = cut.first;
        // Looks only at points already taken, not at the defaults still in the other slots. A log
        // distance of 0.28 is a ratio of about 1.32: with 100 Hz taken, 120 Hz (0.18) is refused
        // and 140 Hz (0.34) is kept.
        const bool near =
            std::any_of(pointHz.begin(), pointHz.begin() + static_cast<long>(taken),
                        [f](double g) { return std::abs(std::log(std::max(f, 1.0) / std::max(g, 1.0))) < 0.28; });
        if (!near)
            pointHz[taken++] = f;
    }
    // A free slot gets the default of its own index: after two cuts, slots 2 and 3 hold 160 and
    // 2500 Hz.
    for (size_t i = taken; i < 4; ++i)
        pointHz[i] = defaultPoints[i];
    return pointHz;
}

std::array<double, 4> AuraWorkspace::pointEnergies(const std::array<float, 12>& bandLevelsDb,
                                                   const std::array<double, 4>& pointHz)
{
    std::array<double, 4> energy{};
    // A band at -72 dB or below gives 0, -45 dB gives 0.5, and -18 dB or above gives 1.
    for (size_t i = 0; i < 4; ++i)
        energy[i] = std::clamp((static_cast<double>(bandLevelsDb[meterBandOf(pointHz[i])]) + 72.0) / 54.0, 0.0, 1.0);
    return energy;
}

void AuraWorkspace::followLiveStateHidden()
{
    const auto meters = transport.meterSnapshot();
    const auto energy = pointEnergies(meters.bands, livePointHz());
    telemetryView.pushTrace(levelDb(meters.peak), energy);
    // The same conditions as correctionLive in buildTelemetrySnapshot; change both together, or
    // the twin and the view will disagree.
    const bool live =
        transport.playbackMode() == AURA && transport.player.roomFir.active.load() && transport.isPlaying();
    moveRoomTwin(energy, roomMeasured ? correctionAuthority : 0.0, live);
    liveViewBehind = true;
}

AuraWorkspace::TelemetrySnapshot AuraWorkspace::buildTelemetrySnapshot() const
{
    TelemetrySnapshot s;
    const auto meters = transport.meterSnapshot();
    const auto& fir = transport.player.roomFir;
    const bool aura = transport.playbackMode() == AURA;
    // Loaded once, so that firEngaged, correctionLive and the latency agree within one snapshot.
    const bool firInstalled = fir.active.load();

    s.firEngaged = aura && firInstalled;
    s.correctionLive = s.firEngaged && transport.isPlaying();
    s.profileArmed = roomMeasured;
    if (roomMeasured)
    {
        const double k = transport.xrunCount() != 0 ? 0.75 : 1.0;
        // Repeatability 0.9 and confidence 0.8 give 0.862; any counted xrun cuts that to about
        // 0.647.
        s.roomLock = std::clamp((0.62 * repeatability + 0.38 * measurementConfidence) * k, 0.0, 1.0);
        s.correctionAuthority = correctionAuthority;
        s.measurementConfidence = measurementConfidence;
        s.geometryConfidence = geometryConfidence;
        s.repeatability = repeatability;
        s.snrDb = (roomLeft.snrDb + roomRight.snrDb) / 2.0;
        s.rt60Low = regionRt60(0, 1);
        s.rt60Mid = regionRt60(2, 4);
        s.rt60High = regionRt60(5, 6);
        s.rt60Broad = regionRt60(2, 5);
        s.decayConfidence = decayConfidence;
    }
    else
        s.snrDb = micMeasurement.snrDb;
    s.micTrust = !micReady ? 0.0 : (calibrationFileLoaded ? 0.95 : std::clamp(profileTrust, 0.0, 1.0));

    const double outputRate = transport.outputSampleRate();
    // A symmetric FIR delays by (taps - 1) / 2 samples: 4097 taps at 48 kHz add about 42.7 ms.
    // This counts whenever the filter is active, in any playback mode, and one convolver block is
    // added to it below.
    if (firInstalled && outputRate > 1000.0 && fir.tapCount > 0)
        s.latencyMs += (static_cast<double>(fir.tapCount) - 1.0) / 2.0 / outputRate * 1000.0;
    if (fir.sampleRate > 0.0)
        s.latencyMs += static_cast<double>(app::RoomFirConvolver::blockSize) / fir.sampleRate * 1000.0;
    s.updateRate = timerRateHz;

    s.liveRt60Low = liveDecayLowSec;
    s.liveRt60Mid = liveDecayMidSec;
    s.liveRt60High = liveDecayHighSec;
    s.liveDecayConfidence = liveDecayConfidence;
    s.roomMusicSeparation = liveEventConfidence;
    s.liveDecayState = liveWatchEnabled ? liveDecayLabel : juce::String("BASELINE");

    s.peakDb = levelDb(meters.peak);
    s.rmsDb = levelDb(meters.rms);
    s.transientCrest = meters.crestDb;
    s.airRatio = meters.airEnergy;
    s.bandLevelsDb = meters.bands;

    s.pointHz = livePointHz();
    if (roomMeasured)
    {
        // Without both installed filters and a usable rate, the designed correction is shown in
        // place of the filter's response.
        const bool firReadable =
            installedFirSampleRate > 1000.0 && !installedFirLeft.empty() && !installedFirRight.empty();
        for (size_t i = 0; i < 4; ++i)
        {
            s.leftCorrectionDb[i] = correctionAt(roomLeft, s.pointHz[i]);
            s.rightCorrectionDb[i] = correctionAt(roomRight, s.pointHz[i]);
            s.leftFirDb[i] = firReadable ? firResponseDb(installedFirLeft, s.pointHz[i], installedFirSampleRate)
                                         : s.leftCorrectionDb[i];
            s.rightFirDb[i] = firReadable ? firResponseDb(installedFirRight, s.pointHz[i], installedFirSampleRate)
                                          : s.rightCorrectionDb[i];
        }
    }
    // Needs bandLevelsDb and pointHz, so it must come after both are set.
    s.pointEnergy = pointEnergies(s.bandLevelsDb, s.pointHz);

    s.stateTitle = stateTitle(state);
    s.stateMessage = stateMessage();
    // The crest test comes first, so a crest above 10 hides the air text even when the air ratio
    // is also above 0.36.
    if (s.correctionLive)
        s.protectionText = s.transientCrest > 10.0 ? "TRANSIENTS PRESERVED"
                           : s.airRatio > 0.36     ? "AIR / EXTENSION PRESERVED"
                                                   : "MUSIC PROTECTED";
    else
        s.protectionText = roomMeasured ? "PROFILE ARMED" : "SAFE / MONITORING";
    return s;
}
} // namespace lumentide::ui
