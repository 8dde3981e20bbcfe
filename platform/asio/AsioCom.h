#pragma once

#include "platform/asio/AsioDriver.h"
#include "platform/audio/AudioSystem.h"
#include "platform/asio/Registry.h"

#include <functional>

// The COM calls an ASIO host makes, with Windows numbering: class ids parsed from their registry
// text, and driver objects created by class id. Backends and tests register a factory per class id
// in place of an installed in-process server. Apartment set-up is audio::comInitialize.
namespace lumentide::platform::asio
{
using audio::HRESULT;
using DWORD = uint32_t;

inline constexpr HRESULT CO_E_CLASSSTRING = audio::hr(0x800401F3);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = audio::hr(0x80040154);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = audio::hr(0x80040110);
inline constexpr HRESULT E_NOINTERFACE = audio::hr(0x80004002);

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

struct CLSID
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool operator==(const CLSID& other) const;
    bool operator!=(const CLSID& other) const { return !(*this == other); }
};
using IID = CLSID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case, braces required) -> NOERROR;
// anything else -> CO_E_CLASSSTRING with the result zeroed.
HRESULT CLSIDFromString(const registry::WCHAR* text, CLSID* clsid);

// The canonical upper-case text of a class id, braces included.
juce::String clsidToString(const CLSID& clsid);

// Creates the driver registered for the class id, holding one reference. ASIO drivers are asked for
// the interface whose id is their class id; any other interface is E_NOINTERFACE. No factory for
// the class: REGDB_E_CLASSNOTREG; a factory that gives nothing: E_OUTOFMEMORY.
HRESULT CoCreateInstance(const CLSID& clsid, void* outer, DWORD classContext, const IID& iid, AsioDriver** driver);

// A factory returns a new driver with one reference, or null. Any thread; replaces an earlier one.
using DriverFactory = std::function<AsioDriver*()>;
void registerDriverFactory(const CLSID& clsid, DriverFactory factory);
void unregisterDriverFactory(const CLSID& clsid);

// The system handle drivers receive in init; drivers here have no window to attach to.
void* GetDesktopWindow();
} // namespace lumentide::platform::asio
