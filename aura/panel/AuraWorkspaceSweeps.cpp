/*
 * Writes the microphone and room test sweeps as WAV files for playSweep. Each sweep takes its file
 * rate from the current capture rate and uses that one rate for the name, the signal and the file,
 * so the three agree.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/analysis/MeasurementSweeps.h"
#include "platform/files/AppDataFolders.h"

namespace lumentide::ui
{
namespace
{
// "Aura" in the data folder, created when missing.
juce::File sweepFile(const juce::String& name)
{
    const auto folder = platform::lumentideDataFolder().getChildFile("Aura");
    folder.createDirectory();
    return folder.getChildFile(name);
}

// An empty string means the file could not be written; both start methods test for it before they
// play.
juce::String writeSignal(const juce::String& name, const juce::AudioBuffer<float>& signal, double rate)
{
    const auto file = sweepFile(name);
    return writeSweepWav(file, signal, rate) ? file.getFullPathName() : juce::String();
}
} // namespace

juce::String AuraWorkspace::writeMicValidationSweep(double levelDb)
{
    const double rate = sweepFileRate(captureSampleRate.load());
    return writeSignal(micSweepFileName(rate), micValidationSignal(rate, levelDb), rate);
}

juce::String AuraWorkspace::writeRoomMeasurementSweep()
{
    const double rate = sweepFileRate(captureSampleRate.load());
    return writeSignal(roomSweepFileName(rate), roomMeasurementSignal(rate), rate);
}
} // namespace lumentide::ui
