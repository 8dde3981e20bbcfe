/*
 * Runs the room part of a session, from playing paired loudspeaker sweeps to installing a
 * correction filter. startRoomMeasurement starts capture and playback and returns; timerCallback
 * calls finishRoomMeasurement once the sweep time is over. The finish turns the capture into
 * results for each side, derives confidence and authority, designs the curves and passes them to
 * verifyAndInstallCorrection. The order matters because later steps read members that earlier ones
 * wrote, above all roomLeft, roomRight and correctionAuthority. setCorrectionMode repeats the
 * later steps on the stored room, without a new capture.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/analysis/CorrectionDesign.h"
#include "aura/panel/PlainNumber.h"
#include "aura/analysis/ReflectionMarkers.h"
#include "aura/analysis/RoomConsensus.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"

#include <cmath>

namespace lumentide::ui
{
void AuraWorkspace::startRoomMeasurement()
{
    repeatability = measurementConfidence = correctionAuthority = 0.0;
    geometryResolved = false;
    directPathDeltaMetres = timingConsensus = timingSpreadCm = geometryConfidence = 0.0;
    leftBoundaryInfluence = rightBoundaryInfluence = decayConfidence = 0.0;
    if (!micReady)
    {
        setWorkflowMessage("Calibrate or load microphone profile first");
        return;
    }
    if (!openMicrophone())
        return;
    // Must come before playSweep, which copies the listener fields filled here into the
    // transport's suspended position.
    holdListener();
    const auto path = writeRoomMeasurementSweep();
    if (path.isEmpty() || juce::File(path).isDirectory() || !playSweep(path))
    {
        closeMicrophone();
        return;
    }
    state = MeasuringRoom;
    // timerCallback counts the sweep time from this moment, so it is taken only after playback has
    // started.
    captureStartMs = platform::millisecondCounterHiRes();
    measureButton.setEnabled(false);
    validateButton.setEnabled(false);
    setWorkflowMessage("ROOM MEASUREMENT LIVE - 5 paired L/R passes - direct/reflection disambiguation");
    decisionLabel.setText("WHAT AURA IS DOING\nMEASURING ROOM - repeatability / stereo response / reflection evidence",
                          juce::dontSendNotification);
}

void AuraWorkspace::finishRoomMeasurement()
{
    closeMicrophone();
    // Every sweep is read where the first one arrived. A capture in which it cannot be found gives
    // no valid pass: read on the file's time line, a late train would put each loudspeaker's sweeps
    // in the other's place.
    PassRecords left, right;
    if (const auto lead = captureLead(1.0, 5.0))
        for (size_t p = 0; p < left.size(); ++p)
        {
            // A pass takes 13.2 seconds, and its right sweep follows the left by 6.6 seconds. For
            // p = 2 the left sweep is read from 27.4 seconds and the right one from 34.0, both
            // with the same lead.
            const double start = 1.0 + 13.2 * static_cast<double>(p);
            left[p] = analyseCapture(start, 5.0, *lead);
            right[p] = analyseCapture(start + 6.6, 5.0, *lead);
        }
    const auto e = evaluateRoomPasses(left, right, micMeasurement.snrDb);
    repeatability = e.repeatability;
    roomLeft = e.left;
    roomRight = e.right;
    decayConfidence = e.decayConfidence;
    geometryResolved = e.geometry.resolved;
    directPathDeltaMetres = e.geometry.directPathDeltaMetres;
    timingConsensus = e.geometry.timingConsensus;
    timingSpreadCm = e.geometry.timingSpreadCm;
    geometryConfidence = e.geometry.geometryConfidence;
    leftBoundaryInfluence = e.geometry.leftBoundaryInfluence;
    rightBoundaryInfluence = e.geometry.rightBoundaryInfluence;
    measurementConfidence = roomMeasurementConfidence(roomLeft, roomRight, repeatability,
                                                      microphoneTrust(micReady, calibrationFileLoaded, profileTrust));
    // Enough evidence alone does not make a measured room: a confidence of 0.2 still fails, while
    // 0.3 passes and can be reported below as LIMITED / VERIFIED.
    roomMeasured = e.enoughEvidence() && measurementConfidence >= 0.24;
    // Failed measurements count too. reinstallAfterRateChange compares this number to decide
    // whether a refused filter may be tried again.
    ++roomGeneration;

    // The listening mode is restored before playback resumes; otherwise the music would continue
    // in the DIRECT mode used for the sweep.
    transport.stop();
    restoreListeningMode();
    transport.resumeSuspendedPlayback();

    updateCorrectionAuthority();
    bool installed = false;
    if (roomMeasured)
    {
        designRoomCurves();
        installed = verifyAndInstallCorrection();
    }
    if (roomMeasured && installed)
    {
        saveRoomProfile();
        state = transport.playbackMode() == AURA && transport.isPlaying() ? AuraLive : CorrectionAuthorized;
        const char* quality = measurementConfidence >= 0.78   ? "REFERENCE EVIDENCE"
                              : measurementConfidence >= 0.58 ? "HIGH CONFIDENCE"
                              : measurementConfidence >= 0.4  ? "VALIDATED"
                                                              : "LIMITED / VERIFIED";
        // Averages the decay time of both sides, weighting each band by the less confident side,
        // so a band that only one side measured well counts for little. Band means of 0.4 s and
        // 0.8 s with weights 0.5 and 0.1 give 0.28 / 0.6, about 0.47 s. With no usable band the
        // result is 0 and the message shows no time.
        double sum = 0.0, total = 0.0;
        for (size_t b = 2; b <= 5; ++b) // 250 Hz to 2 kHz
        {
            const double w = std::min(roomLeft.decayConfidence[b], roomRight.decayConfidence[b]);
            if (roomLeft.rt60Sec[b] > 0.0 && roomRight.rt60Sec[b] > 0.0 && w > 0.05)
            {
                sum += w * (roomLeft.rt60Sec[b] + roomRight.rt60Sec[b]) / 2.0;
                total += w;
            }
        }
        const double rt60 = total > 1e-9 ? sum / total : 0.0;
        setWorkflowMessage(juce::String("ROOM ") + quality + " - consensus 3/5 - repeatability "
                           + plainNumber(100.0 * repeatability) + "% - authority "
                           + plainNumber(100.0 * correctionAuthority) + "%"
                           + (rt60 > 0.0 ? " - RT60 avg " + juce::String(rt60, 2) + " s" : " - RT60 analysing"));
    }
    else
    {
        state = RoomMeasurementFailed;
        setWorkflowMessage("ROOM MEASUREMENT FAILED - " + roomFailureReason(e, measurementConfidence));
        loadRoomProfile();
    }
    measureButton.setEnabled(true);
    validateButton.setEnabled(true);
    measureButton.setButtonText("RE-MEASURE ROOM");
    if (roomMeasured)
    {
        updateRoomGeometry();
        if (selectedDeviceName.isNotEmpty())
            startLiveWatch();
        // Takes the state afresh from the transport, replacing the one set in the branches above.
        // AURA mode together with an active filter gives AuraLive or CorrectionAuthorized,
        // depending on playback; anything else gives Watching.
        const bool firInstalled = transport.playbackMode() == AURA && transport.player.roomFir.active.load();
        state = firInstalled ? (transport.isPlaying() ? AuraLive : CorrectionAuthorized) : Watching;
    }
    refreshLiveState();
}

// Stores the authority in correctionAuthority but returns another figure, the evidence base of the
// confidence alone. Call it after changing modeSupreme or the confidence values and before
// designRoomCurves, which uses the stored authority.
double AuraWorkspace::updateCorrectionAuthority()
{
    AuthorityInputs in;
    in.supreme = modeSupreme;
    in.micReady = micReady;
    in.calibrationFileLoaded = calibrationFileLoaded;
    in.profileTrust = profileTrust;
    in.measurementConfidence = measurementConfidence;
    in.decayConfidence = decayConfidence;
    correctionAuthority = correctionAuthorityFor(in);
    return evidenceBase(measurementConfidence);
}

void AuraWorkspace::designRoomCurves()
{
    designCorrectionCurve(roomLeft, modeSupreme, measurementConfidence, correctionAuthority);
    designCorrectionCurve(roomRight, modeSupreme, measurementConfidence, correctionAuthority);
}

// Returns true only when both filters stay within 2 dB of their targets and the transport accepts
// them. The installed rate and filter copies change only then, whereas firVerified and the two
// errors describe the latest check even if it failed. setCorrectionMode uses them to tell a failed
// check from a refused installation.
bool AuraWorkspace::verifyAndInstallCorrection()
{
    if (!roomMeasured)
        return false;
    const double outputRate = transport.outputSampleRate();
    // An output rate of 1000 Hz or less is treated as unusable and replaced by 96000 Hz. At 48000
    // Hz, 4096 taps resolve about 11.7 Hz and 512 taps 93.75 Hz.
    const double rate = outputRate > 1000.0 ? outputRate : 96000.0;
    const int taps = modeSupreme ? 4096 : 512;
    // The filter is designed for, and checked against, the curve it can follow at this length and
    // rate: no filter of rate / taps resolution shapes a bass mode narrower than that.
    const auto leftTarget = realisableCorrection(roomLeft, taps, rate);
    const auto rightTarget = realisableCorrection(roomRight, taps, rate);
    auto left = designLinearPhaseFir(leftTarget, taps, rate);
    auto right = designLinearPhaseFir(rightTarget, taps, rate);
    verifyErrorLeftDb = maxFirDeviationDb(leftTarget, left, rate);
    verifyErrorRightDb = maxFirDeviationDb(rightTarget, right, rate);
    const auto errors =
        "  L=" + juce::String(verifyErrorLeftDb, 3) + " dB  R=" + juce::String(verifyErrorRightDb, 3) + " dB";
    // The finite checks matter for negative infinity, which would pass the 2 dB comparison.
    const bool pass = std::isfinite(verifyErrorLeftDb) && std::isfinite(verifyErrorRightDb) && verifyErrorLeftDb <= 2.0
                      && verifyErrorRightDb <= 2.0;
    firVerified = pass;
    juce::Logger::writeToLog(juce::String(pass ? "AURA FIR VERIFY: PASS" : "AURA FIR VERIFY: FAIL") + errors);
    if (!pass)
        return false;
    if (!transport.installRoomFirProfile(left, right))
        return false;
    installedFirSampleRate = rate;
    installedFirLeft = std::move(left);
    installedFirRight = std::move(right);
    return true;
}

void AuraWorkspace::updateRoomGeometry()
{
    listenerX = twinListenerX(geometryResolved, directPathDeltaMetres);
    listenerY = 0.72;
    // The qualifier is needed because the member of the same name hides the free function here.
    reflectionMarkers = ui::reflectionMarkers(roomLeft, roomRight);
    roomTwin.listenerX = static_cast<float>(listenerX);
    roomTwin.listenerY = static_cast<float>(listenerY);
    roomTwin.geometryResolved = geometryResolved;
    roomTwin.directPathDeltaMetres = directPathDeltaMetres;
    roomTwin.timingConsensus = timingConsensus;
    roomTwin.timingSpreadCm = timingSpreadCm;
    roomTwin.leftBoundaryInfluence = leftBoundaryInfluence;
    roomTwin.rightBoundaryInfluence = rightBoundaryInfluence;
    roomTwin.geometryConfidence = geometryConfidence;
    roomTwin.leftReflectionDelayMs = roomLeft.firstReflectionDelayMs;
    roomTwin.rightReflectionDelayMs = roomRight.firstReflectionDelayMs;
    roomTwin.setMarkers(reflectionMarkers);
}

void AuraWorkspace::setCorrectionMode(bool supreme)
{
    const bool previous = modeSupreme;
    modeSupreme = supreme;
    if (roomMeasured)
    {
        updateCorrectionAuthority();
        designRoomCurves();
        // If the mode did not change there is none to return to, so a failure skips the rollback.
        if (!verifyAndInstallCorrection() && supreme != previous)
        {
            // The engine still runs the previous filter: the mode, its curves and the toggle stay with it.
            const juce::String wanted = supreme ? "SUPREME" : "NATURAL";
            const juce::String kept = previous ? "SUPREME" : "NATURAL";
            const juce::String reason = firVerified ? juce::String("FIR could not be installed")
                                                    : "FIR verification failed (L " + juce::String(verifyErrorLeftDb, 2)
                                                          + " dB / R " + juce::String(verifyErrorRightDb, 2)
                                                          + " dB above the 2 dB limit)";
            modeSupreme = previous;
            updateCorrectionAuthority();
            designRoomCurves();
            setWorkflowMessage(wanted + " NOT APPLIED - " + reason + " - " + kept + " stays active");
        }
    }
    // Read from modeSupreme rather than the argument, so that a refused switch shows the mode
    // still in force.
    supremeButton.setToggleState(modeSupreme, juce::dontSendNotification);
    naturalButton.setToggleState(!modeSupreme, juce::dontSendNotification);
    refreshLiveState();
}
} // namespace lumentide::ui
