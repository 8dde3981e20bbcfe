/*
 * Checks the microphone with a test sweep that can be repeated at rising levels, and holds the
 * playback steps that room measurement shares. A button press resets the attempt and starts
 * validation; timerCallback later calls finishMicrophoneCalibration, which accepts the microphone,
 * retries one level higher or reports why it failed. holdListener must run before playSweep, which
 * copies the position it took. restoreListeningMode then undoes the switch to DIRECT.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/panel/PlainNumber.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
void AuraWorkspace::validateButtonClicked()
{
    if (selectedDeviceName.isEmpty())
    {
        setWorkflowMessage("No microphone selected");
        return;
    }
    validationAttempt = 0;
    probeLevelDb = -30.0;
    // Cleared at once, so an earlier microphone result cannot count while the new check runs.
    micReady = false;
    calibrationFileLoaded = false;
    measureButton.setEnabled(false);
    openMicValidationWizard();
    startMicrophoneValidation();
}

// Where the listener was, taken before the stop rewinds the track.
void AuraWorkspace::holdListener()
{
    listenerIndex = transport.currentQueueIndex();
    listenerSeconds = transport.positionSeconds();
    listenerPlaying = transport.isPlaying();
    transport.stop();
}

// The listener's position is stored only if no suspension is under way, so a further sweep does
// not overwrite the place to return to. On a failed load the listening mode is restored here, not
// by the caller.
bool AuraWorkspace::playSweep(const juce::String& path)
{
    if (!transport.suspendedForAura)
    {
        transport.suspendedForAura = true;
        transport.suspendedIndex = listenerIndex;
        transport.suspendedSeconds = listenerSeconds;
        transport.suspendedWasPlaying = listenerPlaying;
    }
    transport.stop();
    // The sweep must reach the loudspeakers unprocessed: no valve, no vinyl, no old correction.
    if (modeBeforeSweep < 0)
        modeBeforeSweep = transport.playbackMode();
    transport.setPlaybackMode(DIRECT);
    if (transport.loadFile(path, true))
        return true;
    restoreListeningMode();
    return false;
}

void AuraWorkspace::restoreListeningMode()
{
    if (modeBeforeSweep < 0)
        return;
    const int mode = modeBeforeSweep;
    // Cleared to mark the mode as restored, so a repeated call does nothing.
    modeBeforeSweep = -1;
    transport.setPlaybackMode(mode);
}

void AuraWorkspace::startMicrophoneValidation()
{
    static constexpr double levels[] = {-30.0, -24.0, -18.0, -12.0};
    // Keeps the index inside the four levels; attempt 2, for example, plays at -18 dB.
    validationAttempt = std::clamp(validationAttempt, 0, 3);
    probeLevelDb = levels[validationAttempt];
    if (!openMicrophone())
        return;

    holdListener();
    const auto path = writeMicValidationSweep(probeLevelDb);
    micSweepPath = path;
    if (path.isEmpty() || juce::File(path).isDirectory() || !playSweep(path))
    {
        releaseCapture();
        setWorkflowMessage("AURA could not start the microphone validation sweep");
        return;
    }
    state = CalibratingMic;
    captureStartMs = platform::millisecondCounterHiRes();
    validateButton.setEnabled(false);
    measureButton.setEnabled(false);
    setWorkflowMessage("VALIDATING MIC - AURA auto-level " + juce::String(validationAttempt + 1) + "/4 at "
                       + plainNumber(probeLevelDb) + " dBFS");
    decisionLabel.setText(
        "AURA is configuring Windows capture, measuring noise, checking level, clipping, SNR and repeatability",
        juce::dontSendNotification);
}

void AuraWorkspace::finishMicrophoneCalibration()
{
    releaseCapture();
    transport.stop();
    restoreListeningMode();
    transport.resumeSuspendedPlayback();

    // Without a sweep to be found the file's own time line is read, which the checks below refuse.
    micMeasurement = analyseCapture(1.0, 10.0, captureLead(1.0, 10.0).value_or(0.0));
    const auto& m = micMeasurement;
    const bool hasResponse = !m.frequency.empty() && !m.measuredDb.empty();
    // The signal must exceed three times the noise: with noise at 0.001 it needs more than 0.003.
    // The 1e-6 floor keeps a silent capture with zero noise from passing.
    const bool aboveNoise = m.signalRms > std::max(3.0 * m.noiseRms, 1e-6);
    const bool noClipping = m.peak < 0.995;
    const bool snrOk = m.snrDb >= 8.0;
    const bool stable = m.confidence >= 0.015;
    micReady = hasResponse && aboveNoise && noClipping && snrOk && stable;

    // Retries only a weak or unstable capture that did not clip, since a louder sweep would not
    // cure clipping. A missing response alone is not retried. Attempts run from 0 to 3, so the
    // fourth failure is final.
    if (!micReady && noClipping && validationAttempt < 3 && (!aboveNoise || !snrOk || !stable))
    {
        ++validationAttempt;
        state = CalibratingMic;
        // The next attempt restarts the clock; until then no tick may finish this one again.
        captureStartMs = platform::millisecondCounterHiRes();
        setWorkflowMessage(
            "AURA AUTO-LEVEL - signal is still weak; increasing only the test sweep and retrying automatically");
        // The weak pointer lets the delayed call do nothing if the workspace has been destroyed
        // within the 450 ms.
        juce::Timer::callAfterDelay(450,
                                    [this, alive = std::weak_ptr<int>(aliveToken)]
                                    {
                                        if (alive.lock() != nullptr)
                                            startMicrophoneValidation();
                                    });
        refreshLiveState();
        return;
    }
    if (micReady)
        saveMicProfile(micMeasurement, micSweepPath);

    state = micReady ? MicProfileReady : Waiting;
    validateButton.setEnabled(selectedDeviceName.isNotEmpty());
    validateButton.setButtonText(micReady ? "RE-VALIDATE MIC" : "VALIDATE MIC");
    measureButton.setEnabled(micReady);
    measureButton.setButtonText("MEASURE ROOM");

    const auto snr = juce::String(m.snrDb, 1);
    const juce::String saved = " - SNR " + snr + " dB - persistent AURA mic profile saved - MEASURE ROOM enabled";
    juce::String message;
    // The order of these tests picks the message. An SNR of 10 dB with enough confidence is
    // accepted in assisted mode, because full validation needs 14 dB. The INVALID text is left for
    // a capture that passed the level, SNR, clipping and stability checks but has no response
    // data.
    if (micReady && m.snrDb >= 14.0 && m.confidence >= 0.06)
        message = "MIC PROFILE VALIDATED" + saved;
    else if (micReady)
        message = "MIC PROFILE ACCEPTED - ASSISTED MODE" + saved;
    else if (!aboveNoise)
        message = "MIC VALIDATION NEEDS HELP - sweep still too low; raise amplifier/speaker volume slightly and press "
                  "VALIDATE MIC again";
    else if (noClipping && m.snrDb < 8.0)
        message = "MIC VALIDATION NEEDS HELP - SNR " + snr
                  + " dB. Raise amplifier/speaker volume slightly; AURA will handle the rest";
    else if (noClipping && stable)
        message = "MIC VALIDATION INVALID - run VALIDATE MIC again";
    else if (noClipping)
        message = "MIC VALIDATION UNSTABLE - keep the microphone fixed and run VALIDATE MIC again";
    else
        message = "MIC VALIDATION FAILED - input clips even with protected test level; reduce physical "
                  "microphone/interface gain if available";
    setWorkflowMessage(message);
    refreshLiveState();
}
} // namespace lumentide::ui
