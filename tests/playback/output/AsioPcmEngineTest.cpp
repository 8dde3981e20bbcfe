/*
 * Runs the ASIO output engine against a virtual driver whose buffer switches happen when a test
 * calls step, so callbacks, clock gaps and played samples can be counted exactly. A test installs
 * a driver, opens the engine on it, feeds it from a playing in-memory source, a loaded WAV or
 * pushed remote frames, then steps and compares the halves the device recorded or the engine's
 * counters. The driver plays two halves, so what a callback writes is heard two steps later, and
 * many step counts depend on that. The registry store, the device type factory and the watcher
 * failure switch outlive a single test, so the fixture puts them back.
 */
#include "platform/asio/AsioDeviceType.h"
#include "platform/asio/virtual/VirtualAsioDevice.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "platform/system/Clock.h"
#include "playback/output/AsioPcmEngine.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "tests/playback/output/OutputTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace lumentide::app
{
namespace
{
namespace asio = platform::asio;
namespace vasio = platform::asio::virtualasio;
namespace registry = platform::registry;
using platform::audio::virtualaudio::VirtualClock;

// Copying the bytes avoids reading a byte buffer through a float pointer. The size is divided by
// 4, so a half of 1024 bytes gives 256 floats. It is meaningful for drivers with float output.
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes)
{
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Members are destroyed in reverse order, so the engine goes before the device, tube and player
// that open hands to it or that it plays through. A member the engine uses must stay declared
// above it.
struct PcmFixture : testing::Test
{
    PcmFixture() { registry::store().clear(); }
    ~PcmFixture() override
    {
        // The engine closes first, while the player and the driver it calls into still exist. The
        // two hooks reset at the end are static, and left set they would break opens in later
        // tests.
        engine.close();
        player.stop();
        device.reset();
        registry::store().clear();
        AsioPcmEngine::failWatcherStartForTesting(false);
        asio::setAsioDeviceTypeFactoryForTesting({});
    }

    // The reference is good for as long as the fixture's device member holds this instance. A
    // further install replaces it, so loops fetch a new reference for every case.
    vasio::VirtualAsioDevice& install(vasio::DriverConfig config = {})
    {
        device = vasio::VirtualAsioDevice::install(std::move(config));
        return *device;
    }

    // The driver offers a single rate, which is also its current one, so opening at a different
    // rate has nothing to fall back on.
    static vasio::DriverConfig driver(double rate, int32_t size, int32_t type = asio::ASIOSTFloat32LSB)
    {
        vasio::DriverConfig config;
        config.rates = {rate};
        config.initialRate = rate;
        config.preferredSize = size;
        config.outputTypes = {type};
        return config;
    }

    // The text of the last attempt stays in the error member, which lets callers stream it into a
    // failed assertion.
    bool open(double rate, const juce::String& name = "Virtual ASIO")
    {
        return engine.open(name, rate, player, &tube, error);
    }

    // A playing in-memory source of ramps that never repeat within the test.
    void playSource(uint32_t rate, size_t frames, int32_t mode = TUBE)
    {
        std::vector<float> left(frames), right(frames);
        for (size_t i = 0; i < frames; ++i)
        {
            // Right mirrors left, so swapped or duplicated channels cannot pass for correct ones.
            // Values stay between 0 and 4095/8192, just under half scale.
            left[i] = static_cast<float>((i % 4096) / 8192.0);
            right[i] = -left[i];
        }
        player.setMode(mode);
        player.publishSourceForTesting(test::memorySource(rate, 24, std::move(left), std::move(right)));
        player.playing = true;
    }

    // Interleaved test frames: left k / 2^20 + a curve, right its negative.
    static std::vector<float> remoteFrames(uint64_t from, uint32_t frames)
    {
        std::vector<float> out(2 * size_t(frames));
        for (uint32_t i = 0; i < frames; ++i)
        {
            // The value depends on the absolute frame number alone, so a later call for the same
            // range gives the very samples that were pushed, however the pushes were split.
            const double k = static_cast<double>(from + i);
            out[2 * i] = static_cast<float>(std::sin(k * 0.01) * 0.5);
            out[2 * i + 1] = -out[2 * i];
        }
        return out;
    }

    // Positions start at 0, so this works once per stream, directly after beginRemoteStream; a
    // second call would be refused as out of sequence. 200000 frames go out as 48 blocks of 4096
    // and a last one of 3392.
    void pushRemote(uint64_t frames)
    {
        for (uint64_t at = 0; at < frames; at += 4096)
        {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(4096, frames - at));
            ASSERT_TRUE(engine.pushRemoteFrames(at, remoteFrames(at, count).data(), count));
        }
    }

    // Left-channel floats of every half played since the last call.
    std::vector<float> playedLeft()
    {
        std::vector<float> out;
        // Taking the halves also removes them from the device's record, which is why tests call
        // takePlayed and ignore the result to drop older output before a check.
        for (const auto& half : device->takePlayed())
        {
            const auto floats = floatsOf(half.outputs[0]);
            out.insert(out.end(), floats.begin(), floats.end());
        }
        return out;
    }

    // Declared first and therefore destroyed last, after the engine and the player.
    platform::audio::virtualaudio::ScopedVirtualAudio audio;
    test::FakeTube tube;
    WasapiDuplexEngine player;
    std::shared_ptr<vasio::VirtualAsioDevice> device;
    AsioPcmEngine engine;
    juce::String error;
};

// Each row gets a fresh driver. An empty expected error doubles as the expectation that the open
// succeeds, and the engine's published state must agree with the result either way.
TEST_F(PcmFixture, OpenTableGivesTheExactTextsAndLeavesTheEngineClosedOnFailure)
{
    struct Case
    {
        const char* what;
        vasio::DriverConfig config;
        double rate;
        juce::String name;
        juce::String expectedError; // empty: opens
        double openedRate;
        int32_t openedSize;
    };
    // With no preferred size the expected choice is 256, the middle of 64 to 1024 counted in
    // doublings (64, 128, 256, 512, 1024), not the arithmetic middle of 544.
    auto sizes = driver(48000.0, 0);
    sizes.minSize = 64;
    sizes.maxSize = 1024;
    // This driver starts normally and fails when its buffers are created, so its error is reported
    // by the device open rather than by the driver start.
    auto broken = driver(48000.0, 256);
    broken.failures[vasio::Call::createBuffers] = asio::ASE_HWMalfunction;
    broken.errorText = "Hardware malfunction";
    // Its row also asks for a rate the driver lacks, 44100 against 48000, which pins that a failed
    // start is reported ahead of the rate.
    auto busy = driver(48000.0, 256);
    busy.initFails = true;
    busy.errorText = "Device or resource busy";
    const Case cases[] = {
        {"driver that would not start", busy, 44100.0, "Virtual ASIO",
         "ASIO driver could not start (Virtual ASIO): Device or resource busy", 0.0, 0},
        {"rate not offered", driver(48000.0, 256), 44100.0, "Virtual ASIO",
         "ASIO driver does not expose the required native PCM rate 44100 Hz.", 0.0, 0},
        {"rate within half a hertz", driver(44100.3, 256), 44100.0, "Virtual ASIO", "", 44100.3, 256},
        {"default size 0 takes the middle size", sizes, 48000.0, "virtual asio", "", 48000.0, 256},
        {"unlisted name", driver(48000.0, 256), 48000.0, "Other Driver",
         "ASIO driver is installed/selected but is not currently openable: Other Driver", 0.0, 0},
        {"device open error", broken, 48000.0, "Virtual ASIO", "ASIO open failed (Virtual ASIO): Hardware malfunction",
         0.0, 0},
        {"rate below 8000", driver(48000.0, 256), 4000.0, "Virtual ASIO", "Invalid ASIO driver or PCM sample rate.",
         0.0, 0},
        {"blank name", driver(48000.0, 256), 48000.0, "  ", "Invalid ASIO driver or PCM sample rate.", 0.0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        install(c.config);
        const bool opened = open(c.rate, c.name);
        EXPECT_EQ(opened, c.expectedError.isEmpty());
        EXPECT_EQ(error, c.expectedError);
        EXPECT_EQ(engine.isOpen.load(), opened);
        // The engine must report the driver's real rate: a request for 44100 that opens at 44100.3
        // shows 44100.3.
        EXPECT_NEAR(engine.sampleRate.load(), c.openedRate, 1e-9);
        EXPECT_EQ(engine.bufferSize.load(), c.openedSize);
        EXPECT_EQ(device->isRunning(), opened);
        // Also called after a failed open, where it has to be harmless.
        engine.close();
        EXPECT_EQ(device->liveDrivers(), 0) << "the driver goes with the device";
        EXPECT_FALSE(player.isRunning());
        device.reset();
    }

    // With no device type to ask, the open fails although a usable driver is installed. The
    // fixture's destructor clears this override.
    asio::setAsioDeviceTypeFactoryForTesting([]() -> juce::AudioIODeviceType* { return nullptr; });
    install(driver(48000.0, 256));
    EXPECT_FALSE(open(48000.0));
    EXPECT_EQ(error, "JUCE could not create the native ASIO device type.");
}

// The driver here is one that can open, so the failed thread start alone must make open return
// false and release everything it had taken.
TEST_F(PcmFixture, AWatcherThatCannotStartClosesTheEngine)
{
    install(driver(48000.0, 256));
    AsioPcmEngine::failWatcherStartForTesting(true);
    EXPECT_FALSE(open(48000.0));
    EXPECT_EQ(error, "ASIO volume watcher thread could not be started.");
    EXPECT_FALSE(engine.isOpen.load());
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(device->liveDrivers(), 0);
    EXPECT_FALSE(player.isRunning());
}

// Every 16- and 24-bit value, played as k / 2^(bits-1) through the device into each integer type at
// least as wide, reads back as k.
TEST_F(PcmFixture, EveryIntegerValueCrossesTheDeviceUnchanged)
{
    // Feeds the device directly, without the engine, with consecutive integers that carry on from
    // block to block. The right channel is negated so that full-scale positive input occurs too.
    struct Writer final : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int channels, int frames,
                                              const juce::AudioIODeviceCallbackContext&) override
        {
            for (int i = 0; i < frames; ++i)
            {
                // A float has 24 significant bits and the scale is a power of two, so every value
                // is represented exactly and any difference read back comes from the conversion.
                const auto value = static_cast<float>(static_cast<double>(next + i) / scale);
                for (int c = 0; c < channels; ++c)
                    outputs[c][i] = c == 0 ? value : -value;
            }
            next += frames;
        }
        void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        int64_t next = 0;
        double scale = 1.0;
    };
    struct Type
    {
        int32_t code;
        int bytes;
    };
    // Divides both value ranges evenly: 65536 values fill 8 halves and 16777216 fill 2048, so no
    // half is partly used.
    constexpr int32_t block = 8192;
    for (const Type type :
         {Type{asio::ASIOSTInt16LSB, 2}, Type{asio::ASIOSTInt24LSB, 3}, Type{asio::ASIOSTInt32LSB, 4}})
        for (const int bits : {16, 24})
        {
            // Leaves out 24-bit values into a 16-bit type, which cannot hold them.
            if (bits > type.bytes * 8)
                continue;
            SCOPED_TRACE(testing::Message() << "type " << type.code << ", " << bits << " bits");
            auto& dev = install(driver(48000.0, block, type.code));
            // Built after the driver is installed so the scan can find it, and with the writers
            // from asioChannelWriterFor, the conversion being tested. The type is declared before
            // the device and so outlives it.
            std::unique_ptr<juce::AudioIODeviceType> deviceType(asio::createAsioDeviceType(asioChannelWriterFor));
            deviceType->scanForDevices();
            std::unique_ptr<juce::AudioIODevice> asioDevice(deviceType->createDevice("Virtual ASIO", {}));
            juce::BigInteger outputs;
            outputs.setRange(0, 2, true);
            ASSERT_EQ(asioDevice->open({}, outputs, 48000.0, block), "");
            Writer writer;
            const int64_t count = int64_t(1) << bits;
            writer.next = -count / 2;
            writer.scale = static_cast<double>(count / 2);
            asioDevice->start(&writer);
            dev.step(2); // the two silent halves filled at open play first
            dev.takePlayed();
            const auto halves = static_cast<int>(count / block);
            int64_t expected = -count / 2;
            const int shift = type.bytes * 8 - bits;
            // Reading back in batches bounds the recorded data. 64 halves of 8192 frames, two
            // channels and 4 bytes take 4 MiB, where the whole 24-bit range at once would take 128
            // MiB.
            for (int done = 0; done < halves; done += 64)
            {
                dev.step(std::min(64, halves - done));
                for (const auto& half : dev.takePlayed())
                    for (size_t at = 0; at < half.outputs[0].size(); at += static_cast<size_t>(type.bytes), ++expected)
                    {
                        for (int c = 0; c < 2; ++c)
                        {
                            const uint8_t* p = half.outputs[static_cast<size_t>(c)].data() + at;
                            uint32_t word = 0;
                            // Packs the little-endian bytes against the top of the word so the
                            // signed cast and right shift restore the sign. For 16 bits in Int24,
                            // bytes 00 FF 7F make 0x7FFF0000, and a shift of 8 + 8 gives 32767.
                            for (int b = 0; b < type.bytes; ++b)
                                word |= uint32_t(p[b]) << (8 * b + (32 - 8 * type.bytes));
                            const int64_t value = static_cast<int32_t>(word) >> (32 - 8 * type.bytes + shift);
                            // Negating the lowest value gives one more than the type's range can
                            // express, so it must clamp: -(-32768) is expected back as 32767.
                            const int64_t want = c == 0 ? expected : std::min(-expected, count / 2 - 1);
                            if (value != want)
                                FAIL() << "channel " << c << " value " << expected << " came back as " << value;
                        }
                    }
            }
            // Catches halves that never arrived, which the comparisons inside the loop could not
            // notice.
            EXPECT_EQ(expected, count / 2);
            // Ends the callbacks before the writer, which is declared after the device, goes out
            // of scope.
            asioDevice->close();
        }
}

