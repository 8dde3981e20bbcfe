/*
 * Builds the contents of the AURA popups for the workspace and supplies the data they poll.
 * Opening a popup creates its content, gives it a size and hands ownership to launchAuraPopup.
 * From then on the popup calls back through lambdas that build a new snapshot or picture from the
 * workspace's current members. Those lambdas reach the workspace through a SafePointer, so a popup
 * that outlives it receives default values instead of touching a deleted object.
 */
#include "aura/popups/AuraPopupWindow.h"
#include "aura/panel/AuraWorkspace.h"
#include "aura/popups/DetailPopupContent.h"
#include "aura/popups/MicValidationPopupContent.h"
#include "platform/system/Clock.h"
#include "playback/model/TransportModel.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
// Clamped at -120 dB, which also covers zero and negative input, where the logarithm has no usable
// value. For example, 0.5 gives about -6.0 and 0 gives -120.
double decibels(double linear) { return std::max(-120.0, linear > 0.0 ? 20.0 * std::log10(linear) : -120.0); }
} // namespace

AuraWorkspace::MicValidationSnapshot AuraWorkspace::buildMicValidationSnapshot() const
{
    MicValidationSnapshot s;
    s.deviceName = selectedDeviceName;
    s.deviceTypeName = selectedDeviceType;
    // The member counts from 0 and the wizard shows attempts from 1.
    s.attempt = validationAttempt + 1;
    s.probeLevelDb = probeLevelDb;
    s.capturing = capturing.load();
    s.micValidated = micReady;
    s.sampleRate = captureSampleRate.load();
    s.snrDb = micMeasurement.snrDb;
    s.confidence = micMeasurement.confidence;
    s.peakDb = decibels(micMeasurement.peak);
    s.statusText = statusLabel.getText();

    // The capture thread publishes the position after the samples below it; read only those.
    const size_t n = std::min(captureWritePosition.load(std::memory_order_acquire), captureBuffer.size());
    if (n > 0)
    {
        // Only the newest 4096 samples count, about 85 ms at 48 kHz, so the level follows the
        // present sound and not the whole capture.
        const size_t m = std::min<size_t>(n, 4096);
        double sum = 0.0, peak = 0.0;
        for (size_t i = n - m; i < n; ++i)
        {
            const double v = captureBuffer[i];
            sum += v * v;
            peak = std::max(peak, std::abs(v));
        }
        // The 1e-9 floor keeps digital silence finite, at -180 dB. Without any samples the
        // snapshot keeps its default of -120.
        s.rmsDb = 20.0 * std::log10(std::max(std::sqrt(sum / static_cast<double>(m)), 1e-9));
        // The recent peak can only raise the peak of the last measurement, never lower it.
        s.peakDb = std::max(s.peakDb, decibels(peak));
    }

    // Seconds since the capture began. The step shown while calibrating follows this time alone,
    // not the progress of the analysis; at t = 5, for example, it is step 3.
    const double t = (platform::millisecondCounterHiRes() - captureStartMs) / 1000.0;
    if (state == CalibratingMic)
    {
        if (t < 1.0)
        {
            s.stepTitle = "1 / 5  QUIET ROOM TEST";
            s.stepText = "AURA is measuring the microphone noise floor. Keep the room quiet; no Windows setup is "
                         "required.";
        }
        else if (t < 2.2)
        {
            s.stepTitle = "2 / 5  WINDOWS INPUT CHECK";
            s.stepText = "AURA selected the capture path, first input channel and sample rate automatically.";
        }
        else if (t < 11.2)
        {
            s.stepTitle = "3 / 5  AUTO-LEVEL SWEEP";
            s.stepText = "AURA is testing usable level, clipping, bandwidth and signal detection. The probe level is "
                         "adjusted automatically between attempts.";
        }
        else
        {
            s.stepTitle = "4 / 5  VALIDATING RESPONSE";
            s.stepText = "AURA is checking SNR, stability and confidence before creating the persistent microphone "
                         "profile.";
        }
        // Replaces the step's text, so it must come after the time steps. It waits for more than 3
        // seconds and for the third attempt (index 2), giving the automatic level a chance first.
        if (t > 3.0 && s.rmsDb < -58.0 && validationAttempt >= 2)
        {
            s.needsHelp = true;
            s.stepText = "Signal is still very low. Increase only the amplifier / speaker volume slightly. Do not "
                         "change Windows settings; AURA continues automatically.";
        }
    }
    else if (micReady)
    {
        s.stepTitle = "5 / 5  MICROPHONE READY";
        s.stepText = "Persistent AURA microphone profile validated and saved. Room measurement is unlocked for this "
                     "device.";
    }
    else
    {
        s.stepTitle = "MICROPHONE VALIDATION";
        s.stepText = "AURA will configure the Windows capture path and perform the complete validation automatically.";
        // Outside calibration the request for help is read from the status label's wording, so a
        // change to that wording also changes the wizard's highlighting.
        s.needsHelp = s.statusText.containsIgnoreCase("NEEDS HELP");
    }
    return s;
}

