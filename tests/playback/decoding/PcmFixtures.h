#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumentide::test
{
// The samples of a plain PCM WAV as the player's WAV reader gives them: integer / 2^(bits - 1),
// computed in double precision, stored as float.
struct WavPcm
{
    uint32_t rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<std::vector<float>> samples; // per channel
};
WavPcm readPlainWav(const juce::File& wav);

// Test audio made once per test program by sox, flac and lame, in a temporary folder:
// "s16" (44.1 kHz 16-bit stereo, 1 s, 1000/1500 Hz), "p24" (96 kHz 24-bit stereo, 0.5 s), "mono",
// "six" (6 channels), "three" (3 channels), "r7999" (7999 Hz), "r768k" (768 kHz); name + ".wav" or
// ".flac"; MP3: "s16.mp3", "r8k.mp3" (8 kHz), "square.mp3" (full-scale square wave).
juce::File pcmFixture(const std::string& fileName);
} // namespace lumentide::test
