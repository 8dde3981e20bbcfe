#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// The rate a sweep file is written at: the capture rate from 8000 Hz up, else 48000.
double sweepFileRate(double captureSampleRate);

// "aura_mic_calibration_20Hz_20kHz_48k.wav" and "aura_room_stereo_measurement_48k.wav".
juce::String micSweepFileName(double captureSampleRate);
juce::String roomSweepFileName(double captureSampleRate);

// Adds one faded exponential 20 Hz to 20 kHz sweep of the given duration to the channel from the
// start frame on.
void addSweep(juce::AudioBuffer<float>& buffer, int channel, int startFrame, double rate, double seconds, double gain);

// The two signals, at the file rate, in memory.
juce::AudioBuffer<float> micValidationSignal(double rate, double levelDb);
juce::AudioBuffer<float> roomMeasurementSignal(double rate);

// Writes a stereo 24-bit WAV (replacing any file of that name); false when it cannot be opened.
bool writeSweepWav(const juce::File& file, const juce::AudioBuffer<float>& signal, double rate);
} // namespace lumentide::ui
