#pragma once

#include "platform/asio/AsioAudioIODevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace lumentide::platform::asio
{
// The framework's "ASIO" device type, which JUCE 7 builds only for Windows. Like the Windows one
// it lists the drivers registered under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO (default view) that name a
// CLSID, by their key names. Its devices convert their float outputs with the writers it is given;
// without writers a device opens no channel.
class AsioDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit AsioDeviceType(ChannelSampleWriterLookup writers = nullptr);

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;

    // Null for a name the last scan did not list.
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    ChannelSampleWriterLookup writerLookup;
    juce::StringArray driverNames;
    bool hasScanned = false;
};

// Stands in for juce::AudioIODeviceType::createAudioIODeviceType_ASIO(): a new device type that
// the caller owns, or null when none can be created.
juce::AudioIODeviceType* createAsioDeviceType();
// The same, with the host's sample writers for the devices it creates.
juce::AudioIODeviceType* createAsioDeviceType(ChannelSampleWriterLookup writers);

// Tests replace what createAsioDeviceType() makes (a factory may return null); an empty function
// restores the built-in type.
void setAsioDeviceTypeFactoryForTesting(std::function<juce::AudioIODeviceType*()> factory);
} // namespace lumentide::platform::asio
