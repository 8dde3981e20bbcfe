#include "platform/asio/Registry.h"

#include <gtest/gtest.h>

namespace lumentide::platform::registry
{
namespace
{
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { store().clear(); }
    void TearDown() override { store().clear(); }

    // Sub-key names of SOFTWARE\ASIO seen through one root and access mask.
    static juce::StringArray driverKeys(HKEY root, REGSAM view)
    {
        juce::StringArray names;
        HKEY key = nullptr;
        // A missing key gives an empty list, just like a key without sub-keys.
        if (RegOpenKeyExW(root, u"SOFTWARE\\ASIO", 0, KEY_READ | view, &key) != ERROR_SUCCESS)
            return names;
        for (DWORD index = 0;; ++index)
        {
            WCHAR name[512] = {};
            // In: the room in the buffer, terminator included. Out: the length of the name without
            // it. It therefore has to be set again for each index.
            DWORD chars = 512;
            const auto status = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (status != ERROR_SUCCESS)
            {
                // Running out of items is the one proper end; another status fails the test
                // instead of quietly shortening the list.
                EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
                break;
            }
            names.add(fromWide(name, chars));
        }
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        return names;
    }
};

TEST_F(RegistryTest, LocalMachineHasTwoViewsAndCurrentUserIsSharedByAll)
{
    store().addAsioDriver(Root::localMachine, View::view64, "Native64", "", "{1}");
    store().addAsioDriver(Root::localMachine, View::view32, "Wow32", "", "{2}");
    // Written through the 32-bit view, yet expected below through both views and with no view
    // flag.
    store().addAsioDriver(Root::currentUser, View::view32, "User", "", "{3}");

    EXPECT_EQ(driverKeys(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY), juce::StringArray("Native64"));
    // Without a view flag the 64-bit tree is read.
    EXPECT_EQ(driverKeys(HKEY_LOCAL_MACHINE, 0), juce::StringArray("Native64"));
    EXPECT_EQ(driverKeys(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY), juce::StringArray("Wow32"));
    for (const REGSAM view : {REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY), REGSAM(0)})
        EXPECT_EQ(driverKeys(HKEY_CURRENT_USER, view), juce::StringArray("User"));
}

