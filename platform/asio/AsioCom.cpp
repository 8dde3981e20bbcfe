/*
 * Parses and prints class ids, and creates driver objects from a process-wide list that pairs a
 * class id with a factory. Registration, removal and creation share that list under one mutex, so
 * they can come from different threads. A host turns registry text into a CLSID with
 * CLSIDFromString and hands it to CoCreateInstance, which finds a driver only if a factory was
 * registered for that id beforehand.
 */
#include "platform/asio/AsioCom.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumentide::platform::asio
{
namespace
{
struct FactoryEntry
{
    CLSID clsid;
    DriverFactory factory;
};

// Guards the list behind factories(); it has to be held while the list is read or changed.
std::mutex factoryLock;
std::vector<FactoryEntry>& factories()
{
    static std::vector<FactoryEntry> list;
    return list;
}

int hexValue(registry::WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[at]; false on any other character.
bool readHex(const registry::WCHAR* text, size_t at, int digits, uint64_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i)
    {
        const int digit = hexValue(text[at + static_cast<size_t>(i)]);
        if (digit < 0)
            return false;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return true;
}
} // namespace

bool CLSID::operator==(const CLSID& other) const
{
    return data1 == other.data1 && data2 == other.data2 && data3 == other.data3
           && std::memcmp(data4, other.data4, sizeof(data4)) == 0;
}

HRESULT CLSIDFromString(const registry::WCHAR* text, CLSID* clsid)
{
    if (clsid == nullptr)
        return audio::E_INVALIDARG;
    *clsid = CLSID{};
    if (text == nullptr)
        return CO_E_CLASSSTRING;
    size_t length = 0;
    // Counting stops at 39, so overlong text is rejected without being read to its end. The length
    // test comes first in the condition below, which keeps the fixed indexes inside the string.
    while (length < 39 && text[length] != 0)
        ++length;
    if (length != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-'
        || text[24] != u'-')
        return CO_E_CLASSSTRING;

    // Parsing fills a local, so a failure halfway through leaves the caller's result zeroed rather
    // than partly written.
    CLSID parsed;
    uint64_t value = 0;
    if (!readHex(text, 1, 8, value))
        return CO_E_CLASSSTRING;
    parsed.data1 = static_cast<uint32_t>(value);
    if (!readHex(text, 10, 4, value))
        return CO_E_CLASSSTRING;
    parsed.data2 = static_cast<uint16_t>(value);
    if (!readHex(text, 15, 4, value))
        return CO_E_CLASSSTRING;
    parsed.data3 = static_cast<uint16_t>(value);
    // Two bytes before the last dash, six after it.
    const size_t byteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i)
    {
        if (!readHex(text, byteAt[i], 2, value))
            return CO_E_CLASSSTRING;
        parsed.data4[i] = static_cast<uint8_t>(value);
    }
    *clsid = parsed;
    return audio::S_OK;
}

juce::String clsidToString(const CLSID& clsid)
{
    // Pads on the left because toHexString drops leading zeros: 0x2A with four digits becomes
    // "002A".
    auto hex = [](uint64_t value, int digits)
    { return juce::String::toHexString(static_cast<juce::int64>(value)).paddedLeft('0', digits); };
    juce::String text = "{" + hex(clsid.data1, 8) + "-" + hex(clsid.data2, 4) + "-" + hex(clsid.data3, 4) + "-";
    for (size_t i = 0; i < 8; ++i)
    {
        if (i == 2)
            text << "-";
        text << hex(clsid.data4[i], 2);
    }
    return (text + "}").toUpperCase();
}

HRESULT CoCreateInstance(const CLSID& clsid, void* outer, DWORD, const IID& iid, AsioDriver** driver)
{
    if (driver == nullptr)
        return audio::E_POINTER;
    *driver = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;

    // The factory is copied out under the lock and called after it is released. A factory can then
    // register or create drivers itself without deadlocking on the non-recursive mutex.
    DriverFactory factory;
    {
        std::lock_guard guard(factoryLock);
        for (const auto& entry : factories())
            if (entry.clsid == clsid)
                factory = entry.factory;
    }
    if (!factory)
        return REGDB_E_CLASSNOTREG;
    if (iid != clsid)
        return E_NOINTERFACE;
    *driver = factory();
    return *driver != nullptr ? audio::S_OK : audio::E_OUTOFMEMORY;
}

void registerDriverFactory(const CLSID& clsid, DriverFactory factory)
{
    std::lock_guard guard(factoryLock);
    auto& list = factories();
    // Replacing an entry in place keeps at most one per class id, so a lookup has a single match.
    for (auto& entry : list)
        if (entry.clsid == clsid)
        {
            entry.factory = std::move(factory);
            return;
        }
    list.push_back({clsid, std::move(factory)});
}

void unregisterDriverFactory(const CLSID& clsid)
{
    std::lock_guard guard(factoryLock);
    auto& list = factories();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const FactoryEntry& entry) { return entry.clsid == clsid; }),
        list.end());
}

void* GetDesktopWindow() { return nullptr; }
} // namespace lumentide::platform::asio
