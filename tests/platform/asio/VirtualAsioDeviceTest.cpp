/*
 * Drives a simulated ASIO device from the host's side: buffers are created, the device is stepped
 * by hand, and what it played is compared with what the callbacks wrote. ASIO callbacks carry no
 * user pointer, so they reach the fixture's state through one global, set before and cleared after
 * a test. A test installs a device, opens its driver, creates buffers, starts and then steps.
 */
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumentide::platform::asio::virtualasio
{
namespace
{
// The host side of the test: one global, as an ASIO host has.
struct Host
{
    AsioDriver* driver = nullptr;
    std::vector<int32_t> switches;
    // Raised on entering a switch and lowered on leaving it. Atomic because the stop test reads it
    // from a second thread.
    std::atomic<int> inCallback{0};
    std::atomic<int> callbackDelayMs{0};
    bool timeInfo = false;
    // Goes up by one for each buffer written, so a byte in the played data tells which switch
    // wrote it.
    uint8_t fill = 0;
    ASIOBufferInfo infos[2];
};
Host* host = nullptr;

void onSwitch(int32_t index, ASIOBool)
{
    host->inCallback = 1;
    host->switches.push_back(index);
    // The first switch writes 1 to channel 0 and 2 to channel 1, the second writes 3 and 4. Only
    // the first 8 bytes are touched, less than the 12 of the smallest buffer used here.
    for (auto& info : host->infos)
        std::memset(info.buffers[index], ++host->fill, 8);
    if (const int delay = host->callbackDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    host->driver->outputReady();
    host->inCallback = 0;
}

// Does the same work as the plain switch, so tests can count switches whichever callback the
// driver picks.
ASIOTime* onSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool direct)
{
    onSwitch(index, direct);
    return nullptr;
}

int32_t onMessage(int32_t selector, int32_t value, void*, double*)
{
    // The driver may ask whether a selector is known before using it. The answer is yes for time
    // info in both cases; the host's flag decides the reply to the selector itself.
    if (selector == kAsioSelectorSupported)
        return value == kAsioSupportsTimeInfo ? 1 : 0;
    return selector == kAsioSupportsTimeInfo && host->timeInfo ? 1 : 0;
}

class VirtualAsioDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registry::store().clear();
        host = &state;
    }
    void TearDown() override
    {
        // Test bodies leave the driver open; it is released here while the global is still set, in
        // case a callback needs it.
        if (state.driver != nullptr)
            state.driver->release();
        host = nullptr;
        registry::store().clear();
    }

    AsioDriver& open(VirtualAsioDevice& device)
    {
        // Stored in the shared state and not in a local, because the switch callback calls
        // outputReady on it.
        EXPECT_EQ(CoCreateInstance(device.clsid(), nullptr, CLSCTX_INPROC_SERVER, device.clsid(), &state.driver),
                  audio::S_OK);
        EXPECT_EQ(state.driver->init(nullptr), ASIOTrue);
        return *state.driver;
    }

    ASIOError createTwoOutputs(AsioDriver& driver, int32_t size)
    {
        for (int32_t channel = 0; channel < 2; ++channel)
        {
            state.infos[channel].isInput = ASIOFalse;
            state.infos[channel].channelNum = channel;
        }
        // The callbacks live in the fixture, so the pointer handed to the driver stays valid after
        // this function returns.
        callbacks.bufferSwitch = &onSwitch;
        callbacks.bufferSwitchTimeInfo = &onSwitchTimeInfo;
        callbacks.asioMessage = &onMessage;
        return driver.createBuffers(state.infos, 2, size, &callbacks);
    }

    // Declared first, so it is built before the state and the callbacks and destroyed after them.
    audio::virtualaudio::ScopedVirtualAudio audio; // the device clock
    Host state;
    ASIOCallbacks callbacks;
};

