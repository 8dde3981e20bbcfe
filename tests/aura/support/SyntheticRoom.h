#pragma once

#include "platform/audio/virtual/VirtualCaptureDeviceType.h"
#include "tests/aura/support/PartitionedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace lumentide::test
{
struct Reflection
{
    double delayMs = 0.0; // after the direct sound
    double gainDb = 0.0;  // relative to the direct sound
};

// One loudspeaker's path to the microphone.
struct SpeakerPath
{
    double directDelayMs = 10.0;
    double directGain = 1.0;
    std::vector<Reflection> reflections;
    // Diffuse tail per octave band (63 Hz to 4 kHz): -60 dB after these many seconds.
    std::array<double, 7> rt60{0.6, 0.55, 0.5, 0.45, 0.4, 0.35, 0.3};
    double directToReverberantDb = 6.0; // direct energy over the tail's whole energy
    // A room mode (peaking filter); 0 dB: none.
    double modeHz = 60.0, modeDb = 10.0, modeQ = 5.0;
};

struct RoomDesign
{
    SpeakerPath left, right;
    double latencyMs = 20.0;      // at least the convolver's block
    double gainDb = 0.0;          // microphone gain
    double noiseDbfs = -70.0;     // RMS of the microphone's own noise; -200: none
    bool clipAtFullScale = false; // the interface clips at +-1
};

// A listener about a metre from the loudspeakers in a treated room: the direct sound well above the
// reverberation (short decays), a broad bass bump, a side-wall reflection on each side, and the right
// loudspeaker 1 ms farther away than the left.
RoomDesign nearFieldRoom();

// A listener a few metres away in an ordinary living room: the reverberation as loud as the direct
// sound, a 10 dB bass mode at 60 Hz (Q 5), and the right loudspeaker 1 ms farther away than the left.
RoomDesign ordinaryRoom();

// The impulse response of one path at the rate (deterministic for a seed).
std::vector<float> speakerResponse(const SpeakerPath& path, double rate, uint32_t seed);

// The loudspeakers, the room and the microphone: both speaker signals convolved with their path,
// summed, delayed, amplified, with noise and clipping.
class SyntheticRoom final : public platform::audio::virtualaudio::CaptureRoom
{
public:
    explicit SyntheticRoom(RoomDesign design);

    void prepare(double sampleRate) override;
    void process(const float* left, const float* right, float* microphone, int frames) override;

    // What the microphone records while the speakers play the signal (prepared at the rate).
    std::vector<float> record(const juce::AudioBuffer<float>& speakers, double rate);

    const RoomDesign design;

private:
    std::unique_ptr<PartitionedConvolver> convolver;
    std::vector<float> delayLine;
    size_t delayAt = 0;
    double gain = 1.0, noise = 0.0;
    uint32_t noiseState = 12345u;
};
} // namespace lumentide::test
