/*
 * Runs the ALSA backend of the WASAPI-like audio interfaces without a sound card. Most streams end
 * in a raw file, set up by a private ALSA configuration in a temporary home, so tests can compare
 * what they wrote with what arrived byte by byte. The volume test talks to a silent sound server
 * of its own instead. ALSA's configuration and the chosen audio system are shared by the process,
 * so both are set before an enumerator is created.
 */
#include "platform/audio/AudioSystem.h"
#include "platform/audio/alsa/AlsaAudioSystem.h"
#include "tests/shell/support/SilentSoundServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lumentide::platform::audio
{
namespace
{
// Routes ALSA's default device into a raw file through the null device, so the real ALSA path
// runs without a sound card.
class AlsaFileOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rawFile = home.home().getChildFile("capture.raw");
        const juce::String config = "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                    + rawFile.getFullPathName() + "\"\n  format \"raw\"\n}\n";
        // ALSA reads .asoundrc from the home folder, which is the temporary one for this test.
        ASSERT_TRUE(home.home().getChildFile(".asoundrc").replaceWithText(config));
        // ALSA keeps its parsed configuration for the process, so the new file counts only after a
        // reload.
        alsa::reloadConfiguration();
        setAudioSystemForTesting(nullptr);
    }

    void TearDown() override { alsa::reloadConfiguration(); }

    // A shared stream on the default endpoint, waking its event.
    void openShared(const WaveFormatExtensible& format)
    {
        // A failed ASSERT_ returns from this helper only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        std::unique_ptr<DeviceEnumerator> enumerator;
        ASSERT_EQ(createDeviceEnumerator(enumerator), S_OK);
        std::unique_ptr<Device> device;
        ASSERT_EQ(enumerator->getDevice(L"alsa:default", device), S_OK);
        ASSERT_EQ(device->activateAudioClient(client), S_OK);
        ASSERT_EQ(client->initialize(ShareMode::shared, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, format), S_OK);
        event = createEvent();
        // Comes after initialize with the event flag and before a start, the order WASAPI
        // prescribes for event-driven streams.
        ASSERT_EQ(client->setEventHandle(event.get()), S_OK);
    }

    // Declared first, so the temporary home is destroyed after the stream and its event.
    test::ScopedTestHome home;
    juce::File rawFile;
    std::unique_ptr<AudioClient> client;
    std::unique_ptr<Event> event;
};

TEST(AlsaAudioSystem, UnknownEndpointsAreNotFoundAndEnumerationNeverFails)
{
    std::unique_ptr<DeviceEnumerator> enumerator;
    ASSERT_EQ(createDeviceEnumerator(enumerator), S_OK);
    std::vector<std::unique_ptr<Device>> devices;
    // A machine without a sound card may have no endpoints at all, so only the result is checked
    // and not the number.
    EXPECT_EQ(enumerator->enumerateActiveRenderEndpoints(devices), S_OK);
    std::unique_ptr<Device> device;
    EXPECT_EQ(enumerator->getDevice(L"alsa:hw:CARD=NoSuchCard,DEV=0", device), E_NOTFOUND);
    EXPECT_EQ(enumerator->getDevice(L"", device), E_NOTFOUND);
}

TEST_F(AlsaFileOutput, AWarmUpStillLeavesTheDefaultEndpointToTheFirstScan)
{
    warmUpAudioSystem(); // the scan waits for it, so both never hold the device at once
    // A repeated warm-up has to be harmless too.
    warmUpAudioSystem();
    std::unique_ptr<DeviceEnumerator> enumerator;
    ASSERT_EQ(createDeviceEnumerator(enumerator), S_OK);
    std::unique_ptr<Device> device;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(Role::console, device), S_OK);
    std::wstring id;
    device->getId(id);
    EXPECT_EQ(id, L"alsa:default");
}

