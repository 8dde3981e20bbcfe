/*
 * Plays DSD and PCM files end to end through the ALSA-backed ASIO driver and checks the bytes that
 * come out. The fixture registers a driver name and a factory for its class id, and ALSA's file
 * plugin stores what the driver plays in a raw file. Both tests write a source file, play it, wait
 * until enough output has landed in the raw file, close the output and then compare it with the
 * source. Waiting on the raw file matters because the last buffers are still on their way when the
 * engine reports the end.
 */
#include "platform/asio/AsioCom.h"
#include "platform/asio/alsa/AlsaAsioDriver.h"
#include "platform/audio/virtual/VirtualAudioSystem.h"
#include "playback/model/TransportModel.h"
#include "playback/output/AsioDopEngine.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace lumentide::app
{
namespace
{
namespace asio = platform::asio;
namespace registry = platform::registry;

// Direct DSD through the ALSA-backed driver, on ALSA's file plugin over null (paced like a card).
class DopOverAlsa : public ::testing::TestWithParam<std::tuple<uint32_t, int32_t>>
{
protected:
    // Opening by name takes two steps that have to agree: the registry entry maps the name to the
    // class id, and the factory set by install() maps the class id to a driver.
    void SetUp() override
    {
        registry::store().clear();
        registry::store().addAsioDriver(registry::Root::localMachine, registry::View::view64, "Test DAC", "Test DAC",
                                        asio::clsidToString(classId));
    }
    // The registry store and the factory table outlive the fixture, so both are emptied here; the
    // next test must not find a driver that points at a deleted folder.
    void TearDown() override
    {
        asio::unregisterDriverFactory(classId);
        registry::store().clear();
    }

    // Call this before the driver is opened. The factory captures the options by value because it
    // runs after this function has returned.
    void install(int32_t sampleType)
    {
        asio::alsa::DriverOptions options;
        // The raw format has no header, so byte 0 of the file is the first byte of the first
        // frame.
        options.pcmName = "file:'" + raw.getFullPathName().toStdString() + "',raw";
        options.name = "Test DAC";
        options.forcedType = sampleType;
        options.paceToRate = true;
        asio::registerDriverFactory(classId, [options] { return new asio::alsa::AlsaAsioDriver(options); });
    }

    test::TempFolder folder;
    // Built from folder, which therefore has to stay declared above it.
    juce::File raw = folder.file("dop.raw");
    asio::CLSID classId{0x414C5354, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
};

TEST_P(DopOverAlsa, WritesDopFramesWithThePayloadInOrder)
{
    const auto [dsdRate, sampleType] = GetParam();
    install(sampleType);
    // 40 ms of payload, with no byte that reads as the idle pattern on the wire.
    auto payload = test::dsd::randomPayload(dsdRate / 8 / 25, dsdRate);
    // DSF bytes reach the wire with their bits reversed, so 0x96 (10010110) would arrive as 0x69
    // (01101001), the idle byte. Without such bytes a pair of 0x69 can only be idle output.
    for (auto& b : payload)
        if (b == 0x96 || b == 0x69)
            b = 0;
    const auto file = folder.file("a.dsf");
    ASSERT_TRUE(test::writeBytes(file, test::dsd::dsfFile({payload, payload}, dsdRate)));

    AsioDopEngine engine;
    juce::String error;
    ASSERT_TRUE(engine.startFile("Test DAC", file.getFullPathName(), error)) << error;
    EXPECT_EQ(engine.getSampleTypeName(), sampleType == 18 ? "ASIO Int32 LSB" : "ASIO Int24 LSB");
    engine.playing = true;
    ASSERT_TRUE(lumentide::test::waitUntil([&] { return !engine.playing; }));
    // The last halves reach the device: the file holds a frame for each pair of payload bytes.
    const size_t width = sampleType == 18 ? 4 : 3;
    const auto payloadFramesWritten = [&]
    {
        juce::MemoryBlock written;
        raw.loadFileAsData(written);
        const auto* left = static_cast<const uint8_t*>(written.getData());
        size_t count = 0;
        for (size_t f = 0; f < written.getSize() / (2 * width); ++f, left += 2 * width)
            count += !(left[width - 2] == 0x69 && left[width - 3] == 0x69);
        return count;
    };
    // playing turns false once the last payload is filled, which is before it is played, so
    // stopping at that point could cut it off. At 2822400 Hz the payload is 14112 bytes per
    // channel, hence 7056 frames to wait for.
    ASSERT_TRUE(lumentide::test::waitUntil([&] { return payloadFramesWritten() >= payload.size() / 2; }));
    engine.stop();

    juce::MemoryBlock data;
    ASSERT_TRUE(raw.loadFileAsData(data));
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    const size_t frames = data.getSize() / (2 * width);
    ASSERT_GT(frames, payload.size() / 2);
    auto reversed = [](uint8_t b)
    {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if ((b >> i) & 1)
                r |= static_cast<uint8_t>(0x80 >> i);
        return r;
    };

    // The first word sets the phase; from there the marker has to flip on every frame, through
    // idle and payload alike.
    uint8_t marker = bytes[width - 1];
    size_t next = 0; // the next payload frame expected
    for (size_t f = 0; f < frames; ++f)
    {
        for (size_t channel = 0; channel < 2; ++channel)
        {
            // Words are little-endian: the marker is the last byte, the older payload byte comes
            // before it and the newer one before that. A four-byte word has a zero byte left over
            // at the front.
            const uint8_t* word = bytes + (2 * f + channel) * width;
            ASSERT_EQ(word[width - 1], marker) << f;
            if (width == 4)
            {
                ASSERT_EQ(word[0], 0) << f;
            }
            const uint8_t older = word[width - 2];
            const uint8_t newer = word[width - 3];
            const bool idle = older == 0x69 && newer == 0x69;
            if (idle)
            {
                ASSERT_TRUE(next == 0 || next == payload.size() / 2) << "a gap inside the payload at " << f;
            }
            else
            {
                ASSERT_LT(next, payload.size() / 2) << f;
                ASSERT_EQ(older, reversed(payload[2 * next])) << f;
                ASSERT_EQ(newer, reversed(payload[2 * next + 1])) << f;
            }
        }
        // Moves on once per frame, after both channels were compared with the same two bytes. The
        // left word can decide alone because both channels carry the same payload.
        const uint8_t* left = bytes + 2 * f * width;
        if (!(left[width - 2] == 0x69 && left[width - 3] == 0x69))
            ++next;
        marker = marker == 0x05 ? 0xFA : 0x05;
    }
    EXPECT_EQ(next, payload.size() / 2) << "to the end of the payload";
}

INSTANTIATE_TEST_SUITE_P(Rates, DopOverAlsa,
                         ::testing::Values(std::tuple{2822400u, asio::ASIOSTInt32LSB},
                                           std::tuple{2 * 2822400u, asio::ASIOSTInt32LSB},
                                           std::tuple{2822400u, asio::ASIOSTInt24LSB}));
// Native PCM through the same driver: a 16-bit WAV in DIRECT reaches the device as S32_LE words of
// its samples times 65536, after the silent priming.
TEST_F(DopOverAlsa, ASixteenBitWavInDirectIsWrittenAsItsSamplesTimes65536)
{
    // Run with TEST_F, so there is no parameter to read and the sample type is given here.
    install(asio::ASIOSTInt32LSB);
    namespace va = platform::audio::virtualaudio;
    test::ScopedTestHome home;
    va::ScopedVirtualAudio audio;
    va::EndpointConfig config;
    config.exclusiveFormats.push_back(va::stereoFormat(44100, 16, 16, false));
    audio->setDefaultEndpoint(audio->addEndpoint(config)->config().id);

    std::vector<int32_t> samples;
    // 4800 frames, 100 ms. Left begins at -32768 and right stays between 31768 and 32767, so no
    // frame is silent and the first non-zero word marks the start of the file.
    for (int32_t i = 0; i < 48000 / 10; ++i)
    {
        samples.push_back((i * 37 % 65536) - 32768);
        samples.push_back(32767 - i % 1000);
    }
    const auto wav = home.home().getChildFile("Music/Album/a.wav");
    ASSERT_TRUE(test::writeBytes(wav, test::pcmWav(48000, 2, 16, samples)));

    auto model = std::make_unique<ui::TransportModel>();
    model->stopTimer();
    model->player.setMode(DIRECT);
    model->queue = {wav.getFullPathName()};
    model->currentIndex = 0;
    model->selectOutputDevice("asio:Test DAC");
    ASSERT_TRUE(model->loadFile(wav.getFullPathName(), true)) << model->getStatusMessage();
    ASSERT_TRUE(model->isAsioPcmOpen()) << model->getStatusMessage();
    // Twice the size of the samples, 76800 bytes, which leaves room for the silence ahead of them.
    ASSERT_TRUE(
        lumentide::test::waitUntil([&] { return raw.getSize() >= static_cast<juce::int64>(samples.size() * 4 * 2); }));
    model.reset();

    juce::MemoryBlock data;
    ASSERT_TRUE(raw.loadFileAsData(data));
    const auto words = data.getSize() / 4;
    std::vector<int32_t> written(words);
    std::memcpy(written.data(), data.getData(), words * 4);
    const auto first = std::find_if(written.begin(), written.end(), [](int32_t w) { return w != 0; });
    ASSERT_NE(first, written.end()) << "nothing but silence was written";
    // Clearing the lowest bit steps back to the left word should the first non-zero word be a
    // right one: index 7 becomes 6.
    const auto start = static_cast<size_t>(first - written.begin()) & ~size_t{1}; // a whole frame
    ASSERT_GE(words - start, samples.size()) << "the whole file reached the device";
    // The product fits at both ends: -32768 * 65536 is exactly the smallest int32_t.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(written[start + i], samples[i] * 65536) << i;
}

} // namespace
} // namespace lumentide::app
