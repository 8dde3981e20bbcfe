#pragma once

// A capture device type for tests: its microphone hears what a virtual output endpoint renders,
// passed through a room the test supplies, block by block at the pace of a real device (or a set
// multiple of it).

#include "platform/audio/virtual/VirtualAudioSystem.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace lumentide::platform::audio::virtualaudio
{
// What lies between the loudspeakers and the microphone (called on the device's thread).
class CaptureRoom
{
public:
    virtual ~CaptureRoom() = default;
    virtual void prepare(double sampleRate) = 0;
    // One block: the two loudspeaker signals in, the microphone signal out.
    virtual void process(const float* left, const float* right, float* microphone, int frames) = 0;
};

struct CaptureDeviceConfig
{
    juce::String typeName = "Lumentide Virtual Room";
    juce::StringArray inputNames{"Virtual Room Microphone"};
    juce::Array<double> sampleRates{48000.0};
    // Listed, yet open() refuses them.
    juce::Array<double> refusedRates;
    // The rate the device runs at when asked for none; 0: the first listed.
    double ownRate = 0.0;
    int blockSize = 480;
    // Blocks arrive this many times faster than real time while the loudspeakers sound (and for two
    // seconds after), at real time otherwise: what a program does between sounds (writing and loading
    // a sweep) then takes its real share of the captured time, not a multiple of it.
    double timeScale = 1.0;
    // The output the loudspeakers play (null: they stay silent) and the room (null: nothing heard).
    std::shared_ptr<VirtualEndpoint> loudspeakers;
    std::shared_ptr<CaptureRoom> room;
    // Told the length in seconds of every block delivered (device thread): a clock for tests that
    // must follow the captured audio rather than the wall.
    std::function<void(double)> onBlockDelivered;
};

class VirtualCaptureDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit VirtualCaptureDeviceType(CaptureDeviceConfig config);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    CaptureDeviceConfig settings;
};
} // namespace lumentide::platform::audio::virtualaudio