TEST_F(PcmFixture, ADirectTwentyFourBitWavReachesAFloatDriverAsTheSourceFloatsAfterPriming)
{
    lumentide::test::TempFolder temp;
    std::vector<int32_t> samples;
    for (int i = 0; i < 4096; ++i)
    {
        // Both channels stay within signed 24 bits: left climbs from -8388608 to 2868547, and
        // right falls from 8388607 to 4387792.
        samples.push_back((i * 2749 % 16777216) - 8388608);
        samples.push_back(8388607 - i * 977);
    }
    const auto file = temp.file("source.wav");
    const auto bytes = lumentide::test::pcmWav(48000, 2, 24, samples);
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    std::wstring loadError;
    ASSERT_TRUE(player.loadFile(file.getFullPathName().toWideCharPointer(), loadError));
    player.setMode(DIRECT);
    player.playing = true;
    auto& dev = install(driver(48000.0, 256));
    ASSERT_TRUE(open(48000.0)) << error;
    // Eight halves hold 2048 frames: 1024 silent ones, then the first 1024 of the 4096 in the
    // file.
    dev.step(8);
    std::vector<float> played;
    for (const auto& half : dev.takePlayed())
    {
        const auto left = floatsOf(half.outputs[0]);
        const auto right = floatsOf(half.outputs[1]);
        for (size_t i = 0; i < left.size(); ++i)
        {
            played.push_back(left[i]);
            played.push_back(right[i]);
        }
    }
    // Two silent halves from the open, then two silent priming callbacks.
    const size_t silent = 4 * 256 * 2;
    for (size_t i = 0; i < silent; ++i)
        ASSERT_EQ(played[i], 0.0f) << i;
    for (size_t i = silent; i < played.size(); ++i)
    {
        // The silent count is even, so the parity of i still selects the channel. Index 2051 maps
        // to frame 1, right channel, samples[3]. Equality is exact because a 24-bit integer over
        // 2^23 fits a float.
        const size_t frame = (i - silent) / 2;
        ASSERT_EQ(played[i], static_cast<float>(samples[2 * frame + (i % 2)] / 8388608.0)) << "sample " << i;
    }
}

