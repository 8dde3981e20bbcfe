/*
 * Lists the ASIO drivers found in the registry as a JUCE device type and creates devices for the
 * listed names. scanForDevices fills the name list that the other queries read, so it has to run
 * before getDeviceNames or createDevice can give anything. createAsioDeviceType builds this type
 * unless a factory override, guarded by a mutex, has been set.
 */
#include "platform/asio/AsioDeviceType.h"

#include "platform/asio/Registry.h"

#include <mutex>

namespace lumentide::platform::asio
{
namespace
{
constexpr const char* asioTypeName = "ASIO";

// Queries without a data buffer, so only the type and size come back. The text is not parsed here,
// and a key whose CLSID is malformed is still listed.
bool namesClsid(registry::HKEY driverKey)
{
    registry::DWORD type = registry::REG_NONE;
    registry::DWORD bytes = 0;
    const auto status = registry::RegQueryValueExW(driverKey, u"CLSID", nullptr, &type, nullptr, &bytes);
    // More than the terminator alone.
    return status == registry::ERROR_SUCCESS && type == registry::REG_SZ && bytes > sizeof(registry::WCHAR);
}

std::mutex factoryLock;
std::function<juce::AudioIODeviceType*()> factoryOverride;
} // namespace

AsioDeviceType::AsioDeviceType(ChannelSampleWriterLookup writers)
    : juce::AudioIODeviceType(asioTypeName), writerLookup(writers)
{
}

void AsioDeviceType::scanForDevices()
{
    using namespace registry;
    // Set before the key is opened, so a registry without the ASIO key counts as a completed scan
    // that found nothing.
    hasScanned = true;
    driverNames.clear();

    HKEY asioKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, toWide(asioKeyPath).c_str(), 0, KEY_READ, &asioKey) != ERROR_SUCCESS)
        return;

    for (DWORD index = 0;; ++index)
    {
        WCHAR name[256] = {};
        DWORD nameChars = 256;
        const auto status = RegEnumKeyExW(asioKey, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            continue;

        HKEY driverKey = nullptr;
        if (RegOpenKeyExW(asioKey, name, 0, KEY_READ, &driverKey) != ERROR_SUCCESS)
            continue;
        if (namesClsid(driverKey))
            driverNames.addIfNotAlreadyThere(fromWide(name, nameChars));
        RegCloseKey(driverKey);
    }
    RegCloseKey(asioKey);
}

juce::StringArray AsioDeviceType::getDeviceNames(bool) const
{
    // As on Windows, one list serves inputs and outputs, and nothing is listed before a scan.
    return hasScanned ? driverNames : juce::StringArray();
}

// Index 0 is the first driver in enumeration order; -1 means that no driver is listed.
int AsioDeviceType::getDefaultDeviceIndex(bool) const { return driverNames.isEmpty() ? -1 : 0; }

int AsioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool) const
{
    return device != nullptr ? driverNames.indexOf(device->getName()) : -1;
}

bool AsioDeviceType::hasSeparateInputsAndOutputs() const { return false; }

juce::AudioIODevice* AsioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                  const juce::String& inputDeviceName)
{
    // A device is made from a single driver name, so the input name counts only when the output
    // name is empty.
    const auto& name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    if (!hasScanned || !driverNames.contains(name))
        return nullptr;
    return new AsioAudioIODevice(name, writerLookup);
}

juce::AudioIODeviceType* createAsioDeviceType() { return createAsioDeviceType(nullptr); }

juce::AudioIODeviceType* createAsioDeviceType(ChannelSampleWriterLookup writers)
{
    std::function<juce::AudioIODeviceType*()> factory;
    {
        // The override is copied under the lock and called outside it, so it can call back into
        // these functions without deadlocking.
        std::lock_guard guard(factoryLock);
        factory = factoryOverride;
    }
    return factory ? factory() : new AsioDeviceType(writers);
}

void setAsioDeviceTypeFactoryForTesting(std::function<juce::AudioIODeviceType*()> factory)
{
    std::lock_guard guard(factoryLock);
    factoryOverride = std::move(factory);
}
} // namespace lumentide::platform::asio
