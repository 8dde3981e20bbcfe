/*
 * Plays generated WAV files through the real engine and ALSA into a raw file, then compares that
 * file with the source sample by sample. Each case gets its own home, configuration and engine.
 * The comparison skips the silence written at start, whose length follows from the engine's buffer
 * size.
 */
#include "tests/support/WaitUntil.h"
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
// default device into a raw file through the null device. Without a card to hold exclusively the
// player ends in shared mode, whose format follows the mode and the source depth.
TEST(AlsaPlayback, AWavFileReachesTheDefaultDeviceUnchanged)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        uint16_t bits;
        size_t width; // bytes per device sample
    };
    for (const auto& c : {Case{"16 bits in 16", DIRECT, 16, 2}, Case{"24 bits in 32, low byte zero", DIRECT, 24, 4},
                          Case{"float in TUBE", TUBE, 16, 4}})
    {
        SCOPED_TRACE(c.name);
        lumentide::test::ScopedTestHome home;
        const auto rawFile = home.home().getChildFile("capture.raw");
        ASSERT_TRUE(test::routeDefaultDeviceToFile(home.home(), rawFile));
        // The routing must be written before this reload, or the device would open with the
        // earlier configuration.
        platform::audio::alsa::reloadConfiguration();
        platform::audio::setAudioSystemForTesting(nullptr);

        const size_t frames = 20000;
        // For 16 bits this is 32768, giving samples from -32768 to 32767; for 24 bits it is
        // 8388608.
        const int32_t top = 1 << (c.bits - 1);
        std::mt19937 random(c.bits);
        std::uniform_int_distribution<int32_t> pick(-top, top - 1);
        std::vector<int32_t> samples(frames * 2);
        for (auto& s : samples)
            s = pick(random);
        // Forces a nonzero first sample, the most negative value, so the audio begins visibly
        // right after the silence.
        samples[0] = -top;
        const auto wav = home.home().getChildFile("track.wav");
        ASSERT_TRUE(lumentide::test::writeBytes(wav, lumentide::test::pcmWav(44100, 2, c.bits, samples)));

        test::FakeTube tube;
        auto engine = std::make_unique<WasapiDuplexEngine>();
        std::wstring error;
        ASSERT_TRUE(engine->loadFile(wav.getFullPathName().toWideCharPointer(), error));
        engine->mode = c.mode;
        engine->playing = true;
        ASSERT_TRUE(engine->start(&tube, error)) << juce::String(error.c_str());
        EXPECT_FALSE(engine->exclusive.load());
        // Read while the engine exists; the length of the leading silence is worked out from it
        // later.
        const uint32_t buffer = engine->bufferFrames;
        lumentide::test::waitUntil([&] { return engine->ended.load(); });
        EXPECT_TRUE(engine->ended.load());
        engine->stop();
        // The engine is destroyed before the file is read, so the device is closed and its output
        // complete.
        engine.reset();
        platform::audio::alsa::reloadConfiguration();

        juce::MemoryBlock bytes;
        ASSERT_TRUE(rawFile.loadFileAsData(bytes));
        const auto* raw = static_cast<const uint8_t*>(bytes.getData());
        const size_t lead = static_cast<size_t>(buffer) * 3 * 2 * c.width; // pre-fill and two priming buffers
        ASSERT_GE(bytes.getSize(), lead + samples.size() * c.width);
        EXPECT_TRUE(std::all_of(raw, raw + lead, [](uint8_t b) { return b == 0; }));
        size_t mismatches = 0;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const uint8_t* at = raw + lead + i * c.width;
            if (c.mode == TUBE)
            {
                float value = 0.0f;
                std::memcpy(&value, at, 4);
                // Exact equality works because dividing a 16-bit integer by 32768 loses nothing in
                // a float.
                mismatches += value != static_cast<float>(samples[i] / 32768.0);
                continue;
            }
            int32_t word = 0;
            std::memcpy(&word, at, c.width);
            // Only the low two bytes were filled, so the sign must be extended: 0x8000 reads as
            // 32768 and becomes -32768.
            if (c.width == 2)
                word = static_cast<int16_t>(word);
            // A 24-bit sample sits in the upper three bytes, so 1 is stored as 256; the lowest,
            // -8388608, still fits 32 bits.
            mismatches += word != (c.width == 2 ? samples[i] : samples[i] * 256);
        }
        EXPECT_EQ(mismatches, 0u);
    }
}
} // namespace
} // namespace lumentide::app