TEST_F(PcmFixture, RemoteGapsSkipAheadByTheLostTime)
{
    auto& dev = install(driver(48000.0, 256));
    ASSERT_TRUE(open(48000.0)) << error;
    engine.beginRemoteStream(1.0, false);
    pushRemote(48000);
    // A start time of 1 is already past, so playback begins at once. Zero would not do, as it
    // leaves the stream unarmed.
    engine.armStart(1);
    dev.step(3);
    const uint64_t periodNs = 256ull * 1000000000ull / 48000ull;
    struct Case
    {
        double periods;
        double skipped;
    };
    // Of a gap of 1.8 periods, 0.8 is lost: 0.8 * 256 = 204.8, rounded to 205 frames. At 1.6
    // periods the delay still passes as jitter and nothing is skipped.
    for (const Case c : {Case{1.8, 205.0}, Case{1.6, 0.0}})
    {
        SCOPED_TRACE(c.periods);
        const auto misses = engine.timingMisses.load();
        const auto xruns = engine.xruns.load();
        const double before = engine.remoteReader.readPosition.load();
        // The step that follows accounts for one period itself, so the clock is moved by the
        // excess alone.
        VirtualClock::advanceNanoseconds(static_cast<uint64_t>(std::llround((c.periods - 1.0) * periodNs)));
        dev.step(1);
        EXPECT_DOUBLE_EQ(engine.remoteReader.readPosition.load() - before, 256.0 + c.skipped);
        EXPECT_EQ(engine.timingMisses.load() - misses, c.skipped > 0 ? 1u : 0u);
        EXPECT_EQ(engine.xruns.load() - xruns, c.skipped > 0 ? 1u : 0u);
    }
}