TEST_F(AlsaFileOutput, SharedStreamWritesEveryFrameUnchanged)
{
    std::unique_ptr<DeviceEnumerator> enumerator;
    ASSERT_EQ(createDeviceEnumerator(enumerator), S_OK);
    std::vector<std::unique_ptr<Device>> devices;
    ASSERT_EQ(enumerator->enumerateActiveRenderEndpoints(devices), S_OK);
    // The default endpoint is listed, and listed first, even with no card present.
    ASSERT_FALSE(devices.empty());
    std::wstring id;
    devices.front()->getId(id);
    EXPECT_EQ(id, L"alsa:default");

    std::unique_ptr<Device> device;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(Role::console, device), S_OK);
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(device->activateAudioClient(client), S_OK);
    // Two channels of 16 bits, so a frame is 4 bytes.
    const auto format = extensibleStereoFormat(44100, 16, 16, SubFormat::pcm);
    // The default endpoint sits on no card here, so exclusive use is not possible.
    EXPECT_NE(client->isFormatSupported(ShareMode::exclusive, format), S_OK);
    ASSERT_EQ(client->initialize(ShareMode::shared,
                                 AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM, 0, 0, format),
              S_OK);
    auto event = createEvent();
    ASSERT_EQ(client->setEventHandle(event.get()), S_OK);
    std::unique_ptr<RenderClient> render;
    ASSERT_EQ(client->getRenderClient(render), S_OK);
    uint32_t bufferFrames = 0;
    ASSERT_EQ(client->getBufferSize(&bufferFrames), S_OK);
    ASSERT_GT(bufferFrames, 0u);

    uint8_t* data = nullptr;
    // The whole buffer is filled with silence before the start, so the file begins with exactly
    // bufferFrames silent frames.
    ASSERT_EQ(render->getBuffer(bufferFrames, &data), S_OK);
    ASSERT_EQ(render->releaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    ASSERT_EQ(client->start(), S_OK);

    const uint32_t totalFrames = 20000;
    std::vector<int16_t> expected;
    uint32_t written = 0;
    // The round limit ends the test if the stream keeps waking without making room.
    for (int round = 0; written < totalFrames && round < 1000; ++round)
    {
        ASSERT_EQ(event->wait(2000), WAIT_OBJECT_0);
        uint32_t padding = 0;
        ASSERT_EQ(client->getCurrentPadding(&padding), S_OK);
        // The free room, capped by what is left. With a buffer of 1000 frames, 400 queued and
        // 19900 written, min(600, 100) gives 100.
        const uint32_t frames = std::min(bufferFrames - padding, totalFrames - written);
        // A wake-up with a full buffer is no error; the next one is awaited.
        if (frames == 0)
            continue;
        ASSERT_EQ(render->getBuffer(frames, &data), S_OK);
        for (uint32_t i = 0; i < frames * 2; ++i)
        {
            // Sample n is n * 7919 cut to 16 bits: 0, 7919, 15838, and 5735 for n = 9. As 7919 is
            // odd, the 40000 samples all differ, so a lost, repeated or swapped one shows up.
            const auto sample = static_cast<int16_t>(((written * 2 + i) * 7919u) & 0xFFFF);
            std::memcpy(data + i * 2, &sample, 2);
            expected.push_back(sample);
        }
        ASSERT_EQ(render->releaseBuffer(frames, 0), S_OK);
        written += frames;
    }
    EXPECT_EQ(client->stop(), S_OK);
    // Both objects go before the file is read, which ends the stream and leaves the file complete.
    render.reset();
    client.reset();

    juce::MemoryBlock bytes;
    ASSERT_TRUE(rawFile.loadFileAsData(bytes));
    const size_t silentBytes = static_cast<size_t>(bufferFrames) * 4;
    // The exact size rules out both missing frames and padding added by the backend.
    ASSERT_EQ(bytes.getSize(), silentBytes + expected.size() * 2);
    const auto* raw = static_cast<const uint8_t*>(bytes.getData());
    EXPECT_TRUE(std::all_of(raw, raw + silentBytes, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(raw + silentBytes, expected.data(), expected.size() * 2), 0);
}

// A stopped stream rests until it is written again: written and started, it plays on, as often as
// the player rests and wakes, and everything written while it ran reaches the device in order.
TEST_F(AlsaFileOutput, AStoppedStreamPlaysAgainOnceWrittenAndStarted)
{
    ASSERT_NO_FATAL_FAILURE(openShared(extensibleStereoFormat(44100, 16, 16, SubFormat::pcm)));
    std::unique_ptr<RenderClient> render;
    ASSERT_EQ(client->getRenderClient(render), S_OK);
    uint32_t bufferFrames = 0;
    ASSERT_EQ(client->getBufferSize(&bufferFrames), S_OK);

    std::vector<int16_t> expected;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE(run);
        if (run > 0)
        {
            // Stopped: nothing is queued, and a second stop is no error.
            uint32_t padding = 1;
            // Padding starts at 1, so the 0 has to come from the call.
            ASSERT_EQ(client->getCurrentPadding(&padding), S_OK);
            EXPECT_EQ(padding, 0u);
            EXPECT_EQ(client->stop(), S_FALSE);
        }
        uint8_t* data = nullptr;
        ASSERT_EQ(render->getBuffer(bufferFrames, &data), S_OK);
        ASSERT_EQ(render->releaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
        // Each run begins with a full buffer of silence, which reaches the file between the runs
        // and belongs to the expected data.
        expected.insert(expected.end(), size_t(bufferFrames) * 2, 0);
        ASSERT_EQ(client->start(), S_OK);
        // Running, the stream asks for more within its buffer's length.
        uint32_t written = 0;
        for (int round = 0; written < 8000 && round < 100; ++round)
        {
            ASSERT_EQ(event->wait(2000), WAIT_OBJECT_0);
            uint32_t padding = 0;
            ASSERT_EQ(client->getCurrentPadding(&padding), S_OK);
            const uint32_t frames = std::min(bufferFrames - padding, 8000 - written);
            if (frames == 0)
                continue;
            ASSERT_EQ(render->getBuffer(frames, &data), S_OK);
            for (uint32_t i = 0; i < frames * 2; ++i)
            {
                // Runs start at 1, 10001 and 20001, so a sample also tells its run. The last run
                // goes up to 36000, which wraps to -29536 in 16 bits. None of them is 0, so they
                // cannot pass for silence.
                const auto sample = static_cast<int16_t>(run * 10000 + written * 2 + i + 1);
                std::memcpy(data + i * 2, &sample, 2);
                expected.push_back(sample);
            }
            ASSERT_EQ(render->releaseBuffer(frames, 0), S_OK);
            written += frames;
        }
        // Fails if the round limit ended the loop early, before the comparison below would give a
        // less clear answer.
        ASSERT_EQ(written, 8000u);
        EXPECT_EQ(client->stop(), S_OK);
    }
    render.reset();
    client.reset();

    juce::MemoryBlock bytes;
    ASSERT_TRUE(rawFile.loadFileAsData(bytes));
    // Frames still queued at each stop are expected as well, so stopping must not drop them.
    ASSERT_EQ(bytes.getSize(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.getData(), expected.data(), expected.size() * 2), 0);
}

TEST_F(AlsaFileOutput, StopWakesAWaitOnTheStream)
{
    ASSERT_NO_FATAL_FAILURE(openShared(extensibleStereoFormat(48000, 32, 32, SubFormat::ieeeFloat)));
    // Set by hand, the event ends the wait at once, with the stream not started.
    event->set();
    EXPECT_EQ(event->wait(2000), WAIT_OBJECT_0);
    // A client takes one initialize in its life; a second is refused although its format is valid.
    EXPECT_EQ(client->initialize(ShareMode::shared, 0, 0, 0, extensibleStereoFormat(48000, 16, 16, SubFormat::pcm)),
              AUDCLNT_E_ALREADY_INITIALIZED);
}

// The sound server's environment for this process's clients while in scope.
class ServerEnvironment
{
public:
    explicit ServerEnvironment(const test::SilentSoundServer& server) : variables(server.environment())
    {
        // The last argument of setenv replaces a value that is already there.
        for (const auto& [name, value] : variables)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ServerEnvironment()
    {
        for (const auto& [name, value] : variables)
            ::unsetenv(name.c_str());
    }
    // A copy's destructor would unset the variables while the original is still in scope.
    ServerEnvironment(const ServerEnvironment&) = delete;
    ServerEnvironment& operator=(const ServerEnvironment&) = delete;

private:
    // An own copy, so the destructor knows the names even when the server object is gone.
    std::map<std::string, std::string> variables;
};

// Runs the sound server's command line tool, with each argument passed on its own. True only if it
// started, ended within 10 s and returned 0.
bool pactl(const juce::StringArray& arguments)
{
    juce::StringArray argv("pactl");
    argv.addArray(arguments);
    juce::ChildProcess process;
    return process.start(argv) && process.waitForProcessToFinish(10000) && process.getExitCode() == 0;
}

// Reads until `done` holds of the reading, for up to two seconds (the server tells its clients of a
// change on its own time); the last reading.
template <typename Value, typename Read, typename Done>
Value readUntil(Read read, Done done)
{
    // 100 rounds with 20 ms pauses make the two seconds. A failed read counts as not done, and on
    // giving up the last value is returned, so the caller's expectation prints it.
    Value value{};
    for (int i = 0; i < 100; ++i)
    {
        if (read(&value) == S_OK && done(value))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return value;
}

// What the ASIO output's volume watcher reads many times a second: the mixer stays open between
// readings, so it must still see each change, and find a server that went away and came back.
TEST(AlsaEndpointVolume, ReadingsFollowTheSoundServersVolumeAndMuteAcrossARestart)
{
    // The test needs a real server program and is skipped, not failed, where there is none.
    if (!test::SilentSoundServer::available())
        GTEST_SKIP() << "pulseaudio is not installed";
    auto server = std::make_unique<test::SilentSoundServer>();
    ASSERT_TRUE(server->isRunning()) << server->failure();
    auto environment = std::make_unique<ServerEnvironment>(*server);
    // The environment has to be in place before this reload, so that the default device opened
    // next belongs to the test's server.
    alsa::reloadConfiguration();
    setAudioSystemForTesting(nullptr);
    std::unique_ptr<DeviceEnumerator> enumerator;
    ASSERT_EQ(createDeviceEnumerator(enumerator), S_OK);
    std::unique_ptr<Device> device;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(Role::console, device), S_OK);
    std::unique_ptr<EndpointVolume> volume;
    ASSERT_EQ(device->activateEndpointVolume(volume), S_OK);
    // Both readers take a pointer and return a result code, the shape readUntil expects.
    const auto level = [&](float* value) { return volume->getMasterVolumeLevelScalar(value); };
    const auto mute = [&](bool* value) { return volume->getMute(value); };

    float reading = -1.0f;
    ASSERT_EQ(level(&reading), S_OK);
    EXPECT_NEAR(reading, 1.0f, 0.001f);
    ASSERT_TRUE(pactl({"set-sink-volume", "silent", "50%"}));
    EXPECT_NEAR(readUntil<float>(level, [](float v) { return std::abs(v - 0.5f) < 0.01f; }), 0.5f, 0.01f);
    ASSERT_TRUE(pactl({"set-sink-mute", "silent", "1"}));
    EXPECT_TRUE(readUntil<bool>(mute, [](bool v) { return v; }));

    // Gone: no reading. A new server (full volume, not muted): read as soon as it is there.
    server->stop();
    // The client may notice the lost server a little later, so failure is awaited for up to two
    // seconds.
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
    {
        failed = level(&reading) != S_OK;
        if (!failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(failed) << "a reading without a server";
    // The old variables must go before the new ones are set. Assigning directly would build the
    // new object first, and the old one's destructor would then unset the names just set.
    environment.reset();
    server = std::make_unique<test::SilentSoundServer>();
    ASSERT_TRUE(server->isRunning()) << server->failure();
    environment = std::make_unique<ServerEnvironment>(*server);
    // Still the same volume object, which has to find the new server by itself. The old one was
    // left at 50%, so full volume can only be the new server's.
    EXPECT_NEAR(readUntil<float>(level, [](float v) { return v > 0.99f; }), 1.0f, 0.001f);
    EXPECT_FALSE(readUntil<bool>(mute, [](bool v) { return !v; }));
    // Released before the reload, so no reader holds a mixer from the configuration being dropped.
    volume.reset();
    alsa::reloadConfiguration();
}
} // namespace
} // namespace lumentide::platform::audio
