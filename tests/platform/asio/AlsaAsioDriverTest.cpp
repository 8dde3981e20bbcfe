/*
 * Runs the ALSA-backed ASIO driver against a file instead of a sound card and checks what reaches
 * that file. The fixture plays the host: each buffer switch fills one half with a rising number,
 * so the recorded samples show the order of the halves and whether some are missing. Tests open
 * the driver, create buffers, start it and wait for a number of switches, then stop it or inject
 * an underrun or a device loss. Switches run on the driver's thread and share the Host with the
 * test through its lock and condition. The last test covers driver registration and needs no
 * fixture.
 */
#include "platform/asio/AsioDriverLookup.h"
#include "platform/asio/alsa/AlsaAsioDriver.h"
#include "platform/asio/alsa/AlsaAsioDrivers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumentide::platform::asio::alsa
{
namespace
{
using Clock = std::chrono::steady_clock;

// The host: each switch stamps the refilled half with a running count, so the file shows the order.
struct Host
{
    AsioDriver* driver = nullptr;
    ASIOBufferInfo infos[2];
    int32_t size = 0;
    std::mutex lock;
    // Used in both directions: a switch signals that the count rose, and the test signals that
    // hold was cleared.
    std::condition_variable changed;
    uint32_t stamp = 0;
    // Counts all switches of a test, across stops and restarts, so waits are given as totals.
    uint64_t switches = 0;
    bool hold = false; // a switch waits here while set
};
// ASIO callbacks carry no user pointer, so they reach the current test's state through this
// global. It is valid from SetUp until TearDown has released the driver.
Host* host = nullptr;

// Writes one number to every frame of both channels, then raises it. The two calls in
// createBuffers use 0 and 1, so the first switch writes 2.
void stampHalf(int32_t index)
{
    for (auto& info : host->infos)
    {
        auto* words = static_cast<uint32_t*>(info.buffers[index]);
        for (int32_t i = 0; i < host->size; ++i)
            words[i] = host->stamp;
    }
    ++host->stamp;
}

void onSwitch(int32_t index, ASIOBool)
{
    std::unique_lock guard(host->lock);
    stampHalf(index);
    ++host->switches;
    host->changed.notify_all();
    // Waiting releases the lock, so the test can look at the state and clear hold while the
    // driver's thread is kept inside the callback.
    host->changed.wait(guard, [] { return !host->hold; });
}

int32_t onMessage(int32_t, int32_t, void*, double*) { return 0; }

class AlsaAsioDriverTest : public ::testing::Test
{
protected:
    void SetUp() override { host = &state; }
    // Releases the driver here so that a failed assertion in the test body does not leak it. host
    // is cleared last, because a running driver could still call back until its release.
    void TearDown() override
    {
        if (state.driver != nullptr)
            state.driver->release();
        host = nullptr;
    }

    AlsaAsioDriver& open(bool pace = true, ASIOSampleType type = ASIOSTInt32LSB)
    {
        DriverOptions options;
        // ALSA's file plugin writes the played samples to this path as raw data, with no header to
        // skip when reading them back.
        options.pcmName = "file:'" + raw.getFullPathName().toStdString() + "',raw";
        options.name = "Test DAC";
        options.forcedType = type;
        options.paceToRate = pace;
        // The driver is reference counted like a COM object, so it is given up with release() and
        // not deleted.
        auto* driver = new AlsaAsioDriver(options);
        state.driver = driver;
        EXPECT_EQ(driver->init(nullptr), ASIOTrue);
        EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
        return *driver;
    }

    void createBuffers(AsioDriver& driver, int32_t size)
    {
        for (int32_t channel = 0; channel < 2; ++channel)
        {
            state.infos[channel].isInput = ASIOFalse;
            state.infos[channel].channelNum = channel;
        }
        state.size = size;
        // The callback table is a fixture member, so the address handed to the driver stays valid
        // after this function returns.
        callbacks.bufferSwitch = &onSwitch;
        callbacks.asioMessage = &onMessage;
        ASSERT_EQ(driver.createBuffers(state.infos, 2, size, &callbacks), ASE_OK);
        stampHalf(0); // the host fills both halves before start
        stampHalf(1);
    }

    // Waits for a total since the start of the test, not for that many more, and returns false
    // after ten seconds.
    bool waitForSwitches(uint64_t count)
    {
        std::unique_lock guard(state.lock);
        return state.changed.wait_for(guard, std::chrono::seconds(10), [&] { return state.switches >= count; });
    }

    // The stamps of the left channel in the file, one per frame, and that the right one agrees.
    std::vector<uint32_t> writtenStamps()
    {
        juce::MemoryBlock data;
        raw.loadFileAsData(data);
        const auto* words = static_cast<const uint32_t*>(data.getData());
        std::vector<uint32_t> stamps;
        // Two channels of 4-byte samples alternate, so a frame is two words: 16 bytes give i = 0
        // and 2, hence two stamps. An incomplete last frame is left out.
        for (size_t i = 0; i + 1 < data.getSize() / 4; i += 2)
        {
            EXPECT_EQ(words[i], words[i + 1]);
            stamps.push_back(words[i]);
        }
        return stamps;
    }

    // Whole halves, in the order the host filled them; with contiguous, none left out either.
    static void expectInOrder(const std::vector<uint32_t>& stamps, int32_t size, bool contiguous)
    {
        ASSERT_EQ(stamps.size() % static_cast<size_t>(size), 0u);
        for (size_t i = 0; i < stamps.size(); i += static_cast<size_t>(size))
        {
            for (size_t k = 1; k < static_cast<size_t>(size); ++k)
            {
                ASSERT_EQ(stamps[i + k], stamps[i]) << i + k;
            }
            if (i > 0)
            {
                // Compares a half's first frame with the last frame of the half before. A jump,
                // such as 3 to 5, passes here; a repeated or older half does not.
                ASSERT_GT(stamps[i], stamps[i - 1]) << i;
            }
            if (contiguous)
            {
                // Stamps start at 0 and rise by one per half, so the half's position is its
                // number: with size 64, frame 128 must hold 2.
                ASSERT_EQ(stamps[i], i / static_cast<size_t>(size)) << i;
            }
        }
    }

    // The folder is declared before the file because raw is initialised from it.
    test::TempFolder folder;
    juce::File raw = folder.file("out.raw");
    Host state;
    ASIOCallbacks callbacks;
};

TEST_F(AlsaAsioDriverTest, ReportsTheDeviceAndRefusesWhatItCannotDo)
{
    auto& driver = open();
    int32_t inputs = -1, outputs = -1;
    ASSERT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 0);
    EXPECT_GE(outputs, 2);
    ASIOChannelInfo info;
    info.channel = 1;
    ASSERT_EQ(driver.getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_EQ(driver.canSampleRate(176400.0), ASE_OK);
    EXPECT_EQ(driver.canSampleRate(44100.5), ASE_NoClock);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver.getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    // 512 frames at 48000 Hz last about 10.7 ms.
    EXPECT_EQ(preferred, 512); // about 10 ms at 48 kHz
    // In ASIO a granularity of -1 means that the buffer sizes are powers of two.
    EXPECT_EQ(granularity, -1);
    EXPECT_LE(minSize, preferred);
    EXPECT_GE(maxSize, preferred);

    DriverOptions missing;
    missing.pcmName = "hw:CARD=NoSuchCard,DEV=0";
    // This second driver is not stored in state, so TearDown does not know it and the test
    // releases it itself.
    auto* absent = new AlsaAsioDriver(missing);
    EXPECT_EQ(absent->init(nullptr), ASIOFalse);
    // ASIO sets the message buffer at 124 characters including the terminator.
    char text[124];
    absent->getErrorMessage(text);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_EQ(absent->start(), ASE_NotPresent);
    absent->release();
}

TEST_F(AlsaAsioDriverTest, HalvesAreWrittenInTurnAndStopReturnsAtOnceWhileTheThreadWaits)
{
    auto& driver = open();
    createBuffers(driver, 256);
    for (int run = 0; run < 2; ++run) // start, stop and start again
    {
        // The count is not reset between runs, so the second run waits for six more than it
        // started with.
        const auto before = state.switches;
        ASSERT_EQ(driver.start(), ASE_OK);
        ASSERT_TRUE(waitForSwitches(before + 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the thread now waits for the device
        const auto asked = Clock::now();
        ASSERT_EQ(driver.stop(), ASE_OK);
        // Stopping must interrupt the wait for the device. A half of 256 frames lasts about 5.3
        // ms, and the limit leaves room for scheduling.
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(50));
        const auto after = state.switches;
        // At 48 kHz this is more than five halves long, enough for a thread that had kept going to
        // show another switch.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(state.switches, after) << "no callback after stop";
    }
    ASIOSamples position;
    ASIOTimeStamp stamp;
    EXPECT_EQ(driver.getSamplePosition(&position, &stamp), ASE_SPNotAdvancing);
    // The buffers are disposed before the file is read back.
    driver.disposeBuffers();
    const auto stamps = writtenStamps();
    EXPECT_GE(stamps.size(), 6u * 256u);
}

TEST_F(AlsaAsioDriverTest, AnUnderrunIsRecoveredAndTheBytesGoOnInOrder)
{
    auto& driver = open();
    createBuffers(driver, 128);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(4));
    driver.injectUnderrun();
    ASSERT_TRUE(waitForSwitches(12));
    {
        std::lock_guard guard(state.lock);
        state.hold = true; // the thread stops in the next switch
    }
    const auto held = state.switches;
    ASSERT_TRUE(waitForSwitches(held + 1));
    ASIOSamples position;
    ASIOTimeStamp stamp;
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_GT(asioToUint64(position), 0u);
    {
        std::lock_guard guard(state.lock);
        state.hold = false;
    }
    // The held thread checks hold again when it is notified, and it has to leave the callback
    // before the driver can finish stopping.
    state.changed.notify_all();
    driver.stop();
    EXPECT_FALSE(driver.deviceLost());
    // Recovery may leave halves out, so only whole halves in rising order are required.
    expectInOrder(writtenStamps(), 128, false);
}

TEST_F(AlsaAsioDriverTest, ALostDeviceEndsTheCallbacksAndStopStillReturns)
{
    auto& driver = open();
    createBuffers(driver, 64);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(waitForSwitches(3));
    driver.injectDeviceLoss();
    const auto deadline = Clock::now() + lumentide::test::loadedMachineLimit;
    // The loss is noticed on the driver's thread, so the test polls for it up to a deadline.
    while (!driver.deviceLost() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(driver.deviceLost());
    const auto callbacks = driver.callbacksMade();
    // At 48 kHz a half of 64 frames lasts about 1.3 ms, so some fifteen switches would fit in this
    // pause if the callbacks went on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(driver.callbacksMade(), callbacks);
    EXPECT_EQ(driver.stop(), ASE_OK);
    // Up to the loss nothing may be skipped, so the stamps must run 0, 1, 2 without a gap.
    expectInOrder(writtenStamps(), 64, true);
}

TEST(AlsaAsioDrivers, RegistrationFollowsTheDevicesPresent)
{
    // The registry store is shared by the process, so it is emptied before and after to keep other
    // entries out of this test and these out of others.
    registry::store().clear();
    audio::alsa::PlaybackDevice dac{1, "D10", "D10", "Topping D10 at usb-0000:00:14.0-2, high speed", "USB Audio", 0};
    audio::alsa::PlaybackDevice hdmi{0, "PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 33", "HDMI 0", 3};
    refreshAlsaAsioDrivers({dac, hdmi});
    // The key is built from the card's short id and the device number, which gives CARD=D10,DEV=0
    // here and CARD=PCH,DEV=3 for the other device.
    const auto found = lookUpAsioDriverClsid("ALSA hw:CARD=D10,DEV=0");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, asioClassId("ALSA hw:CARD=D10,DEV=0"));
    AsioDriver* driver = nullptr;
    // ASIO drivers use their class id as the interface id too, so it is passed in both places.
    ASSERT_EQ(CoCreateInstance(*found, nullptr, CLSCTX_INPROC_SERVER, *found, &driver), audio::S_OK);
    char name[32];
    driver->getDriverName(name);
    EXPECT_STREQ(name, "USB Audio (D10)");
    EXPECT_EQ(driver->init(nullptr), ASIOFalse); // no such card here
    driver->release();

    // Each refresh takes the complete list of present devices: a driver missing from it is
    // unregistered, while the one still listed stays.
    refreshAlsaAsioDrivers({hdmi}); // the DAC is unplugged
    EXPECT_FALSE(lookUpAsioDriverClsid("ALSA hw:CARD=D10,DEV=0"));
    // found still holds the id from before, and creating the driver by it must now fail as an
    // unregistered class.
    EXPECT_EQ(CoCreateInstance(*found, nullptr, CLSCTX_INPROC_SERVER, *found, &driver), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(lookUpAsioDriverClsid("ALSA hw:CARD=PCH,DEV=3"));

    // This machine's own cards: one driver each, none without a card.
    const auto devices = audio::alsa::playbackDevices();
    // The real cards replace the made-up ones; what is checked depends on the machine, and without
    // a card the loop has nothing to do.
    refreshAlsaAsioDrivers(devices);
    for (const auto& device : devices)
    {
        EXPECT_TRUE(lookUpAsioDriverClsid(asioKeyName(device)));
    }
    if (devices.empty())
    {
        EXPECT_FALSE(lookUpAsioDriverClsid(""));
    }
    refreshAlsaAsioDrivers({});
    registry::store().clear();
}
} // namespace
} // namespace lumentide::platform::asio::alsa