TEST_F(RegistryTest, OpenFailuresUseTheWindowsNumbers)
{
    // A junk handle, so that the null after the failed open has to come from the call.
    HKEY key = reinterpret_cast<HKEY>(0x1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);

    // The key exists from here on, so the errors below come from the arguments and not from a
    // missing key.
    store().createKey(Root::localMachine, View::view64, "SOFTWARE\\ASIO");
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", 0, KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY, &key),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(nullptr, u"SOFTWARE", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);

    // Names are case-insensitive.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\Asio", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationIsSortedWithoutCaseAndReportsShortBuffers)
{
    // Added out of order and in mixed case. The long name sorts first because its second character
    // is a space.
    for (const auto* name : {"beta", "Alpha", "GAMMA", "a much longer driver key name"})
        store().createKey(Root::localMachine, View::view64, juce::String("SOFTWARE\\ASIO\\") + name);

    EXPECT_EQ(driverKeys(HKEY_LOCAL_MACHINE, 0),
              juce::StringArray({"a much longer driver key name", "Alpha", "beta", "GAMMA"}));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Exactly "Alpha" and its terminator.
    WCHAR name[6] = {};
    DWORD chars = 6;
    // Index 0 is the long name of 29 characters, which cannot fit. The count is set again after
    // the call, as it is both input and output.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 6;
    ASSERT_EQ(RegEnumKeyExW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(chars, 5u); // without the terminator, which still fits
    EXPECT_EQ(fromWide(name, 6), "Alpha");
    // Five units would hold the letters but not the terminator, so this is still too short.
    chars = 5;
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 6;
    // Four keys have the indexes 0 to 3.
    EXPECT_EQ(RegEnumKeyExW(key, 4, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    HKEY valuesOnly = nullptr;
    // This handle may read values but has no right to list sub-keys.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", 0, KEY_QUERY_VALUE, &valuesOnly), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyExW(valuesOnly, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(valuesOnly);
    RegCloseKey(key);
}

TEST_F(RegistryTest, StringValuesAreUtf16WithTheirTerminatorAndQueriedInTwoSteps)
{
    // The literal is split after \x9c because "be" are hex digits too and would be taken into the
    // escape.
    const juce::String description = juce::CharPointer_UTF8("\xc3\x9c"
                                                            "ber DAC \xe2\x82\xac \xf0\x9f\x8e\xa7");
    store().addAsioDriver(Root::localMachine, View::view64, "Driver", description, "{ABC}");

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO\\driver", 0, KEY_READ, &key), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD bytes = 0;
    // First step: without a buffer the call succeeds and gives just the type and the size in
    // bytes.
    ASSERT_EQ(RegQueryValueExW(key, u"description", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // "Über" 4, space 1, "DAC" 3, space 1, euro sign 1, space 1 and the surrogate pair 2 make 13.
    // With the terminator that is 14 units, or 28 bytes.
    const auto units = toWide(description).size();
    EXPECT_EQ(units, 13u); // the headphone sign is a surrogate pair
    EXPECT_EQ(bytes, (units + 1) * sizeof(WCHAR));

    // 28 / 2 + 1 = 15 zeroed units, so one zero remains after the stored terminator.
    std::vector<WCHAR> buffer(bytes / 2 + 1, 0);
    DWORD small = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Description", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &small),
              ERROR_MORE_DATA);
    // A short buffer fails, but the size comes back as the 28 bytes that are needed.
    EXPECT_EQ(small, bytes);
    ASSERT_EQ(RegQueryValueExW(key, u"Description", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(fromWide(buffer.data(), buffer.size()), description);

    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &bytes), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // An empty description is stored as the terminator alone; an empty CLSID is not stored.
    store().addAsioDriver(Root::localMachine, View::view64, "Bare", "", "");
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO\\Bare", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"Description", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 2u);
    // Other than the description, this value is absent altogether, which readers can tell from an
    // empty one.
    EXPECT_EQ(RegQueryValueExW(key, u"CLSID", nullptr, &type, nullptr, &bytes), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HandlesToDeletedKeysReportIt)
{
    store().addAsioDriver(Root::currentUser, View::view64, "Gone", "Gone soon", "{9}");
    HKEY asio = nullptr;
    HKEY driver = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\ASIO", 0, KEY_READ, &asio), ERROR_SUCCESS);
    // Opened relative to another handle, not to a root.
    ASSERT_EQ(RegOpenKeyExW(asio, u"Gone", 0, KEY_READ, &driver), ERROR_SUCCESS);

    EXPECT_TRUE(store().deleteKey(Root::currentUser, View::view64, "software\\asio\\gone"));
    // The second deletion finds nothing and says so.
    EXPECT_FALSE(store().deleteKey(Root::currentUser, View::view64, "software\\asio\\gone"));

    DWORD bytes = 0;
    EXPECT_EQ(RegQueryValueExW(driver, u"Description", nullptr, nullptr, nullptr, &bytes), ERROR_KEY_DELETED);
    WCHAR name[16] = {};
    DWORD chars = 16;
    // The parent key still exists, so its handle stays usable and simply lists nothing.
    EXPECT_EQ(RegEnumKeyExW(asio, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    store().clear();
    // Clearing the store removes the parent as well, and now its handle reports the deletion too.
    EXPECT_EQ(RegEnumKeyExW(asio, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // Handles outlive their keys and still have to be closed.
    RegCloseKey(driver);
    RegCloseKey(asio);
}

TEST(RegistryText, FromWideStopsAtTheFirstNulOrTheLimit)
{
    // The letter after the inner terminator must not appear, even though the limit of 5 would
    // reach it.
    const WCHAR text[] = {u'A', u'B', 0, u'C', 0};
    EXPECT_EQ(fromWide(text, 5), "AB");
    EXPECT_EQ(fromWide(text, 1), "A");
    EXPECT_EQ(fromWide(nullptr, 5), "");
}
} // namespace
} // namespace lumentide::platform::registry
