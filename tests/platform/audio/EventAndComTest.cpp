/*
 * Checks the audio layer's Windows-style building blocks: an event that resets itself, COM
 * apartments counted per thread, and how a wave format reports its valid bits and sample type.
 */
#include "platform/audio/AudioSystem.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumentide::platform::audio
{
namespace
{
TEST(AudioEvent, AutoResetsAfterOneWaitAndTimesOutWhenNotSet)
{
    auto event = createEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->wait(0), WAIT_TIMEOUT);
    event->set();
    event->set(); // setting twice is still one signal
    EXPECT_EQ(event->wait(1000), WAIT_OBJECT_0);
    EXPECT_EQ(event->wait(5), WAIT_TIMEOUT);
}

TEST(AudioEvent, WakesAWaiterOnAnotherThread)
{
    auto event = createEvent();
    // Starts as a failure because WAIT_OBJECT_0 is zero, so a wait that stored nothing cannot
    // pass.
    uint32_t result = WAIT_FAILED;
    // The set may come before the wait begins; the signal stays pending, so both orders pass.
    std::thread waiter([&] { result = event->wait(5000); });
    event->set();
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(ComApartment, CountsPerThreadAndRefusesTheOtherApartment)
{
    // A fresh thread starts without an apartment, and the test's own thread keeps its state.
    std::thread(
        []
        {
            EXPECT_EQ(comInitialize(Apartment::multiThreaded), S_OK);
            EXPECT_EQ(comInitialize(Apartment::multiThreaded), S_FALSE);
            EXPECT_EQ(comInitialize(Apartment::singleThreaded), RPC_E_CHANGED_MODE);
            // The S_FALSE call counted too but the refused one did not, so two calls balance three
            // attempts.
            comUninitialize();
            comUninitialize();
            EXPECT_EQ(comInitialize(Apartment::singleThreaded), S_OK);
            comUninitialize();
        })
        .join();
}

TEST(WaveFormat, FloatAndValidBitsFollowTheExtension)
{
    auto format = extensibleStereoFormat(44100, 32, 24, SubFormat::pcm);
    // Two channels in 32-bit containers give 2 * 4 = 8 bytes; the 24 valid bits do not matter
    // here.
    EXPECT_EQ(format.blockAlign, 8);
    EXPECT_EQ(format.avgBytesPerSec, 8u * 44100u);
    EXPECT_EQ(validBits(format), 24);
    EXPECT_FALSE(isFloatFormat(format));
    format.extensionSize = 0; // no extension: the container decides, the sub-format is ignored
    format.subFormat = SubFormat::ieeeFloat;
    EXPECT_EQ(validBits(format), 32);
    EXPECT_FALSE(isFloatFormat(format));
    format.formatTag = waveFormatIeeeFloat;
    EXPECT_TRUE(isFloatFormat(format));
    EXPECT_TRUE(isFloatFormat(extensibleStereoFormat(48000, 32, 32, SubFormat::ieeeFloat)));
}
} // namespace
} // namespace lumentide::platform::audio
