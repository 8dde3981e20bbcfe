/*
 * Checks the JUCE device type that offers ASIO drivers: a scan reads their names from the
 * registry, and a listed name can then be turned into a device object. Tests write driver entries,
 * scan and compare. The registry store and the factory override are shared between tests, so the
 * fixture resets both afterwards.
 */
#include "platform/asio/AsioDeviceType.h"
#include "platform/asio/Registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumentide::platform::asio
{
namespace
{
using registry::Root;
using registry::View;

class AsioDeviceTypeTest : public ::testing::Test
{
protected:
    void SetUp() override { registry::store().clear(); }
    void TearDown() override
    {
        registry::store().clear();
        // An empty function brings back the built-in factory; a replacement left in place would
        // reach the next test.
        setAsioDeviceTypeFactoryForTesting({});
    }
};

TEST_F(AsioDeviceTypeTest, ListsMachineDriversOfTheDefaultViewThatNameAClsid)
{
    auto& reg = registry::store();
    // Two of these five should be listed. The others lack a class id, sit in the 32-bit view or
    // belong to the current user. "{AAA}" is no well-formed id, so being present is enough for the
    // scan.
    reg.addAsioDriver(Root::localMachine, View::view64, "Focusrite USB ASIO", "Focusrite USB", "{AAA}");
    reg.addAsioDriver(Root::localMachine, View::view64, "ASIO4ALL v2", "", "{BBB}");
    reg.addAsioDriver(Root::localMachine, View::view64, "No Class", "Broken install", "");
    reg.addAsioDriver(Root::localMachine, View::view32, "Old 32-bit Driver", "", "{CCC}");
    reg.addAsioDriver(Root::currentUser, View::view64, "Per-user Driver", "", "{DDD}");

    std::unique_ptr<juce::AudioIODeviceType> type(createAsioDeviceType());
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getTypeName(), "ASIO");
    EXPECT_TRUE(type->getDeviceNames().isEmpty()); // nothing before a scan

    type->scanForDevices();
    // Sorted by name, not in the order the entries were added.
    const juce::StringArray expected{"ASIO4ALL v2", "Focusrite USB ASIO"};
    EXPECT_EQ(type->getDeviceNames(false), expected);
    EXPECT_EQ(type->getDeviceNames(true), expected);
    EXPECT_FALSE(type->hasSeparateInputsAndOutputs());
    EXPECT_EQ(type->getDefaultDeviceIndex(false), 0);

    // A later scan follows the registry.
    reg.deleteKey(Root::localMachine, View::view64, "SOFTWARE\\ASIO\\ASIO4ALL v2");
    // The scan replaces the list: the removed driver goes and the remaining one is not listed
    // twice.
    type->scanForDevices();
    EXPECT_EQ(type->getDeviceNames(), juce::StringArray("Focusrite USB ASIO"));
}

TEST_F(AsioDeviceTypeTest, CreatedDevicesRefuseToOpenWithAClearText)
{
    registry::store().addAsioDriver(Root::localMachine, View::view64, "Focusrite USB ASIO", "", "{AAA}");
    AsioDeviceType type;
    type.scanForDevices();

    // Only names from the last scan can become devices.
    EXPECT_EQ(type.createDevice("Not Listed", ""), nullptr);

    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("Focusrite USB ASIO", ""));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), "Focusrite USB ASIO");
    EXPECT_EQ(device->getTypeName(), "ASIO");
    EXPECT_EQ(type.getIndexOfDevice(device.get(), false), 0);

    juce::BigInteger outputs;
    // Bits 0 and 1, a stereo pair.
    outputs.setRange(0, 2, true);
    // JUCE reports failure as text and success as an empty string.
    const auto error = device->open({}, outputs, 44100.0, 512);
    EXPECT_TRUE(error.contains("Focusrite USB ASIO")) << error;
    EXPECT_FALSE(device->isOpen());
    // Starting an unopened device must do nothing, even with a null callback, and must leave the
    // error of open() in place.
    device->start(nullptr);
    EXPECT_FALSE(device->isPlaying());
    EXPECT_EQ(device->getLastError(), error);
}

TEST_F(AsioDeviceTypeTest, TestsCanReplaceWhatTheFactoryMakes)
{
    setAsioDeviceTypeFactoryForTesting([] { return nullptr; });
    EXPECT_EQ(createAsioDeviceType(), nullptr);

    setAsioDeviceTypeFactoryForTesting({});
    std::unique_ptr<juce::AudioIODeviceType> type(createAsioDeviceType());
    EXPECT_NE(type, nullptr);
}
} // namespace
} // namespace lumentide::platform::asio
