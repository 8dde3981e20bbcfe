/*
 * Builds the two stereo sweep signals in memory and writes such a buffer to a WAV file. Both
 * signals start as silence, into which addSweep places exponential sweeps at fixed times. The file
 * names carry the rate that sweepFileRate picks, so a signal must be built and written at that
 * same rate for its name to be true.
 */
#include "aura/analysis/MeasurementSweeps.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace lumentide::ui
{
namespace
{
// Rounds to whole kilohertz, so 48000 gives "48k.wav" and 44100 gives "44k.wav".
juce::String rateTag(double captureSampleRate)
{
    return juce::String(static_cast<long long>(std::lround(sweepFileRate(captureSampleRate) / 1000.0))) + "k.wav";
}
} // namespace

double sweepFileRate(double captureSampleRate) { return captureSampleRate >= 8000.0 ? captureSampleRate : 48000.0; }

juce::String micSweepFileName(double captureSampleRate)
{
    return "aura_mic_calibration_20Hz_20kHz_" + rateTag(captureSampleRate);
}

juce::String roomSweepFileName(double captureSampleRate)
{
    return "aura_room_stereo_measurement_" + rateTag(captureSampleRate);
}

void addSweep(juce::AudioBuffer<float>& buffer, int channel, int startFrame, double rate, double seconds, double gain)
{
    const double ln1000 = std::log(1000.0);
    // Scales the phase so that its slope, the momentary frequency, is 20 x 1000^(t / seconds): 20
    // Hz at the start, about 632 Hz halfway, 20 kHz at the end.
    const double factor = 2.0 * juce::MathConstants<double>::pi * 20.0 * seconds / ln1000;
    const double fade = 0.05 * rate;
    const double last = seconds * rate - 1.0;
    const auto count = static_cast<int64_t>(seconds * rate);
    float* out = buffer.getWritePointer(channel);
    // Cuts the sweep at the buffer's end; a start frame at or past the end leaves nothing to
    // write.
    const int64_t end = std::min<int64_t>(count, buffer.getNumSamples() - static_cast<int64_t>(startFrame));
    for (int64_t i = 0; i < end; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        // Ramps over 50 ms at both ends, 2400 samples at 48 kHz, so the sweep starts and stops
        // without a click.
        const double envelope = std::clamp(std::min(static_cast<double>(i) / fade, (last - i) / fade), 0.0, 1.0);
        const double phase = factor * (std::exp(t * ln1000 / seconds) - 1.0);
        out[startFrame + i] = static_cast<float>(gain * envelope * std::sin(phase));
    }
}

juce::AudioBuffer<float> micValidationSignal(double rate, double levelDb)
{
    // One second of silence, the ten-second sweep, then one second for the room to ring out.
    juce::AudioBuffer<float> signal(2, static_cast<int>(std::lround(12.0 * rate)));
    signal.clear();
    const double gain = std::pow(10.0, std::clamp(levelDb, -42.0, -6.0) / 20.0);
    for (int channel = 0; channel < 2; ++channel)
        addSweep(signal, channel, static_cast<int>(rate), rate, 10.0, gain);
    return signal;
}

juce::AudioBuffer<float> roomMeasurementSignal(double rate)
{
    // Each of the five passes takes 13.2 s: left sweep 5 s, gap 1.6 s, right sweep 5 s, gap 1.6 s.
    // The last right sweep starts at 60.4 s and ends at 65.4 s, inside the 67.2 s.
    juce::AudioBuffer<float> signal(2, static_cast<int>(std::lround(67.2 * rate)));
    signal.clear();
    for (int p = 0; p < 5; ++p)
    {
        addSweep(signal, 0, static_cast<int>((1.0 + 13.2 * p) * rate), rate, 5.0, 0.251188643);
        addSweep(signal, 1, static_cast<int>((1.0 + 13.2 * p + 5.0 + 1.6) * rate), rate, 5.0, 0.251188643);
    }
    return signal;
}

bool writeSweepWav(const juce::File& file, const juce::AudioBuffer<float>& signal, double rate)
{
    // A FileOutputStream on an existing file continues at its end, so the old file has to go
    // first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (stream->failedToOpen())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer(signal, 0, signal.getNumSamples());
    return true;
}
} // namespace lumentide::ui
