/*
 * Drives a TransportModel against a virtual ASIO driver and endpoint to check which engine plays a
 * track and what reaches the output. The fixture builds the endpoint and model; a test then
 * installs its driver, writes a DSF or WAV file, picks the output and loads the file. The device
 * plays when the test steps it, and takePlayed hands back the buffer halves for comparison with
 * the source. The last test instead races two threads and counts the engines that hold an output.
 */
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace va = lumentide::platform::audio::virtualaudio;
namespace vasio = lumentide::platform::asio::virtualasio;
namespace distributed = lumentide::distributed;

namespace
{
// Collects warning boxes as "title: text" strings. The destructor sets the notifier to null and
// does not restore an earlier one, so two of these must not overlap.
struct Warnings : lumentide::platform::UiNotifier
{
    Warnings() { lumentide::platform::setUiNotifierForTesting(this); }
    ~Warnings() override { lumentide::platform::setUiNotifierForTesting(nullptr); }
    void showWarning(const juce::String& title, const juce::String& text) override { shown.add(title + ": " + text); }
    juce::StringArray shown;
};

struct DirectDsdFixture : testing::Test
{
    DirectDsdFixture()
    {
        lumentide::platform::registry::store().clear();
        va::EndpointConfig config;
        config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
        endpoint = audio->addEndpoint(config);
        audio->setDefaultEndpoint(endpoint->config().id);
        model = std::make_unique<TransportModel>();
        model->stopTimer(); // the tests tick by hand
    }
    ~DirectDsdFixture() override
    {
        // The model goes first, so its engines are gone before the fixture lets go of the device
        // they may be playing on.
        model.reset();
        device.reset();
        lumentide::platform::registry::store().clear();
    }

    // A DSD64 file of 0.5 s whose left channel counts up and whose right channel is the sine.
    juce::File dsf()
    {
        // At one bit per sample, 2822400 / 8 bytes a second over 0.5 s gives 176400 bytes.
        left.resize(2822400 / 8 / 2);
        // Gives 1, 8, 15 and so on, modulo 256. Neighbours always differ, so no pair can turn into
        // 0x69 0x69 and be dropped by playedLeft as idle.
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = static_cast<uint8_t>(i * 7 + 1);
        const auto right = test::dsd::deltaSigmaSine(left.size(), 2822400, 1000.0, 0.5, true);
        const auto file = home.home().getChildFile("Music/Album/track.dsf");
        EXPECT_TRUE(test::writeBytes(file, test::dsd::dsfFile({left, right}, 2822400)));
        return file;
    }

    // Mode, queue and output are set before the load, so loadFile already finds DIRECT and the
    // ASIO device in place.
    bool load(const juce::File& file)
    {
        model->player.setMode(lumentide::DIRECT);
        model->queue = {file.getFullPathName()};
        model->currentIndex = 0;
        model->selectOutputDevice("asio:Virtual ASIO");
        return model->loadFile(file.getFullPathName(), true);
    }

    // The left channel's DoP payload bytes (older, newer) of what played, idle frames left out.
    std::vector<uint8_t> playedLeft(int halves)
    {
        device->step(halves);
        std::vector<uint8_t> bytes;
        for (const auto& half : device->takePlayed())
            for (size_t at = 0; at + 4 <= half.outputs[0].size(); at += 4)
            {
                // Samples are four bytes, least significant first, with the DoP marker on top in
                // byte 3. Reading byte 2 before byte 1 restores the order in time.
                const uint8_t older = half.outputs[0][at + 2];
                const uint8_t newer = half.outputs[0][at + 1];
                // Both bytes must match the DSD idle pattern, because a single 0x69 can be music:
                // the ramp contains 0x96, which is 0x69 when reversed.
                if (older == 0x69 && newer == 0x69)
                    continue;
                bytes.push_back(older);
                bytes.push_back(newer);
            }
        return bytes;
    }