TEST_F(PcmFixture, TheServoFollowsItsTargetAndResamplesByItsRatio)
{
    auto& dev = install(driver(48000.0, 480));
    ASSERT_TRUE(open(48000.0)) << error;
    engine.beginRemoteStream(1.0, false);
    pushRemote(200000);
    engine.armStart(1);
    dev.step(2);
    EXPECT_EQ(engine.remoteReader.servoPpm.load(), 0.0);

    engine.setServo(true, 300.0);
    // 200 blocks of 480 frames last two seconds. Reaching 1 - 1/e of the target, about 189.6 of
    // 300 ppm, means the servo approaches with a two-second time constant.
    dev.step(200); // two seconds
    EXPECT_NEAR(engine.remoteReader.servoPpm.load(), 300.0 * (1.0 - std::exp(-1.0)), 0.01);

    // Current value and target are set equal so the ratio stays constant over the block: 480 * (1
    // + 100 / 1000000) = 480.048 frames.
    engine.remoteReader.servoPpm = 100.0;
    engine.setServo(true, 100.0);
    const double before = engine.remoteReader.readPosition.load();
    dev.step(1);
    EXPECT_NEAR(engine.remoteReader.readPosition.load() - before, 480.048, 1e-6);
}

TEST_F(PcmFixture, InterpolatedFramesFollowTheCubicLagrangeWeights)
{
    install(driver(48000.0, 256));
    ASSERT_TRUE(open(48000.0)) << error;
    engine.beginRemoteStream(1.0, false);
    pushRemote(4096);
    const auto y = remoteFrames(0, 4096);
    auto at = [&](uint64_t frame) { return static_cast<double>(y[2 * frame]); };
    engine.armStart(1);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    // Calls the engine's callback by hand so that each block starts at the read position written
    // just before. The host time lives on this frame because the context carries a pointer to it.
    auto callback = [&]
    {
        const uint64_t host = platform::monotonicNanoseconds();
        juce::AudioIODeviceCallbackContext context;
        context.hostTimeNs = &host;
        engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, context);
    };

    // t = 0.5 everywhere: (-y0 + 9 y1 + 9 y2 - y3) / 16.
    engine.remoteReader.readPosition = 10.5;
    // Marks the stream as running, so the callback reads from 10.5 instead of going through its
    // start.
    engine.remoteReader.started = true;
    callback();
    // Output j lies between frames 10 + j and 11 + j, and the outer points are one frame further
    // on each side. For j = 0 those are frames 9 to 12.
    for (uint64_t j = 0; j < 256; ++j)
        ASSERT_NEAR(left[j], (-at(9 + j) + 9 * at(10 + j) + 9 * at(11 + j) - at(12 + j)) / 16.0, 1e-7) << j;

    // t = 0 with a running servo: the first frame is the source frame itself.
    engine.remoteReader.readPosition = 100.0;
    // Puts the read index behind position 100, so the frames around it, including the earlier
    // neighbour that the four-point weights use, are not yet consumed.
    engine.remoteRead = 50;
    engine.remoteReader.servoPpm = 50.0;
    engine.setServo(true, 50.0);
    callback();
    // The frames are interleaved, so left of frame 100 is y[200]. At 50 ppm the next output falls
    // at 101.00005, a little past y[202].
    EXPECT_EQ(left[0], y[200]);
    EXPECT_NE(left[1], y[202]) << "interpolated from there on";
}

