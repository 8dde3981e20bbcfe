#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// An in-memory stand-in for the part of the Windows registry the player reads: the ASIO driver
// list under "SOFTWARE\ASIO". The read side keeps the Win32 call shapes, numbers and UTF-16 data
// layout, so scanning code is written as it would be against the real registry. Backends and
// tests fill the tree through RegistryStore.
//
// Views: HKEY_LOCAL_MACHINE has a 64-bit and a 32-bit tree; the default view (no KEY_WOW64_*
// flag) is the 64-bit one, as for a 64-bit process. HKEY_CURRENT_USER is one tree seen in every
// view, as HKCU\Software is shared on current Windows.
namespace lumentide::platform::registry
{
using WCHAR = char16_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
using LSTATUS = int32_t;
using REGSAM = uint32_t;

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
constexpr LSTATUS ERROR_KEY_DELETED = 1018;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

struct KeyHandle;
using HKEY = KeyHandle*;

extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_CURRENT_USER;

// Opens a sub-key ("A\B" paths, case-insensitive). ERROR_FILE_NOT_FOUND when missing. A view flag
// chooses the tree when `key` is a root; both flags at once is ERROR_INVALID_PARAMETER.
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result);

// Sub-key names in case-insensitive order. `nameChars` holds the buffer size in characters
// including the terminator and receives the length without it; ERROR_MORE_DATA when it does not
// fit, ERROR_NO_MORE_ITEMS past the end. The class and time arguments must be null.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameChars, DWORD* reserved, WCHAR* className,
                      DWORD* classChars, void* lastWriteTime);

// Value type and size in bytes (data null), or the data itself; ERROR_MORE_DATA with the needed
// size when the buffer is too small. A null or empty name is the key's default value.
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataBytes);

LSTATUS RegCloseKey(HKEY key);

// UTF-16 code units of a text, without a terminator.
std::u16string toWide(const juce::String& text);
// The text up to the first NUL, reading at most maxUnits code units.
juce::String fromWide(const WCHAR* text, size_t maxUnits);

enum class Root
{
    localMachine,
    currentUser
};

enum class View
{
    view64,
    view32
};

// The writable side of the stand-in. Thread-safe; every call takes the registry's one lock.
class RegistryStore
{
public:
    void clear();

    // Creates the key and every missing parent.
    void createKey(Root root, View view, const juce::String& path);

    // Creates the key when missing and sets one value to raw bytes.
    void setValue(Root root, View view, const juce::String& path, const juce::String& valueName, DWORD type,
                  std::vector<BYTE> bytes);

    // A REG_SZ value: UTF-16 text with its terminator, as RegSetValueExW stores it.
    void setString(Root root, View view, const juce::String& path, const juce::String& valueName,
                   const juce::String& text);

    // Deletes the key with everything below it; open handles to it report ERROR_KEY_DELETED.
    bool deleteKey(Root root, View view, const juce::String& path);

    // "SOFTWARE\ASIO\<keyName>" with "Description" (always) and "CLSID" (when not empty).
    void addAsioDriver(Root root, View view, const juce::String& keyName, const juce::String& description,
                       const juce::String& clsid);

    // Grows with every change to the tree, so a reader can tell that nothing changed since it last looked.
    uint64_t changeCount() const;
};

RegistryStore& store();

inline constexpr const char* asioKeyPath = "SOFTWARE\\ASIO";
} // namespace lumentide::platform::registry