TEST_F(VirtualAsioDeviceTest, PrefilledHalvesPlayFirstAndEachHalfIsRefilledAfterItPlayed)
{
    DriverConfig config;
    // One type per output, with 3 and 4 bytes a sample, so a mix-up of channel sizes would show.
    config.outputTypes = {ASIOSTInt24LSB, ASIOSTInt32LSB};
    config.minSize = 4;
    auto device = VirtualAsioDevice::install(config);
    auto& driver = open(*device);
    ASSERT_EQ(createTwoOutputs(driver, 4), ASE_OK);
    EXPECT_FALSE(device->usesTimeInfo());

    ASIOChannelInfo info;
    info.channel = 1;
    ASSERT_EQ(driver.getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_EQ(info.isActive, ASIOTrue);
    // Channels count from 0, so 2 is the first one past the end.
    info.channel = 2;
    EXPECT_EQ(driver.getChannelInfo(&info), ASE_InvalidParameter);

    // The host fills both halves before start.
    std::memset(state.infos[0].buffers[0], 0xA0, 12);
    std::memset(state.infos[0].buffers[1], 0xA1, 12);
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_EQ(device->step(4), 4);
    EXPECT_EQ(state.switches, (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(device->outputReadyCalls(), 4);
    EXPECT_EQ(device->samplePosition(), 16u);

    const auto played = device->takePlayed();
    ASSERT_EQ(played.size(), 4u);
    ASSERT_EQ(played[0].outputs[0].size(), 12u); // 4 frames of 3 bytes
    ASSERT_EQ(played[0].outputs[1].size(), 16u);
    EXPECT_EQ(played[0].outputs[0][0], 0xA0);
    EXPECT_EQ(played[1].outputs[0][0], 0xA1);
    // Each half plays before its switch refills it: 0xA0 and 0xA1 come out first, then the 1 from
    // switch one and the 3 from switch two.
    EXPECT_EQ(played[2].outputs[0][0], 1); // refilled by the first switch
    EXPECT_EQ(played[3].outputs[0][0], 3);

    ASSERT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(device->step(), 0);
}

TEST_F(VirtualAsioDeviceTest, PositionAndTimeFollowTheSkewedDeviceClock)
{
    DriverConfig config;
    config.clockPpm = 250.0;
    auto device = VirtualAsioDevice::install(config);
    auto& driver = open(*device);
    ASSERT_EQ(driver.setSampleRate(48000.0), ASE_OK);
    // A refused rate leaves the accepted 48000 in force, which the calculation below relies on.
    EXPECT_EQ(driver.setSampleRate(12345.0), ASE_NoClock);
    ASSERT_EQ(createTwoOutputs(driver, 480), ASE_OK);
    ASIOSamples position;
    ASIOTimeStamp stamp;
    // There is no position to report before start.
    EXPECT_EQ(driver.getSamplePosition(&position, &stamp), ASE_SPNotAdvancing);
    ASSERT_EQ(driver.start(), ASE_OK);
    const uint64_t began = monotonicNanoseconds();
    device->step(1000); // 480000 frames = 10 s at 48 kHz on a device 250 ppm fast
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(asioToUint64(position), 480000u);
    // Equal to the nanosecond because the virtual clock stands still between the two calls.
    EXPECT_EQ(asioToUint64(stamp), monotonicNanoseconds());
    const double elapsed = (monotonicNanoseconds() - began) * 1e-9;
    // A device 250 ppm fast plays these 10 s in 10 / 1.00025, about 9.9975 s, so the measured rate
    // is 250e-6 above nominal.
    EXPECT_NEAR(480000.0 / elapsed / 48000.0 - 1.0, 250e-6, 1e-9);
}

TEST_F(VirtualAsioDeviceTest, TimeInfoSwitchOnlyForAHostThatAsksForIt)
{
    // Set before createBuffers, which gives the driver the message callback to ask with.
    state.timeInfo = true;
    auto device = VirtualAsioDevice::install({});
    auto& driver = open(*device);
    ASSERT_EQ(createTwoOutputs(driver, 64), ASE_OK);
    EXPECT_TRUE(device->usesTimeInfo());
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_EQ(device->step(2), 2);
    EXPECT_EQ(state.switches.size(), 2u);
}

TEST_F(VirtualAsioDeviceTest, StopReturnsOnlyOnceNoCallbackRuns)
{
    auto device = VirtualAsioDevice::install({});
    auto& driver = open(*device);
    ASSERT_EQ(createTwoOutputs(driver, 64), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    // Holds the callback open long enough for stop() to be called in the middle of it.
    state.callbackDelayMs = 50;
    std::thread stepper([&] { device->step(1); });
    // Without this wait stop() could run before the callback has begun and the test would prove
    // nothing.
    while (state.inCallback == 0)
        std::this_thread::yield();
    driver.stop();
    EXPECT_EQ(state.inCallback, 0);
    stepper.join();
    EXPECT_FALSE(device->isRunning());
}

TEST_F(VirtualAsioDeviceTest, ForcedResultsAndErrorText)
{
    DriverConfig config;
    // ASIO has a second success code besides ASE_OK, and hosts must accept it.
    config.successCode = ASE_SUCCESS;
    config.failures[Call::createBuffers] = ASE_NoMemory;
    config.errorText = "No memory left on the card";
    auto device = VirtualAsioDevice::install(config);
    auto& driver = open(*device);
    int32_t inputs = -1, outputs = -1;
    EXPECT_EQ(driver.getChannels(&inputs, &outputs), ASE_SUCCESS);
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(createTwoOutputs(driver, 64), ASE_NoMemory);
    char text[124];
    driver.getErrorMessage(text);
    EXPECT_STREQ(text, "No memory left on the card");

    // A change to the configuration after installing applies to the drivers initialised from then
    // on.
    device->config().initFails = true;
    AsioDriver* second = nullptr;
    ASSERT_EQ(CoCreateInstance(device->clsid(), nullptr, CLSCTX_INPROC_SERVER, device->clsid(), &second), audio::S_OK);
    EXPECT_EQ(second->init(nullptr), ASIOFalse);
    // TearDown knows only the driver in the shared state, so this one is released here.
    second->release();
}
} // namespace
} // namespace lumentide::platform::asio::virtualasio
