#include "tests/playback/output/OutputTestSupport.h"

#include "platform/audio/alsa/AlsaAudioSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace lumentide::app
{
namespace
{
// The real ALSA path without a sound card: the configuration in the test's HOME routes the
// default device into a raw file through the null device.
TEST(AlsaPlayback, AWavFileReachesTheDefaultDeviceUnchanged)
{
    lumentide::test::ScopedTestHome home;
    const auto rawFile = home.home().getChildFile("capture.raw");
    ASSERT_TRUE(home.home().getChildFile(".asoundrc").replaceWithText(
        "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + rawFile.getFullPathName() + "\"\n  format \"raw\"\n}\n"));
    platform::audio::alsa::reloadConfiguration();
    platform::audio::setAudioSystemForTesting(nullptr);

    const size_t frames = 20000;
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> pick(-32768, 32767);
    std::vector<int32_t> samples(frames * 2);
    for (auto& s : samples)
        s = pick(random);
    samples[0] = -32768;
    const auto wav = home.home().getChildFile("track.wav");
    ASSERT_TRUE(lumentide::test::writeBytes(wav, lumentide::test::pcmWav(44100, 2, 16, samples)));

    test::FakeTube tube;
    auto engine = std::make_unique<WasapiDuplexEngine>();
    std::wstring error;
    ASSERT_TRUE(engine->loadFile(wav.getFullPathName().toWideCharPointer(), error));
    engine->mode = DIRECT;
    engine->playing = true;
    ASSERT_TRUE(engine->start(&tube, error)) << juce::String(error.c_str());
    EXPECT_FALSE(engine->exclusive.load()); // no card to hold exclusively: the shared default device
    const uint32_t buffer = engine->bufferFrames;
    for (int i = 0; i < 1000 && !engine->ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(engine->ended.load());
    engine->stop();
    engine.reset();
    platform::audio::alsa::reloadConfiguration();

    juce::MemoryBlock bytes;
    ASSERT_TRUE(rawFile.loadFileAsData(bytes));
    const auto* raw = static_cast<const uint8_t*>(bytes.getData());
    const size_t lead = static_cast<size_t>(buffer) * 3 * 4; // pre-fill and two priming buffers
    ASSERT_GE(bytes.getSize(), lead + samples.size() * 2);
    EXPECT_TRUE(std::all_of(raw, raw + lead, [](uint8_t b) { return b == 0; }));
    std::vector<int16_t> played(samples.size());
    std::memcpy(played.data(), raw + lead, played.size() * 2);
    size_t mismatches = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        mismatches += played[i] != samples[i];
    EXPECT_EQ(mismatches, 0u);
}
} // namespace
} // namespace lumentide::app