TEST_F(PcmFixture, PushesThatDoNotFollowOnOrFitStoreNothingAndNonFiniteSamplesBecomeZero)
{
    install(driver(48000.0, 256));
    ASSERT_TRUE(open(48000.0)) << error;
    engine.beginRemoteStream(1.0, false);
    const auto block = remoteFrames(0, 1024);
    EXPECT_FALSE(engine.pushRemoteFrames(5, block.data(), 1024)) << "out of sequence";
    EXPECT_FALSE(engine.pushRemoteFrames(0, nullptr, 1024));
    EXPECT_FALSE(engine.pushRemoteFrames(0, block.data(), 0));
    std::vector<float> huge(2 * (AsioPcmEngine::ringFrames + 1), 0.0f);
    EXPECT_FALSE(engine.pushRemoteFrames(0, huge.data(), static_cast<uint32_t>(AsioPcmEngine::ringFrames + 1)))
        << "more than the ring";
    // Refused pushes must leave both the ring index and the expected position alone, or the
    // sender's next correct push would look out of sequence.
    EXPECT_EQ(engine.remoteWrite.load(), 0u);
    EXPECT_EQ(engine.remoteNextPosition.load(), 0u);

    // Leaves exactly 8 free slots. The next push follows on correctly but brings 16 frames, and it
    // must be refused whole rather than stored in part.
    EXPECT_TRUE(engine.pushRemoteFrames(0, huge.data(), static_cast<uint32_t>(AsioPcmEngine::ringFrames - 8)));
    EXPECT_FALSE(engine.pushRemoteFrames(AsioPcmEngine::ringFrames - 8, block.data(), 16)) << "fewer free slots";
    EXPECT_EQ(engine.remoteWrite.load(), AsioPcmEngine::ringFrames - 8);

    // A new stream empties the ring and expects position 0 again.
    engine.endStream();
    engine.beginRemoteStream(1.0, false);
    const float odd[6] = {std::numeric_limits<float>::quiet_NaN(), 0.25f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 0.5f,  -0.5f};
    ASSERT_TRUE(engine.pushRemoteFrames(0, odd, 3));
    pushRemote(0);
    engine.armStart(1);
    engine.remoteReader.started = true;
    std::vector<float> left(3), right(3);
    float* outputs[2] = {left.data(), right.data()};
    const uint64_t host = platform::monotonicNanoseconds();
    juce::AudioIODeviceCallbackContext context;
    context.hostTimeNs = &host;
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 3, context);
    // Cleaning works per sample, not per frame: the first frame loses its NaN on the left and
    // keeps 0.25 on the right.
    EXPECT_EQ(left, (std::vector<float>{0.0f, 0.0f, 0.5f}));
    EXPECT_EQ(right, (std::vector<float>{0.25f, 0.0f, -0.5f}));
}

