/*
 * Exercises the virtual audio system, from endpoint lookup to the bytes a stream delivers. Each
 * test creates ScopedVirtualAudio first and adds its endpoints before clients reach them through
 * the ordinary enumerator, device and client calls. The endpoint object is the test's control
 * side: it signals buffer events, injects failures and hands back captured bytes and call logs.
 * Time is virtual, so wake times can be compared to the nanosecond.
 */
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace lumentide::platform::audio::virtualaudio
{
namespace
{
// Members are destroyed from the bottom up, so the render client goes before the client it came
// from, and that client before its device.
struct OpenStream
{
    std::unique_ptr<Device> device;
    std::unique_ptr<AudioClient> client;
    std::unique_ptr<RenderClient> render;
    std::unique_ptr<Event> event;
    uint32_t frames = 0;
};

// Opens an event-driven stream: initialize with the event flag, then the event handle, then the
// render client. It uses EXPECT because ASSERT cannot be used in a function that returns a value,
// so a failed step is reported without stopping.
OpenStream openStream(const std::wstring& id, ShareMode mode, const WaveFormatExtensible& format)
{
    OpenStream stream;
    std::unique_ptr<DeviceEnumerator> enumerator;
    EXPECT_EQ(createDeviceEnumerator(enumerator), S_OK);
    EXPECT_EQ(enumerator->getDevice(id, stream.device), S_OK);
    EXPECT_EQ(stream.device->activateAudioClient(stream.client), S_OK);
    // Durations are in 100 ns units: 100000 is 10 ms, or 480 frames at 48000 Hz.
    EXPECT_EQ(stream.client->initialize(mode, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 100000, 100000, format), S_OK);
    stream.event = createEvent();
    EXPECT_EQ(stream.client->setEventHandle(stream.event.get()), S_OK);
    EXPECT_EQ(stream.client->getRenderClient(stream.render), S_OK);
    EXPECT_EQ(stream.client->getBufferSize(&stream.frames), S_OK);
    return stream;
}

TEST(VirtualAudioSystem, EnumeratesEndpointsAndAnswersExclusiveFormatsExactly)
{
    ScopedVirtualAudio audio;
    EndpointConfig config;
    config.id = L"virtual:a";
    config.exclusiveFormats = {stereoFormat(44100, 32, 16, false)};
    audio->addEndpoint(config);
    audio->addEndpoint({L"virtual:b", L"B", L"B device"});
    // This is not the endpoint added first, so a lookup that just takes the first one fails.
    audio->setDefaultEndpoint(L"virtual:b");

    std::unique_ptr<DeviceEnumerator> enumerator;
    ASSERT_EQ(createDeviceEnumerator(enumerator), S_OK);
    std::vector<std::unique_ptr<Device>> devices;
    ASSERT_EQ(enumerator->enumerateActiveRenderEndpoints(devices), S_OK);
    ASSERT_EQ(devices.size(), 2u);
    std::unique_ptr<Device> device;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(Role::console, device), S_OK);
    std::wstring id;
    device->getId(id);
    EXPECT_EQ(id, L"virtual:b");

    ASSERT_EQ(enumerator->getDevice(L"virtual:a", device), S_OK);
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(device->activateAudioClient(client), S_OK);
    EXPECT_EQ(client->isFormatSupported(ShareMode::exclusive, stereoFormat(44100, 32, 16, false)), S_OK);
    // Rate and container match; the valid bits alone, 24 against 16, must cause the refusal.
    EXPECT_EQ(client->isFormatSupported(ShareMode::exclusive, stereoFormat(44100, 32, 24, false)),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    EXPECT_EQ(client->isFormatSupported(ShareMode::exclusive, stereoFormat(48000, 32, 16, false)),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    // Refused queries are logged as well as the accepted one.
    EXPECT_EQ(audio->endpoint(L"virtual:a")->formatQueries().size(), 3u);

    // One call uses up the failure, so the same lookup succeeds right after.
    audio->failNext(Call::getDevice, E_OUTOFMEMORY);
    EXPECT_EQ(enumerator->getDevice(L"virtual:a", device), E_OUTOFMEMORY);
    EXPECT_EQ(enumerator->getDevice(L"virtual:a", device), S_OK);
    EXPECT_EQ(enumerator->getDevice(L"virtual:none", device), E_NOTFOUND);
}

TEST(VirtualAudioSystem, ExclusiveInitializeCanBeRefusedWhileTheFormatIsSupported)
{
    ScopedVirtualAudio audio;
    EndpointConfig config;
    config.exclusiveFormats = {stereoFormat(48000, 16, 16, false)};
    config.exclusiveInUse = true;
    auto endpoint = audio->addEndpoint(config);
    std::unique_ptr<DeviceEnumerator> enumerator;
    createDeviceEnumerator(enumerator);
    std::unique_ptr<Device> device;
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(Role::console, device), S_OK);
    std::unique_ptr<AudioClient> client;
    device->activateAudioClient(client);
    const auto format = stereoFormat(48000, 16, 16, false);
    EXPECT_EQ(client->isFormatSupported(ShareMode::exclusive, format), S_OK);
    EXPECT_EQ(client->initialize(ShareMode::exclusive, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 100000, 100000, format),
              AUDCLNT_E_DEVICE_IN_USE);
    // The refused attempt leaves the client usable, and exclusiveInUse does not block shared mode.
    EXPECT_EQ(client->initialize(ShareMode::shared, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, format), S_OK);
    uint32_t frames = 0;
    ASSERT_EQ(client->getBufferSize(&frames), S_OK);
    EXPECT_EQ(frames, 960u); // 20 ms shared buffer
    ASSERT_EQ(endpoint->initializeCalls().size(), 2u);
    EXPECT_EQ(endpoint->initializeCalls()[0].mode, ShareMode::exclusive);
}

TEST(VirtualAudioSystem, TheTestDrivesTheRenderThreadAndCapturesEveryByte)
{
    ScopedVirtualAudio audio;
    EndpointConfig config;
    config.exclusiveFormats = {stereoFormat(48000, 16, 16, false)};
    auto endpoint = audio->addEndpoint(config);
    auto stream = openStream(config.id, ShareMode::exclusive, stereoFormat(48000, 16, 16, false));
    ASSERT_EQ(stream.frames, 480u);

    std::atomic<bool> stop{false};
    std::atomic<int> timeouts{0}, failures{0};
    // Needs no lock: only the render thread writes it, and the test reads it after join.
    std::vector<uint64_t> wakeTimes;
    std::thread render(
        [&]
        {
            uint16_t next = 1;
            stream.client->start();
            while (!stop)
            {
                if (stream.event->wait(2000) != WAIT_OBJECT_0)
                {
                    ++timeouts;
                    continue;
                }
                // The final set only ends the loop and must not be recorded as a wake.
                if (stop)
                    break;
                wakeTimes.push_back(monotonicNanoseconds());
                uint8_t* data = nullptr;
                // After a failure nothing is written or released and next stands still, so the
                // captured sequence has no gap.
                if (failed(stream.render->getBuffer(stream.frames, &data)))
                {
                    ++failures;
                    continue;
                }
                for (uint32_t i = 0; i < stream.frames * 2; ++i, ++next)
                    std::memcpy(data + i * 2, &next, 2);
                stream.render->releaseBuffer(stream.frames, 0);
            }
            stream.client->stop();
        });

    // Once the thread waits, start() has run and the clock can be read as the zero point for the
    // wake times.
    ASSERT_TRUE(endpoint->waitUntilWaiting());
    EXPECT_TRUE(endpoint->isStarted());
    const uint64_t start = monotonicNanoseconds();
    // The steps add 10 + 10 ms, 15 ms, a 2000 ms timeout and 10 ms, which puts the wakes at 10,
    // 20, 35 and 2045 ms. The timeout itself records no wake.
    ASSERT_TRUE(endpoint->signalPeriod(2));
    ASSERT_TRUE(endpoint->signal(15000));
    ASSERT_TRUE(endpoint->timeOut());
    endpoint->failNext(Call::getBuffer, AUDCLNT_E_DEVICE_INVALIDATED);
    ASSERT_TRUE(endpoint->signalPeriod());
    stop = true;
    stream.event->set();
    render.join();

    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(wakeTimes.size(), 4u);
    EXPECT_EQ(wakeTimes[0] - start, 10000000u);
    EXPECT_EQ(wakeTimes[1] - start, 20000000u);
    EXPECT_EQ(wakeTimes[2] - start, 35000000u);
    EXPECT_EQ(wakeTimes[3] - start, 2045000000u);

    const auto bytes = endpoint->capture();
    // Four wakes but three buffers, as the last getBuffer failed: 3 * 480 frames * 4 bytes = 5760
    // bytes, holding the samples 1 to 2880.
    ASSERT_EQ(bytes.size(), 3u * 480u * 4u);
    for (size_t i = 0; i < bytes.size() / 2; ++i)
    {
        uint16_t value = 0;
        std::memcpy(&value, bytes.data() + i * 2, 2);
        ASSERT_EQ(value, static_cast<uint16_t>(i + 1)) << i;
    }
    EXPECT_EQ(endpoint->stopCalls(), 1);
}

TEST(VirtualAudioSystem, SilentReleasesAreCapturedAsZeros)
{
    ScopedVirtualAudio audio;
    auto endpoint = audio->addEndpoint({});
    auto stream = openStream(L"virtual:endpoint", ShareMode::shared, stereoFormat(44100, 32, 32, true));
    uint8_t* data = nullptr;
    ASSERT_EQ(stream.render->getBuffer(stream.frames, &data), S_OK);
    // Non-zero content proves that the zeros come from the silent flag and not from an untouched
    // buffer.
    std::memset(data, 0x7F, stream.frames * 8u);
    ASSERT_EQ(stream.render->releaseBuffer(stream.frames, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    const auto bytes = endpoint->capture();
    ASSERT_EQ(bytes.size(), stream.frames * 8u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
    // The buffer was already given back, so a release without a new getBuffer is out of order.
    EXPECT_EQ(stream.render->releaseBuffer(1, 0), AUDCLNT_E_OUT_OF_ORDER);
}
} // namespace
} // namespace lumentide::platform::audio::virtualaudio
