#include "platform/audio/CaptureDeviceTypes.h"

namespace lumentide::platform::audio
{
namespace
{
std::vector<CaptureDeviceTypeFactory> testTypes;
bool frameworkTypes = true;
} // namespace

void addCaptureDeviceTypes(juce::AudioDeviceManager& manager)
{
    juce::OwnedArray<juce::AudioIODeviceType> types;
    for (const auto& factory : testTypes)
        if (auto type = factory())
            types.add(type.release());
    if (frameworkTypes)
        manager.createAudioDeviceTypes(types);
    for (auto* type : types)
        manager.addAudioDeviceType(std::unique_ptr<juce::AudioIODeviceType>(type));
    types.clear(false);
}

void setCaptureDeviceTypesForTesting(std::vector<CaptureDeviceTypeFactory> factories, bool withFrameworkTypes)
{
    testTypes = std::move(factories);
    frameworkTypes = withFrameworkTypes || testTypes.empty();
}
} // namespace lumentide::platform::audio