AuraWorkspace::DetailSnapshot AuraWorkspace::buildDetailSnapshot() const
{
    DetailSnapshot s;
    // Assigns only the telemetry base of the snapshot; the derived field is set separately below.
    static_cast<TelemetrySnapshot&>(s) = buildTelemetrySnapshot();
    // What the engine runs, which a failed switch of the mode did not replace.
    const auto& fir = transport.player.roomFir;
    // An active filter with taps decides by its own length: 4096 taps give true and 512 give
    // false, whatever modeSupreme says. The chosen mode counts only when no such filter is
    // running.
    s.supremeFir = fir.active.load() && fir.tapCount > 0 ? fir.tapCount > 512 : modeSupreme;
    return s;
}

juce::Image AuraWorkspace::detailPicture(DetailSection section)
{
    if (section == RoomTwin)
    {
        // A component without an area has nothing to capture, so the result is a null image and
        // the popup shows its placeholder text. The factor 2 renders at double size, which keeps
        // the enlarged picture sharp.
        if (roomTwin.getWidth() > 0 && roomTwin.getHeight() > 0)
            return roomTwin.createComponentSnapshot(roomTwin.getLocalBounds(), true, 2.0f);
        return {};
    }
    // The section becomes an array index below, so values outside the telemetry panels must be
    // turned away first.
    if (section < State || section > MeasurementConfidence)
        return {};
    const auto area = telemetryView.sectionBounds[static_cast<size_t>(section)];
    if (area.getWidth() > 0 && area.getHeight() > 0)
        return telemetryView.createComponentSnapshot(area, true, 2.0f);
    return {};
}

std::unique_ptr<AuraWorkspace::MicValidationPopupContent> AuraWorkspace::makeMicValidationWizard()
{
    juce::Component::SafePointer<AuraWorkspace> workspace(this);
    auto popup = std::make_unique<MicValidationPopupContent>(
        [workspace]
        { return workspace != nullptr ? workspace->buildMicValidationSnapshot() : MicValidationSnapshot(); });
    // The size has to be set here because launchAuraPopup expects content that is already sized.
    popup->setSize(900, 640);
    return popup;
}

std::unique_ptr<AuraWorkspace::DetailPopupContent> AuraWorkspace::makeDetailPopup(DetailSection section)
{
    juce::Component::SafePointer<AuraWorkspace> workspace(this);
    auto popup = std::make_unique<DetailPopupContent>(
        section, [workspace] { return workspace != nullptr ? workspace->buildDetailSnapshot() : DetailSnapshot(); },
        [workspace, section] { return workspace != nullptr ? workspace->detailPicture(section) : juce::Image(); });
    popup->setSize(960, 700);
    return popup;
}

void AuraWorkspace::openMicValidationWizard()
{
    launchAuraPopup(makeMicValidationWizard(), "AURA - Automatic Microphone Validation", getTopLevelComponent());
}

void AuraWorkspace::openDetailPopup(DetailSection section)
{
    launchAuraPopup(makeDetailPopup(section), DetailPopupContent::windowTitle(section), getTopLevelComponent());
}
} // namespace lumentide::ui
