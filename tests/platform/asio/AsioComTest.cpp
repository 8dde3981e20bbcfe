/*
 * Exercises the COM-like layer through which ASIO drivers are made: class id parsing, creating a
 * driver by id, apartment initialisation, and finding a class id by driver name in the registry.
 * The fixture empties the shared registry store before and after its tests, so a lookup sees just
 * the entries its own test wrote. Ids go in as text, come back through the lookup as a CLSID and
 * are compared as text again.
 */
#include "platform/asio/AsioCom.h"
#include "platform/asio/AsioDriverLookup.h"
#include "platform/asio/virtual/VirtualAsioDevice.h"

#include <gtest/gtest.h>

namespace lumentide::platform::asio
{
namespace
{
using registry::Root;
using registry::View;

CLSID parse(const char16_t* text)
{
    CLSID clsid;
    // EXPECT_ and not ASSERT_, because a fatal assertion needs a void function. A bad text is
    // reported here and the caller still goes on.
    EXPECT_EQ(CLSIDFromString(text, &clsid), audio::S_OK);
    return clsid;
}

TEST(ClsidFromString, ParsesTheBracedFormInEitherCaseAndRefusesEverythingElse)
{
    // The input mixes cases, while clsidToString gives the id back in upper case.
    const auto clsid = parse(u"{12345678-9abc-DEF0-1122-334455667788}");
    EXPECT_EQ(clsid.data1, 0x12345678u);
    EXPECT_EQ(clsid.data2, 0x9ABC);
    EXPECT_EQ(clsid.data3, 0xDEF0);
    const uint8_t tail[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(clsid.data4, tail, 8), 0);
    EXPECT_EQ(clsidToString(clsid), "{12345678-9ABC-DEF0-1122-334455667788}");

    // One broken rule each: no braces, a digit short, a digit too many, a letter that is not hex,
    // a wrong separator, far too short, and empty.
    for (const char16_t* bad : {u"12345678-9abc-def0-1122-334455667788", u"{12345678-9abc-def0-1122-33445566778}",
                                u"{12345678-9abc-def0-1122-3344556677889}", u"{12345678-9abc-def0-1122-33445566778g}",
                                u"{12345678+9abc-def0-1122-334455667788}", u"{AAA}", u""})
    {
        CLSID out;
        // A non-zero field beforehand shows that a refusal clears the output instead of leaving it
        // alone.
        out.data1 = 7;
        EXPECT_EQ(CLSIDFromString(bad, &out), CO_E_CLASSSTRING);
        EXPECT_EQ(out, CLSID{});
    }
    CLSID out;
    EXPECT_EQ(CLSIDFromString(nullptr, &out), CO_E_CLASSSTRING);
}

class AsioComTest : public ::testing::Test
{
protected:
    void SetUp() override { registry::store().clear(); }
    void TearDown() override { registry::store().clear(); }
};

TEST_F(AsioComTest, CreatesRegisteredDriversOnlyAsTheirOwnInterface)
{
    const auto device = virtualasio::VirtualAsioDevice::install({});
    const auto unknown = parse(u"{00000000-0000-0000-0000-000000000001}");
    // A junk pointer, so that the null below has to come from the failed call.
    AsioDriver* driver = reinterpret_cast<AsioDriver*>(1);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, unknown, &driver), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(driver, nullptr);
    // The class exists, but an ASIO driver's interface id is its own class id, so a different
    // interface id is refused.
    EXPECT_EQ(CoCreateInstance(device->clsid(), nullptr, CLSCTX_INPROC_SERVER, unknown, &driver), E_NOINTERFACE);
    // A non-null outer object asks for aggregation. Both ids are right here, which leaves that as
    // the one reason to refuse.
    int outer = 0;
    EXPECT_EQ(CoCreateInstance(device->clsid(), &outer, CLSCTX_INPROC_SERVER, device->clsid(), &driver),
              CLASS_E_NOAGGREGATION);

    ASSERT_EQ(CoCreateInstance(device->clsid(), nullptr, CLSCTX_INPROC_SERVER, device->clsid(), &driver), audio::S_OK);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(device->liveDrivers(), 1);
    // Creation already handed out one reference: addRef makes it 2, the first release brings it
    // back to 1 and the driver lives on.
    EXPECT_EQ(driver->addRef(), 2u);
    EXPECT_EQ(driver->release(), 1u);
    EXPECT_EQ(device->liveDrivers(), 1);
    EXPECT_EQ(driver->release(), 0u); // the last reference deletes it
    EXPECT_EQ(device->liveDrivers(), 0);

    // A known class whose factory makes nothing is told apart from an unknown class: out of memory
    // while registered, not registered afterwards.
    registerDriverFactory(unknown, [] { return nullptr; });
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, unknown, &driver), audio::E_OUTOFMEMORY);
    unregisterDriverFactory(unknown);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, unknown, &driver), REGDB_E_CLASSNOTREG);
}