    // Bit i moves to bit 7 - i, so the first ramp bytes 0x01 and 0x08 become 0x80 and 0x10.
    static uint8_t reversed(uint8_t b)
    {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if ((b >> i) & 1)
                r |= static_cast<uint8_t>(0x80 >> i);
        return r;
    }

    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    std::shared_ptr<va::VirtualEndpoint> endpoint;
    std::shared_ptr<vasio::VirtualAsioDevice> device;
    std::unique_ptr<TransportModel> model;
    std::vector<uint8_t> left;
};

TEST_F(DirectDsdFixture, ADsfInDirectOnAnAsioOutputPlaysAsDopWithPositionPauseAndSeek)
{
    vasio::DriverConfig config;
    config.preferredSize = 1024;
    device = vasio::VirtualAsioDevice::install(config);
    Warnings warnings;
    ASSERT_TRUE(load(dsf())) << model->getStatusMessage();
    EXPECT_TRUE(warnings.shown.isEmpty());
    EXPECT_TRUE(model->isNativeDopActive());
    EXPECT_TRUE(model->isPlaying());
    EXPECT_FALSE(model->player.isRunning()); // no PCM path runs beside it
    // DoP carries 16 DSD bits per channel in a frame, hence 2822400 / 16 = 176400 Hz.
    EXPECT_EQ(model->outputSampleRate(), 176400.0);
    EXPECT_NEAR(model->lengthSeconds(), 0.5, 1e-9);
    EXPECT_EQ(device->sampleRate(), 176400.0);

    // The DSF's LSB-first bytes arrive bit-reversed, in order, from the start.
    auto bytes = playedLeft(15); // two pre-filled and three idle halves, then 10240 payload frames
    ASSERT_EQ(bytes.size(), 2u * 10240u);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], reversed(left[i])) << i;
    // The position counts frames handed to the driver: 10 payload halves played plus 2 waiting are
    // 12288 frames, about 0.07 s.
    EXPECT_NEAR(model->positionSeconds(), 12.0 * 1024 / 176400.0, 1e-9); // two halves are filled ahead

    model->togglePlayPause();
    EXPECT_FALSE(model->isPlaying());
    const double pausedAt = model->positionSeconds();
    bytes = playedLeft(6);
    EXPECT_EQ(bytes.size(), 4u * 1024u); // the two halves filled before the pause, then idle only
    EXPECT_EQ(model->positionSeconds(), pausedAt);

    model->seek(0.5); // to 0.25 s
    EXPECT_NEAR(model->positionSeconds(), 0.25, 1e-9);
    model->togglePlayPause();
    EXPECT_TRUE(model->isPlaying());
    bytes = playedLeft(8); // two idle halves from the pause, three idle after the resume, then payload
    ASSERT_EQ(bytes.size(), 2u * 3u * 1024u);
    // A quarter second of one channel is 352800 / 4 = 88200 bytes, or 44100 DoP frames of two
    // bytes.
    const size_t from = 2 * 44100;
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], reversed(left[from + i])) << i;

    lumentide::MeterSnapshot meters;
    // The test cannot tell when the analyzer will have a value, so it polls for up to 5 s.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    do
        meters = model->meterSnapshot();
    while (meters.peak == 0.0f && juce::Time::getMillisecondCounter() < deadline);
    EXPECT_GT(meters.peak, 0.0f) << "the native path's own analyzer";

    model->stop();
    EXPECT_EQ(model->positionSeconds(), 0.0);
    EXPECT_TRUE(model->isNativeDopActive());
}

TEST_F(DirectDsdFixture, ARefusedDriverShowsTheNativeDsdBoxAndNothingPlays)
{
    vasio::DriverConfig config;
    config.rates = {44100.0, 48000.0};
    device = vasio::VirtualAsioDevice::install(config);
    Warnings warnings;
    EXPECT_FALSE(load(dsf()));
    const juce::String text =
        "Virtual ASIO does not accept the DoP carrier 176400 Hz. Direct DSD stopped; no PCM fallback was used.";
    ASSERT_FALSE(warnings.shown.isEmpty());
    EXPECT_EQ(warnings.shown[warnings.shown.size() - 1], "Lumentide Native DSD: " + text);
    EXPECT_EQ(model->getStatusMessage(), text);
    // A refused load must leave nothing running, neither the native path nor the PCM player, and
    // must hold no driver instance.
    EXPECT_FALSE(model->isNativeDopActive());
    EXPECT_FALSE(model->isOutputActive());
    EXPECT_FALSE(model->player.isRunning());
    EXPECT_FALSE(model->player.playing.load());
    EXPECT_EQ(device->liveDrivers(), 0);
}
} // namespace

