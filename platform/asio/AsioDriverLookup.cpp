/*
 * Finds the class id of a named ASIO driver by searching the registry. lookUpAsioDriverClsid runs
 * findAsioDriverClsid over the roots and views; that function walks the sub-keys, filters them by
 * name and takes the first CLSID value that parses.
 */
#include "platform/asio/AsioDriverLookup.h"

#include <cstring>
#include <vector>

namespace lumentide::platform::asio
{
namespace
{
using namespace registry;

bool nameMatches(const juce::String& keyName, const juce::String& driverName, DriverNameMatch match)
{
    if (driverName.isEmpty())
        return true;
    if (keyName.equalsIgnoreCase(driverName))
        return true;
    // Containment works both ways: key "X" matches driver "X Pro", and key "X Pro" matches driver
    // "X".
    return match == DriverNameMatch::containment
           && (keyName.containsIgnoreCase(driverName) || driverName.containsIgnoreCase(keyName));
}

// The key's "CLSID" text parsed, when it is a string value of at least one character's bytes.
std::optional<CLSID> clsidOfKey(HKEY driverKey)
{
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    // The first query gets the type and size, the second reads the data into a buffer of that
    // size.
    if (RegQueryValueExW(driverKey, u"CLSID", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes < 2)
        return std::nullopt;
    std::vector<BYTE> data(bytes, 0);
    if (RegQueryValueExW(driverKey, u"CLSID", nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // Whole units only: 78 bytes give 39 units, the 38 characters of a class id and its
    // terminator. An odd last byte is dropped.
    std::u16string text(bytes / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    // Stored terminators are removed; c_str() supplies the one that the parser needs.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    CLSID clsid;
    if (audio::failed(CLSIDFromString(text.c_str(), &clsid)))
        return std::nullopt;
    return clsid;
}
} // namespace

std::optional<CLSID> findAsioDriverClsid(HKEY root, REGSAM viewFlag, const juce::String& driverName,
                                         DriverNameMatch match)
{
    HKEY asioKey = nullptr;
    if (RegOpenKeyExW(root, toWide(asioKeyPath).c_str(), 0, KEY_READ | viewFlag, &asioKey) != ERROR_SUCCESS)
        return std::nullopt;

    std::optional<CLSID> found;
    for (DWORD index = 0; !found; ++index)
    {
        WCHAR name[256] = {};
        DWORD nameChars = 256;
        const auto status = RegEnumKeyExW(asioKey, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || !nameMatches(fromWide(name, nameChars), driverName, match))
            continue;
        HKEY driverKey = nullptr;
        if (RegOpenKeyExW(asioKey, name, 0, KEY_READ, &driverKey) != ERROR_SUCCESS)
            continue;
        // A matching key without a usable CLSID leaves this empty, so the loop goes on to the next
        // sub-key.
        found = clsidOfKey(driverKey);
        RegCloseKey(driverKey);
    }
    RegCloseKey(asioKey);
    return found;
}

std::optional<CLSID> lookUpAsioDriverClsid(const juce::String& driverName)
{
    // The nesting sets the priority: an exact name under HKEY_CURRENT_USER beats a partial match
    // under HKEY_LOCAL_MACHINE.
    for (const auto match : {DriverNameMatch::exact, DriverNameMatch::containment})
        for (const auto root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY, REGSAM(0)})
                if (auto clsid = findAsioDriverClsid(root, view, driverName, match))
                    return clsid;
    return std::nullopt;
}
} // namespace lumentide::platform::asio