TEST_F(PcmFixture, ARemoteStreamAbove384kHzIsNeverRead)
{
    auto config = driver(705600.0, 256);
    auto& dev = install(config);
    ASSERT_TRUE(open(705600.0)) << error;
    engine.beginRemoteStream(1.0, false);
    pushRemote(8192);
    engine.armStart(1);
    dev.takePlayed();
    const auto starved = engine.starvation.load();
    dev.step(4);
    // The ring holds 8192 frames, yet every one of the four callbacks counts as starved, so the
    // silence comes from the rate limit and not from missing data.
    EXPECT_EQ(engine.starvation.load() - starved, 4u);
    EXPECT_EQ(engine.remoteRead.load(), 0u);
    for (const float sample : playedLeft())
        ASSERT_EQ(sample, 0.0f);
}

TEST_F(PcmFixture, StreamModesStaySilentUntilTheStartIsArmedWithATime)
{
    auto& dev = install(driver(48000.0, 256));
    playSource(48000, 48000);
    ASSERT_TRUE(open(48000.0)) << error;
    // Mode 1 feeds the stream from the player's own source, mode 2 from pushed frames; both must
    // obey the same arming rule.
    for (const int mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        if (mode == 1)
            engine.beginLiveStream(1.0, false);
        else
        {
            engine.beginRemoteStream(1.0, false);
            pushRemote(8192);
        }
        dev.step(2); // what the previous stream filled plays out
        dev.takePlayed();
        dev.step(4);
        // Arming with time 0 counts as no start, so the four steps after it must be as silent as
        // the four before.
        engine.armStart(0);
        dev.step(4);
        for (const float sample : playedLeft())
            ASSERT_EQ(sample, 0.0f);
        EXPECT_FALSE(engine.hasStarted());
        engine.armStart(1);
        dev.step(2);
        EXPECT_TRUE(engine.hasStarted());
        engine.endStream();
    }
}