TEST_F(DirectDsdFixture, APcmTrackOnAnAsioOutputPlaysAtItsRateAndARateTheDriverLacksFallsBackToWasapi)
{
    vasio::DriverConfig config;
    config.rates = {44100.0, 96000.0};
    config.preferredSize = 512;
    config.outputTypes = {lumentide::platform::asio::ASIOSTInt32LSB};
    device = vasio::VirtualAsioDevice::install(config);
    std::vector<int32_t> samples;
    // Each call clears samples first, so it describes the newest file. The played words must
    // therefore be compared before the next call.
    auto wav = [&](const char* name, uint32_t rate)
    {
        samples.clear();
        for (uint32_t i = 0; i < rate / 5; ++i)
        {
            samples.push_back(static_cast<int32_t>(i * 37 % 65536) - 32768);
            samples.push_back(32767 - static_cast<int32_t>(i % 1000));
        }
        const auto file = home.home().getChildFile(juce::String("Music/Album/") + name);
        EXPECT_TRUE(test::writeBytes(file, lumentide::test::pcmWav(rate, 2, 16, samples)));
        return file.getFullPathName();
    };
    Warnings warnings;
    const auto high = wav("high.wav", 96000);
    model->player.setMode(lumentide::DIRECT);
    model->queue = {high};
    model->currentIndex = 0;
    model->selectOutputDevice("asio:Virtual ASIO");
    ASSERT_TRUE(model->loadFile(high, true)) << model->getStatusMessage();
    EXPECT_TRUE(model->isAsioPcmOpen());
    EXPECT_EQ(model->getStatusMessage(), "");
    EXPECT_EQ(device->sampleRate(), 96000.0);
    EXPECT_EQ(model->outputSampleRate(), 96000.0);

    // Two halves filled at the open and two priming callbacks are silent; then the samples x 65536.
    device->step(8);
    const auto played = device->takePlayed();
    ASSERT_EQ(played.size(), 8u);
    size_t frame = 0;
    for (size_t h = 0; h < played.size(); ++h)
        for (size_t at = 0; at + 4 <= played[h].outputs[0].size(); at += 4)
        {
            int32_t word = 0;
            std::memcpy(&word, played[h].outputs[0].data() + at, 4);
            // Halves 4 to 7 carry 2048 frames. Scaling puts a 16-bit sample in the upper half of
            // the word, so the first one, -32768, becomes -2147483648, which still fits int32_t.
            // The index 2 * frame picks the left channel.
            if (h < 4)
                ASSERT_EQ(word, 0) << h;
            else
                ASSERT_EQ(word, samples[2 * frame++] * 65536) << frame;
        }

    const auto low = wav("low.wav", 48000);
    model->queue.add(low);
    model->currentIndex = 1;
    // The driver lacks 48000 Hz. Unlike the refused DSD file, a PCM file still loads: the player
    // takes over and the reason goes to the status text, with no warning box.
    ASSERT_TRUE(model->loadFile(low, true));
    EXPECT_FALSE(model->isAsioPcmOpen());
    EXPECT_TRUE(model->player.isRunning());
    EXPECT_EQ(model->getStatusMessage(),
              "Native PCM fallback: ASIO driver does not expose the required native PCM rate 48000 Hz.");
    EXPECT_TRUE(warnings.shown.isEmpty());
}

// Loads and output changes on the message thread race PreparePcm and PrepareDsd on a Link thread:
// every stop-and-start sequence runs whole, so at most one engine holds an output at any time.
TEST_F(DirectDsdFixture, OutputTransitionsOnTwoThreadsNeverLeaveTwoEnginesRunning)
{
    vasio::DriverConfig config;
    config.preferredSize = 256;
    device = vasio::VirtualAsioDevice::install(config);
    std::vector<int32_t> samples(2 * 4410, 1000);
    const auto file = home.home().getChildFile("Music/Album/race.wav");
    ASSERT_TRUE(test::writeBytes(file, lumentide::test::pcmWav(44100, 2, 16, samples)));
    const auto path = file.getFullPathName();
    model->queue = {path};
    model->currentIndex = 0;
    model->selectOutputDevice("asio:Virtual ASIO");
    const auto& callbacks = model->linkCallbacksForTesting();

    // Holding the transition lock means the flags are read between transitions, not halfway
    // through one. The player is left out while asioPcm is open, so the two together count as one
    // output.
    auto enginesHoldingAnOutput = [this]
    {
        const juce::ScopedLock transition(model->outputTransitionLock);
        const bool pcm = model->asioPcm.isOpen.load();
        return int(model->dopEngine.active.load()) + int(pcm) + int(model->player.isRunning() && !pcm);
    };

    std::atomic<bool> done{false};
    std::atomic<int> worst{0};
    // Use no ASSERT between here and the join: it returns from the test on failure, and destroying
    // a joinable std::thread ends the process.
    std::thread link(
        [&]
        {
            distributed::PreparePcm pcm;
            pcm.sampleRate = 48000;
            distributed::PrepareDsd dsd;
            dsd.dsdRate = 2822400;
            dsd.payloadBytesPerChannel = 4096;
            for (int i = 0; i < 24; ++i)
            {
                if (i % 2 == 0)
                    callbacks.onPreparePcm(pcm);
                else
                    callbacks.onPrepareDsd(dsd);
                worst = std::max(worst.load(), enginesHoldingAnOutput());
            }
            done = true;
        });
    // Runs at least 24 rounds and goes on until the link thread is done, so that thread has a
    // rival throughout. Every third round switches the output: rounds 2 and 8 to ASIO, 5 and 11 to
    // the endpoint.
    for (int i = 0; i < 24 || !done; ++i)
    {
        if (i % 3 == 2)
            model->selectOutputDevice(i % 2 == 0 ? "asio:Virtual ASIO" : juce::String(endpoint->config().id.c_str()));
        else
            model->loadFile(path, i % 2 == 0);
        worst = std::max(worst.load(), enginesHoldingAnOutput());
    }
    // The thread uses the model and these locals by reference, so it must end before the final
    // counts and before they go out of scope.
    link.join();
    EXPECT_LE(worst.load(), 1);
    EXPECT_LE(enginesHoldingAnOutput(), 1);
    EXPECT_LE(device->liveDrivers(), 1);
}