TEST_F(AsioComTest, ApartmentResultCodes)
{
    // COM apartments belong to a thread, so a fresh one starts uninitialised and the test runner's
    // thread keeps its own state.
    std::thread(
        []
        {
            EXPECT_EQ(audio::comInitialize(audio::Apartment::singleThreaded), audio::S_OK);
            EXPECT_EQ(audio::comInitialize(audio::Apartment::singleThreaded), audio::S_FALSE);
            EXPECT_EQ(audio::comInitialize(audio::Apartment::multiThreaded), audio::RPC_E_CHANGED_MODE);
            // Two calls balance the S_OK and the S_FALSE above; the refused mode change does not
            // count.
            audio::comUninitialize();
            audio::comUninitialize();
        })
        .join();
}

constexpr const char* idA = "{AAAAAAAA-0000-0000-0000-000000000001}";
constexpr const char* idB = "{BBBBBBBB-0000-0000-0000-000000000002}";
constexpr const char* idC = "{CCCCCCCC-0000-0000-0000-000000000003}";

// Gives the lookup's result as text, with "none" for no match, so a failed expectation prints
// something readable.
juce::String found(const juce::String& name)
{
    const auto clsid = lookUpAsioDriverClsid(name);
    return clsid ? clsidToString(*clsid) : juce::String("none");
}

TEST_F(AsioComTest, LookupPrefersAnExactNameInAnyLocationOverContainment)
{
    auto& reg = registry::store();
    // "X" is contained in "X Pro", and equals "x" once case is ignored, so both entries are
    // candidates for the first lookup.
    reg.addAsioDriver(Root::localMachine, View::view64, "X Pro", "", idA);
    reg.addAsioDriver(Root::currentUser, View::view64, "x", "", idB);
    EXPECT_EQ(found("X"), idB); // exact in the last tree wins over containment in the first
    EXPECT_EQ(found("X Pro"), idA);
    EXPECT_EQ(found("Pro"), idA);       // the driver name inside the key name
    EXPECT_EQ(found("X Pro Max"), idA); // the key name inside the driver name
    EXPECT_EQ(found("Nothing"), "none");
    EXPECT_EQ(found(""), idA); // empty: the first usable entry, machine tree first
}

TEST_F(AsioComTest, LookupOrderAndUnusableEntries)
{
    auto& reg = registry::store();
    const juce::String path = juce::String(registry::asioKeyPath) + "\\Dac";
    reg.addAsioDriver(Root::localMachine, View::view32, "Dac", "", idB);
    reg.addAsioDriver(Root::currentUser, View::view64, "Dac", "", idC);
    EXPECT_EQ(found("dac"), idB); // HKLM 32-bit before HKCU

    // An unusable CLSID in the 64-bit tree does not end the search.
    reg.setValue(Root::localMachine, View::view64, path, "CLSID", registry::REG_DWORD, {1, 0, 0, 0});
    EXPECT_EQ(found("Dac"), idB);
    reg.setString(Root::localMachine, View::view64, path, "CLSID", "not a class id");
    EXPECT_EQ(found("Dac"), idB);
    // Two zero bytes are a lone UTF-16 terminator, which makes this an empty string.
    reg.setValue(Root::localMachine, View::view64, path, "CLSID", registry::REG_SZ, {0, 0});
    EXPECT_EQ(found("Dac"), idB);

    // REG_EXPAND_SZ with extra trailing terminators reads as its text.
    auto bytes = std::vector<uint8_t>();
    for (const auto c : registry::toWide(idA))
    {
        // Low byte first, as the registry stores UTF-16: 'A' becomes 0x41, 0x00.
        bytes.push_back(static_cast<uint8_t>(c & 0xff));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    // Six zero bytes are three terminators, one more than two extra ones.
    bytes.insert(bytes.end(), 6, 0);
    reg.setValue(Root::localMachine, View::view64, path, "CLSID", registry::REG_EXPAND_SZ, bytes);
    EXPECT_EQ(found("Dac"), idA);

    // "Da" is only a part of "Dac", so the exact mode finds nothing where the containment mode
    // below does.
    EXPECT_EQ(
        findAsioDriverClsid(registry::HKEY_LOCAL_MACHINE, registry::KEY_WOW64_32KEY, "Da", DriverNameMatch::exact),
        std::nullopt);
    ASSERT_TRUE(findAsioDriverClsid(registry::HKEY_LOCAL_MACHINE, registry::KEY_WOW64_32KEY, "Da",
                                    DriverNameMatch::containment));
}
} // namespace
} // namespace lumentide::platform::asio