TEST_F(PcmFixture, LiveLeadClampsPrimesAndStopsFillingAFullSendRing)
{
    auto& dev = install(driver(48000.0, 4096));
    // 1200000 frames exceed the 2^20 slots of the send ring, so the fill stops because of the ring
    // and not because the source ended.
    playSource(48000, 1200000);
    ASSERT_TRUE(open(48000.0)) << error;
    // Requested leads are clamped to between 0.25 and 3 seconds. The last entry leaves 2 seconds
    // in force for the steps below.
    for (const auto& [asked, stored] : {std::pair{0.1, 0.25}, std::pair{5.0, 3.0}, std::pair{2.0, 2.0}})
    {
        engine.beginLiveStream(asked, false);
        EXPECT_EQ(engine.leadSeconds.load(), stored) << asked;
    }
    // Unarmed, the lead fills to the lead time plus one block and primes at 2 s = 96000 frames.
    dev.step(40);
    EXPECT_TRUE(engine.isStreamPrimed());
    EXPECT_GE(engine.bufferedStreamFrames(), 96000u);
    EXPECT_LT(engine.bufferedStreamFrames(), 96000u + 2 * 4096u);
    // Starts over with an empty lead so that callbacks can be counted: 23 blocks make 94208
    // frames, short of 96000, and the 24th makes 98304.
    engine.endStream();
    engine.beginLiveStream(2.0, false);
    dev.step(23);
    EXPECT_EQ(engine.bufferedStreamFrames(), 23u * 4096u);
    EXPECT_FALSE(engine.isStreamPrimed());
    dev.step(1);
    EXPECT_TRUE(engine.isStreamPrimed()) << "96000 frames or more";

    // Played with nobody draining the send ring: the fill stops short of 2^20 frames.
    engine.armStart(1);
    dev.step(300);
    // One block below the ring size, 255 * 4096 = 1044480 frames. 24 blocks are already written,
    // so the 300 steps above are more than enough to get there.
    const uint64_t limit = AsioPcmEngine::ringFrames - 4096;
    EXPECT_EQ(engine.sendWrite.load(), limit);
    const auto starved = engine.starvation.load();
    dev.step(40);
    EXPECT_EQ(engine.sendWrite.load(), limit);
    EXPECT_GT(engine.starvation.load(), starved) << "the output runs dry";
}

TEST_F(PcmFixture, SettlingLimitsFollowTheBlockLength)
{
    struct Case
    {
        double rate;
        int32_t size;
        uint32_t limit;
    };
    // 10 ms, 1 ms and 125 ms blocks, every render as slow as its block so only the limit settles.
    for (const Case c : {Case{48000.0, 480, 200}, Case{48000.0, 48, 256}, Case{8000.0, 1000, 16}})
    {
        SCOPED_TRACE(c.size);
        auto& dev = install(driver(c.rate, c.size));
        playSource(static_cast<uint32_t>(c.rate), 8000 * 40);
        ASSERT_TRUE(open(c.rate)) << error;
        // One microsecond over the block's own duration, for example 10001 for 480 frames at 48000
        // Hz, so no render counts as quick enough to settle early.
        tube.costMicros = static_cast<uint64_t>(c.size * 1e6 / c.rate) + 1;
        dev.step(2); // two priming waits: primed on the second
        ASSERT_TRUE(engine.plainPathSnapshot().primed);
        ASSERT_FALSE(engine.plainPathSnapshot().stable);
        // Stopping one callback short and then adding one pins the limit exactly instead of
        // checking that it was passed at some point.
        dev.step(static_cast<int>(c.limit) - 1);
        EXPECT_FALSE(engine.plainPathSnapshot().stable);
        dev.step(1);
        EXPECT_TRUE(engine.plainPathSnapshot().stable);
        // The tube belongs to the fixture and is shared by the cases, so the cost must not carry
        // over into the next open.
        tube.costMicros = 0;
        engine.close();
        device.reset();
    }
}

