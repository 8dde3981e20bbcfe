/*
 * Keeps the registered ASIO drivers in step with a list of ALSA playback devices. Each device
 * yields a key name and the key name a class id; both go into the registry entry, and the class id
 * also gets a driver factory. A map of what the last refresh registered, used under one mutex,
 * shows which devices have gone.
 */
#include "platform/asio/alsa/AlsaAsioDrivers.h"

#include "platform/asio/alsa/AlsaAsioDriver.h"
#include "platform/text/OutsideText.h"

#include <map>
#include <mutex>

namespace lumentide::platform::asio::alsa
{
namespace
{
std::mutex registeredLock;
std::map<juce::String, CLSID>& registered()
{
    static std::map<juce::String, CLSID> keys;
    return keys;
}
} // namespace

juce::String asioKeyName(const audio::alsa::PlaybackDevice& device)
{
    return "ALSA " + juce::String(audio::alsa::hwPcmName(device.cardId, device.device));
}

juce::String asioDescription(const audio::alsa::PlaybackDevice& device)
{
    return decodeName(audio::alsa::endpointFriendlyName(device)) + " "
           + decodeName(audio::alsa::endpointInterfaceName(device));
}

// The id is computed from the name alone, so a device found again gets the same id without it
// being stored anywhere.
CLSID asioClassId(const juce::String& keyName)
{
    // FNV-1a over the key name's UTF-8 bytes, behind a fixed first word.
    uint64_t hash = 1469598103934665603ull;
    for (const auto c : keyName.toStdString())
    {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    CLSID clsid;
    clsid.data1 = 0x414C5341; // "ALSA"
    clsid.data2 = static_cast<uint16_t>(hash >> 48);
    clsid.data3 = static_cast<uint16_t>(hash >> 32);
    for (int i = 0; i < 8; ++i)
        clsid.data4[i] = static_cast<uint8_t>(hash >> (8 * i));
    return clsid;
}

void refreshAlsaAsioDrivers(const std::vector<audio::alsa::PlaybackDevice>& devices)
{
    using registry::Root;
    using registry::View;
    std::lock_guard guard(registeredLock);
    std::map<juce::String, CLSID> present;
    for (const auto& device : devices)
    {
        const auto key = asioKeyName(device);
        const auto clsid = asioClassId(key);
        present[key] = clsid;
        registry::store().addAsioDriver(Root::localMachine, View::view64, key, asioDescription(device),
                                        clsidToString(clsid));
        DriverOptions options;
        options.pcmName = audio::alsa::hwPcmName(device.cardId, device.device);
        options.name = decodeName(audio::alsa::endpointFriendlyName(device));
        // The lambda copies options, since the factory may run after this loop pass has ended.
        registerDriverFactory(clsid, [options] { return new AlsaAsioDriver(options); });
    }
    // With A and B registered and B and C present, B and C were written above and only A is
    // removed here.
    for (const auto& [key, clsid] : registered())
        if (present.count(key) == 0)
        {
            unregisterDriverFactory(clsid);
            registry::store().deleteKey(Root::localMachine, View::view64,
                                        juce::String(registry::asioKeyPath) + "\\" + key);
        }
    registered() = std::move(present);
}
} // namespace lumentide::platform::asio::alsa
