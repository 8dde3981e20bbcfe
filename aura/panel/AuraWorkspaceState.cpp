/*
 * Turns the session state into text and drives the panel's live view from a timer. During a
 * measurement a tick shows progress and, when the time is up, calls the matching finish method.
 * Otherwise it settles the armed state, observes the decay, retries the filter after a rate
 * change, and refreshes the view if the panel is on screen. refreshLiveState and showLiveState
 * both clear liveViewBehind, and the latter works only while it is set, so a panel that becomes
 * visible catches up once.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/panel/PlainNumber.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"

#include <algorithm>

namespace lumentide::ui
{
juce::String AuraWorkspace::stateText(SessionState s)
{
    switch (s)
    {
    case Waiting:
        return "WAITING";
    case CalibratingMic:
        return "CALIBRATING MIC";
    case MeasuringRoom:
        return "MEASURING ROOM";
    case MicProfileReady:
        return "MIC PROFILE READY";
    case RoomMeasurementFailed:
        return "ROOM MEASUREMENT FAILED";
    case Watching:
        return "WATCHING";
    case CorrectionAuthorized:
        return "CORRECTION AUTHORIZED";
    case AuraLive:
        return "AURA LIVE";
    }
    return "WAITING";
}

juce::String AuraWorkspace::stateLine() const { return "AURA STATE  |  " + stateText(state); }

juce::String AuraWorkspace::stateMessage() const
{
    switch (state)
    {
    case CalibratingMic:
        return "Capturing sweep / validating measurement chain";
    case MeasuringRoom:
        return "5-pass stereo consensus / rejecting acoustic outliers";
    case MicProfileReady:
        return "Microphone profile accepted - MEASURE ROOM is available";
    case RoomMeasurementFailed:
        return "Check microphone level and repeat room measurement";
    case Watching:
        return "Room profile ready - AURA not in signal path";
    case CorrectionAuthorized:
        return "Validated FIR ready - press play in AURA";
    case AuraLive:
        return "Measured stereo FIR is processing the live music stream";
    case Waiting:
        break;
    }
    // Reached in Waiting, where the hint depends on whether a microphone is ready.
    return micReady ? "Microphone ready - run room measurement" : "Calibrate microphone to unlock room measurement";
}

void AuraWorkspace::setWorkflowMessage(const juce::String& message)
{
    workflowText = message;
    showStatusLine();
}

// The workflow message stays readable until the next step replaces it; the state line follows it
// on the same label and alone once no message is pending.
void AuraWorkspace::showStatusLine()
{
    const auto line = workflowText.isEmpty() ? stateLine() : workflowText + "  |  " + stateLine();
    statusLabel.setText(line, juce::dontSendNotification);
}

// Does nothing until a room is measured, so a state such as MicProfileReady survives the timer
// ticks. Afterwards an active filter counts only in AURA mode.
void AuraWorkspace::updateArmedState()
{
    if (!roomMeasured)
        return;
    const bool firInstalled = transport.playbackMode() == AURA && transport.player.roomFir.active.load();
    state = firInstalled ? (transport.isPlaying() ? AuraLive : CorrectionAuthorized) : Watching;
}

// Builds the snapshot once and returns it, so the caller draws telemetry from the same values as
// the words.
AuraWorkspace::TelemetrySnapshot AuraWorkspace::showLiveWords()
{
    showStatusLine();
    auto snapshot = buildTelemetrySnapshot();
    decisionLabel.setText("LIVE DECISION  |  " + snapshot.stateMessage, juce::dontSendNotification);
    return snapshot;
}

void AuraWorkspace::refreshLiveState()
{
    const auto snapshot = showLiveWords();
    telemetryView.show(snapshot);
    moveRoomTwin(snapshot.pointEnergy, snapshot.correctionAuthority, snapshot.correctionLive);
    liveViewBehind = false;
}

void AuraWorkspace::showLiveState()
{
    if (!liveViewBehind || !onScreen())
        return;
    telemetryView.showSnapshot(showLiveWords());
    liveViewBehind = false;
}

// A visible panel inside a hidden parent does not count, so the whole parent chain is checked.
bool AuraWorkspace::onScreen() const
{
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return true;
}

void AuraWorkspace::visibilityChanged() { showLiveState(); }

void AuraWorkspace::moveRoomTwin(const std::array<double, 4>& pointEnergy, double authority, bool live)
{
    // Takes the largest of the first three points; the fourth is left out.
    const double energy = *std::max_element(pointEnergy.begin(), pointEnergy.begin() + 3);
    const auto drawn = roomTwin.liveLook();
    roomTwin.liveEnergy = static_cast<float>(std::clamp(energy, 0.0, 1.0));
    roomTwin.liveAuthority = static_cast<float>(std::clamp(authority, 0.0, 1.0));
    roomTwin.liveField = live;
    // Each call advances the phase by 0.17 radians at rest and 0.42 at full energy; an energy of
    // 0.4 gives 0.27. The loop below brings it back within one turn.
    roomTwin.phase += 0.25f * roomTwin.liveEnergy + 0.17f;
    const auto turn = juce::MathConstants<float>::twoPi;
    while (roomTwin.phase > turn)
        roomTwin.phase -= turn;
    // The room itself repaints when it changes; here only what the live fields move.
    if (!(roomTwin.liveLook() == drawn))
        roomTwin.repaint();
}

// A failed attempt is not repeated every tick: only a new rate, mode or room tries again.
void AuraWorkspace::reinstallAfterRateChange()
{
    // A filter fits the rate it was designed for, so a change from 48000 to 44100 Hz calls for a
    // new one, while a difference of up to 1 Hz is ignored.
    const double rate = transport.outputSampleRate();
    if (!roomMeasured || transport.playbackMode() != AURA || rate <= 1000.0
        || std::abs(rate - installedFirSampleRate) <= 1.0)
        return;
    if (rate == failedInstallRate && modeSupreme == failedInstallSupreme && roomGeneration == failedInstallGeneration)
        return;
    if (verifyAndInstallCorrection())
        failedInstallGeneration = -1;
    else
    {
        failedInstallRate = rate;
        failedInstallSupreme = modeSupreme;
        failedInstallGeneration = roomGeneration;
    }
}

void AuraWorkspace::timerCallback()
{
    const double now = platform::millisecondCounterHiRes();
    const double dt = (now - lastTimerTickMs) / 1000.0;
    // Smooths the measured tick rate, leaving out the first tick and gaps of two seconds or more.
    // From 30 Hz, a gap of 50 ms gives 0.15 * 20 + 0.85 * 30 = 28.5 Hz.
    if (lastTimerTickMs > 0.0 && dt > 0.001 && dt < 2.0)
        timerRateHz = 0.15 / dt + 0.85 * timerRateHz;
    lastTimerTickMs = now;

    if (!isMeasuring())
    {
        updateArmedState();
        observeLiveDecay();
        reinstallAfterRateChange();
        if (onScreen())
            refreshLiveState();
        else
            followLiveStateHidden();
        return;
    }

    const double elapsed = (now - captureStartMs) / 1000.0;
    const bool mic = state == CalibratingMic;
    const double duration = mic ? 12.0 : 67.2;
    // Written straight to the label, so workflowText is kept and returns with the next
    // showStatusLine.
    statusLabel.setText(juce::String(mic ? "MIC CALIBRATION LIVE  " : "ROOM MEASUREMENT LIVE  ")
                            + plainNumber(std::clamp(100.0 * elapsed / duration, 0.0, 100.0)) + "%",
                        juce::dontSendNotification);
    // Waits 0.65 seconds past the nominal length, so a room measurement finishes after 67.85
    // seconds; the display stays at 100% meanwhile.
    if (elapsed >= duration + 0.65)
    {
        if (mic)
            finishMicrophoneCalibration();
        else
            finishRoomMeasurement();
    }
}
} // namespace lumentide::ui
