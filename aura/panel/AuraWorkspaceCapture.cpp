/*
 * Finds microphones, records one into a fixed mono buffer and hands the recorded part to the sweep
 * analysis; it also accepts a calibration file in place of a validation sweep. A scan fills the
 * device list, opening the selected entry starts the capture, and the device callback then appends
 * samples and publishes band levels through atomics. The buffer itself has no lock: it is replaced
 * or analysed only while no callback is registered, so the capture must be released first.
 * Failures reach the user as a workflow message and leave the microphone closed or the earlier
 * profile in place.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/analysis/CalibrationFile.h"
#include "aura/analysis/CaptureAnalysis.h"
#include "platform/audio/CaptureDeviceTypes.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"
#include "platform/ui/UiNotifier.h"

#include <cmath>

namespace lumentide::ui
{
namespace
{
// "Windows Audio" when offered, else the first type that is neither DirectSound nor ASIO.
juce::AudioIODeviceType* captureType(const juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    for (auto* type : types)
        if (type->getTypeName().toLowerCase() == "windows audio")
            return type;
    for (auto* type : types)
    {
        const auto name = type->getTypeName().toLowerCase();
        if (!name.contains("directsound") && !name.contains("asio"))
            return type;
    }
    return nullptr;
}
} // namespace

// Rebuilds the combo box and the two parallel name lists together; entry i of both lists belongs
// to combo id i + 1, because the id is the list size after the add. Ids start at 1 since a
// juce::ComboBox reserves 0 for "nothing selected".
void AuraWorkspace::scanMicrophones()
{
    microphoneBox.clear(juce::dontSendNotification);
    deviceTypeNames.clear();
    deviceNames.clear();

    scanDeviceManager.closeAudioDevice();
    scanDeviceManager.initialise(0, 0, nullptr, true);
    if (auto* type = captureType(scanDeviceManager.getAvailableDeviceTypes()))
    {
        type->scanForDevices();
        // A monitor of an output would measure the player's own signal, never the room.
        for (auto name : platform::audio::microphoneInputNames(*type))
        {
            name = name.trim();
            // Names are compared without case after trimming, so "USB Mic" and "usb mic " give one
            // entry.
            if (name.isEmpty() || deviceNames.contains(name, true))
                continue;
            deviceTypeNames.add(type->getTypeName());
            deviceNames.add(name);
            microphoneBox.addItem(name, deviceNames.size());
        }
    }
    scanDeviceManager.closeAudioDevice();

    if (!deviceNames.isEmpty())
    {
        // Notifies synchronously, so listeners have handled the selection before the buttons are
        // set.
        microphoneBox.setSelectedId(1, juce::sendNotificationSync);
        validateButton.setEnabled(true);
        measureButton.setEnabled(micReady);
        return;
    }
    // The placeholder is selected without a notification, so its text is not handled as a device;
    // the stored selection is cleared here instead.
    microphoneBox.addItem("No active microphone found", 1);
    microphoneBox.setSelectedId(1, juce::dontSendNotification);
    selectedDeviceType.clear();
    selectedDeviceName.clear();
    validateButton.setEnabled(false);
    measureButton.setEnabled(false);
}

// The flag drops first so that a callback still arriving returns at once; removing the callback
// then ends access to the buffer before the device closes.
void AuraWorkspace::releaseCapture()
{
    capturing = false;
    captureDeviceManager.removeAudioCallback(this);
    captureDeviceManager.closeAudioDevice();
}

bool AuraWorkspace::openMicrophone()
{
    releaseCapture();
    // No callback is registered now, so the buffer can be replaced.
    captureBuffer.assign(9216000, 0.0f);
    captureWritePosition = 0;

    const auto error = captureDeviceManager.initialise(0, 0, nullptr, true);
    if (error.isNotEmpty())
    {
        setWorkflowMessage("Microphone manager failed: " + error);
        return false;
    }
    // The type comes before the setup is read, because device names belong to the current type.
    if (selectedDeviceType.isNotEmpty())
        captureDeviceManager.setCurrentAudioDeviceType(selectedDeviceType, true);

    auto setup = captureDeviceManager.getAudioDeviceSetup();
    if (selectedDeviceName.isNotEmpty())
        setup.inputDeviceName = selectedDeviceName;
    // Input channel 0 alone, and no outputs. The default flags must be off, or JUCE would replace
    // these masks with its own choice.
    setup.inputChannels.clear();
    setup.inputChannels.setBit(0);
    setup.useDefaultInputChannels = false;
    setup.outputChannels.clear();
    setup.useDefaultOutputChannels = false;

    juce::String setupError;
    bool opened = false;
    // Tries the highest rate first; 0.0 leaves the rate to the device. An empty string means
    // success, so after a total failure setupError holds the last attempt's reason.
    for (double rate : {96000.0, 48000.0, 44100.0, 0.0})
    {
        setup.sampleRate = rate;
        setupError = captureDeviceManager.setAudioDeviceSetup(setup, true);
        if (setupError.isEmpty())
        {
            opened = true;
            break;
        }
    }
    auto* device = captureDeviceManager.getCurrentAudioDevice();
    if (!opened || device == nullptr)
    {
        setWorkflowMessage("Microphone setup failed: " + setupError);
        captureDeviceManager.closeAudioDevice();
        return false;
    }
    // Read back from the device, as it may not run at the requested rate; the analysis turns
    // seconds into samples with this value.
    captureSampleRate = device->getCurrentSampleRate();
    captureDeviceManager.addAudioCallback(this);
    // Set last: callbacks that arrive earlier return without recording.
    capturing = true;
    return true;
}

// Buffer and write position survive the close, so the capture can be analysed afterwards.
void AuraWorkspace::closeMicrophone() { releaseCapture(); }

void AuraWorkspace::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    captureSampleRate.exchange(device->getCurrentSampleRate());
}

// Splits the input with two one-pole low-passes at 180 Hz and 1800 Hz: low is the first output,
// mid the difference of the two, high what remains above the second. At 48 kHz, a is about 0.977,
// so each sample moves the low state by about 2.3 % of its distance to the input.
void AuraWorkspace::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                     float* const*, int, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext&)
{
    if (!capturing.load(std::memory_order_acquire) || numInputChannels < 1 || inputChannelData == nullptr
        || inputChannelData[0] == nullptr)
        return;
    const double r = std::max(captureSampleRate.load(std::memory_order_relaxed), 8000.0);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double a = std::exp(-twoPi * 180.0 / r);
    const double b = std::exp(-twoPi * 1800.0 / r);
    const float* input = inputChannelData[0];
    const size_t size = captureBuffer.size();
    size_t position = captureWritePosition.load(std::memory_order_relaxed);
    double low = 0.0, mid = 0.0, high = 0.0, full = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double x = input[i];
        // A full buffer ends the recording but not the levels, which the live watch still needs.
        if (position < size)
            captureBuffer[position++] = input[i];
        lowSplitState += (1.0 - a) * (x - lowSplitState);
        highSplitState += (1.0 - b) * (x - highSplitState);
        low += lowSplitState * lowSplitState;
        mid += (highSplitState - lowSplitState) * (highSplitState - lowSplitState);
        high += (x - highSplitState) * (x - highSplitState);
        full += x * x;
    }
    // The release store makes the samples visible to a reader that acquires the position.
    captureWritePosition.store(position, std::memory_order_release);
    // An empty block divides by 1 and so reports levels of 0.
    const double count = numSamples > 0 ? static_cast<double>(numSamples) : 1.0;
    lowBandRms.store(std::sqrt(low / count), std::memory_order_relaxed);
    midBandRms.store(std::sqrt(mid / count), std::memory_order_relaxed);
    highBandRms.store(std::sqrt(high / count), std::memory_order_relaxed);
    fullBandRms.store(std::sqrt(full / count), std::memory_order_relaxed);
}

AuraWorkspace::ChannelMeasurement AuraWorkspace::analyseCapture(double sweepStartSeconds, double sweepSeconds,
                                                                double leadSeconds) const
{
    // Limits the analysis to samples really recorded; the rest of the buffer is zero fill.
    const auto length = std::min(captureWritePosition.load(), captureBuffer.size());
    return ui::analyseCapture(captureBuffer.data(), static_cast<int64_t>(length), captureSampleRate.load(),
                              sweepStartSeconds, sweepSeconds, leadSeconds);
}

std::optional<double> AuraWorkspace::captureLead(double firstSweepStartSeconds, double sweepSeconds) const
{
    // Writing and loading a long sweep file under load takes seconds; ten is well beyond that.
    constexpr double longestLead = 10.0;
    const auto length = std::min(captureWritePosition.load(), captureBuffer.size());
    return sweepLeadSeconds(captureBuffer.data(), static_cast<int64_t>(length), captureSampleRate.load(),
                            firstSweepStartSeconds, sweepSeconds, longestLead);
}

void AuraWorkspace::chooseCalibrationFile()
{
    // Kept as a member because launchAsync returns immediately and destroying the chooser would
    // close its dialog.
    calibrationChooser =
        std::make_unique<juce::FileChooser>("Load microphone calibration", juce::File(), "*.txt;*.cal;*.frd", true);
    calibrationChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [this](const juce::FileChooser& chooser) { importCalibrationFile(chooser); });
}

void AuraWorkspace::importCalibrationFile(const juce::FileChooser& chooser)
{
    importCalibrationFile(chooser.getResult());
}

void AuraWorkspace::importCalibrationFile(const juce::File& file)
{
    // A name that is not UTF-8 comes read as U+FFFD: it names no file on disk, or another one.
    if (file != juce::File() && platform::holdsNameNotUtf8(file.getFullPathName()))
    {
        platform::showWarningBox("Lumentide AURA",
                                 "Lumentide cannot load this calibration file: its path holds a name that is not "
                                 "UTF-8 text, and Lumentide names every folder and file by UTF-8 text. Renamed to "
                                 "UTF-8 (with convmv, for example), it can be loaded.\n\n"
                                     + file.getFullPathName());
        return;
    }
    // A cancelled dialog yields an empty file, so it ends here without a message.
    if (file == juce::File() || file.isDirectory())
        return;
    const int rows = countCalibrationRows(platform::loadTextFile(file));
    // Seven rows are refused, eight accepted. A refusal returns before any member changes, so an
    // earlier profile stays valid.
    if (rows < 8)
    {
        setWorkflowMessage("MIC PROFILE REJECTED - calibration file does not contain enough valid frequency/dB rows");
        return;
    }
    calibrationText = platform::paths::fileName(file.getFullPathName());
    calibrationFileLoaded = true;
    // Readiness is kept as a flag besides the button, because a later scan sets the button from it
    // again.
    micReady = true;
    profileTrust = 0.95;
    state = MicProfileReady;
    measureButton.setEnabled(true);
    validateButton.setButtonText("VALIDATE MIC");
    setWorkflowMessage("FACTORY MIC CALIBRATION VERIFIED - " + juce::String(rows)
                       + " calibration points - MEASURE ROOM enabled");
    // Runs last so the display is built from the new state and trust.
    refreshLiveState();
}
} // namespace lumentide::ui
