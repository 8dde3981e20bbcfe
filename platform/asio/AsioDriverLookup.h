#pragma once

#include "platform/asio/AsioCom.h"

#include <optional>

namespace lumentide::platform::asio
{
enum class DriverNameMatch
{
    exact,      // the key name equals the driver name, ignoring case
    containment // either name contains the other, ignoring case
};

// One registry location: the first sub-key of "SOFTWARE\ASIO" under the root, opened with the view
// flag, whose name matches and whose "CLSID" value parses. An empty name matches every sub-key.
std::optional<CLSID> findAsioDriverClsid(registry::HKEY root, registry::REGSAM viewFlag, const juce::String& driverName,
                                         DriverNameMatch match);

// All six locations (HKLM with the 64-bit, the 32-bit and no view flag, then HKCU the same way),
// first for a key named exactly as the driver, and only when none has one by containment, so that
// "X" never opens "X Pro" while "X" is registered.
std::optional<CLSID> lookUpAsioDriverClsid(const juce::String& driverName);
} // namespace lumentide::platform::asio