TEST_F(PcmFixture, AVolumeOrMuteChangeMutesThePlainPathAndPrimesAgain)
{
    auto endpoint = audio->addEndpoint({});
    audio->setDefaultEndpoint(endpoint->config().id);
    struct Case
    {
        double rate;
        int32_t size;
        int muted;
    };
    // The mute lasts about 300 ms in whole blocks: 30 of 10 ms, or 26 of 11.6 ms because 25.8 is
    // rounded up. Blocks of 32 frames at 192000 Hz would need 1800 and stop at 64.
    for (const Case c : {Case{48000.0, 480, 30}, Case{44100.0, 512, 26}, Case{192000.0, 32, 64}})
    {
        SCOPED_TRACE(c.size);
        auto& dev = install(driver(c.rate, c.size));
        playSource(static_cast<uint32_t>(c.rate), 200000);
        // Counted before the open, so the later wait is satisfied by a reading taken after this
        // point and not by one from an earlier case.
        const auto readings = endpoint->volumeReadings();
        ASSERT_TRUE(open(c.rate)) << error;
        dev.step(20);
        ASSERT_TRUE(engine.plainPathSnapshot().stable);
        // The watcher takes its first reading; then the change.
        ASSERT_TRUE(lumentide::test::waitUntil([&] { return endpoint->volumeReadings() > readings; }));
        float level = 0.0f;
        bool muted = false;
        endpoint->volume(level, muted);
        // The level stays the same and the mute flag flips. The endpoint is shared, so successive
        // cases alternate between muting and unmuting.
        endpoint->setVolume(level, !muted);
        ASSERT_TRUE(lumentide::test::waitUntil([&] { return engine.plainPathSnapshot().holdoff != 0; }));
        // The watcher runs on its own thread, but the count falls with callbacks and none has been
        // stepped since the change, so the full value is still there.
        ASSERT_EQ(engine.plainPathSnapshot().holdoff, c.muted);
        EXPECT_FALSE(engine.plainPathSnapshot().primed);
        dev.takePlayed();
        dev.step(c.muted);
        EXPECT_EQ(engine.plainPathSnapshot().holdoff, 0);
        dev.step(2);
        EXPECT_TRUE(engine.plainPathSnapshot().primed) << "primes again";
        // A half plays two steps after its callback filled it.
        const auto played = playedLeft();
        // The first two halves were filled before the change and may hold sound, so the check
        // begins after them.
        for (size_t i = 2 * size_t(c.size); i < played.size(); ++i)
            ASSERT_EQ(played[i], 0.0f) << i;
        // The first two of these halves come from the priming callbacks; the third is the earliest
        // that can carry sound again.
        dev.step(3);
        bool sound = false;
        for (const float sample : playedLeft())
            sound = sound || sample != 0.0f;
        EXPECT_TRUE(sound);
        engine.close();
        device.reset();
    }
}

// Paused, ended or playing, every callback takes the waiting requests: 200 seeks, stops and mode
// changes between a few callbacks all return and the last of each kind holds.
TEST_F(PcmFixture, RequestsWhilePausedOrEndedAllReturnAndLand)
{
    for (const bool ended : {false, true})
    {
        SCOPED_TRACE(ended ? "ended" : "paused");
        auto& dev = install(driver(48000.0, 256));
        playSource(48000, 48000);
        ASSERT_TRUE(open(48000.0)) << error;
        dev.step(4);
        player.playing = false;
        player.ended = ended;
        const int32_t modes[] = {TUBE, DIRECT, VINYL};
        for (int i = 0; i < 200; ++i)
        {
            switch (i % 3)
            {
            case 0:
                player.seekSeconds(0.25 + i / 1000.0);
                break;
            case 1:
                player.rewind();
                break;
            default:
                player.setMode(modes[(i / 3) % 3]);
                break;
            }
            // One callback per 16 requests empties the channel often enough that none has to give
            // up, although nothing is playing.
            if (i % 16 == 15)
                dev.step(1);
        }
        player.seekSeconds(0.5);
        player.setMode(VINYL);
        dev.step(1);
        EXPECT_EQ(player.droppedRequests(), 0u);
        // 0.5 s at 48000 Hz is frame 24000. Playback is stopped, so the callback that takes the
        // seek does not move past it.
        EXPECT_EQ(player.renderPosition.load(), 24000u) << "carried out, not only asked";
        EXPECT_EQ(player.mode.load(), VINYL);
        engine.close();
        device.reset();
    }
}

// An output that stops calling back leaves requests in a full channel: each gives up after its
// bounded wait instead of holding the message thread, and the position reads as before it.
TEST_F(PcmFixture, ARequestGivesUpWhenNoCallbackTakesIt)
{
    install(driver(48000.0, 256));
    playSource(48000, 48000);
    ASSERT_TRUE(open(48000.0)) << error;
    player.playing = false;
    // Fills every slot without a step in between, so the seek that follows is the first request to
    // find no room.
    for (size_t i = 0; i < RenderRequestChannel::capacity; ++i)
        player.setMode(DIRECT);
    const double before = player.positionSeconds();
    const auto start = std::chrono::steady_clock::now();
    player.seekSeconds(0.75);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call really waited; the upper one is generous so a slow
    // machine does not fail it. Both use real time, not the virtual clock.
    EXPECT_GE(waited, WasapiDuplexEngine::postWaitLimit);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(player.droppedRequests(), 1u);
    // A dropped seek must also take back the position it had announced, or the display would show
    // a place the renderer never reached.
    EXPECT_DOUBLE_EQ(player.positionSeconds(), before);
}
} // namespace
} // namespace lumentide::app
