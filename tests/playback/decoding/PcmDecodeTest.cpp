/*
 * Checks whole-file decoding through AudioDecoder::decodeFile, with results and refusal texts as
 * the player shows them. FLAC is compared sample for sample with the source WAV. MP3 is lossy, so
 * its length, rate and level are compared instead, the level through rmsDb over the middle of the
 * signal. Inputs come from the shared fixtures, or from a temporary folder when a test needs
 * another name or broken content.
 */
#include "playback/decoding/AudioDecoder.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/playback/decoding/PcmFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using lumentide::codec::AudioDecoder;
using lumentide::test::pcmFixture;
using lumentide::test::readPlainWav;
using lumentide::test::tools::widePath;

namespace
{
// One decode's outcome; `audio` is worth reading only when `ok` is true, and `error` starts empty
// for each decode.
struct Result
{
    bool ok = false;
    std::wstring error;
    AudioDecoder::DecodedAudio audio;
};

// Starts from a fresh Result, so neither text nor samples of an earlier decode can leak into the
// next check.
Result decode(const juce::File& file)
{
    Result result;
    result.ok = AudioDecoder::decodeFile(widePath(file), result.audio, result.error, true);
    return result;
}

// The same file under another name (for extension tests).
juce::File copyAs(const lumentide::test::TempFolder& temp, const juce::File& file, const juce::String& name)
{
    const auto copy = temp.file(name);
    EXPECT_TRUE(file.copyFileTo(copy));
    return copy;
}

// Mean square over [from, to) in decibels relative to 1.0; 10 * log10 of the power equals 20 *
// log10 of the RMS. A sine of amplitude 0.5 has a mean square of 0.125, about -9.03 dB. The range
// must not be empty, and `to` must not exceed the size.
double rmsDb(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return 10.0 * std::log10(sum / double(to - from));
}
} // namespace

TEST(FlacFileDecode, StereoAndMonoMatchTheWavSamples)
{
    lumentide::test::TempFolder temp;
    for (const std::string name : {"s16", "p24", "mono"})
    {
        const auto wav = readPlainWav(pcmFixture(name + ".wav"));
        // Upper-case extension on one of them: the extension is compared lower-cased.
        const auto file = name == "p24" ? copyAs(temp, pcmFixture("p24.flac"), "P24.FLAC") : pcmFixture(name + ".flac");
        const auto result = decode(file);
        ASSERT_TRUE(result.ok) << name << juce::String(result.error.c_str());
        EXPECT_EQ(result.audio.left, wav.samples[0]) << name;
        // The last channel of the WAV is index 1 for stereo and 0 for mono, so this also checks
        // that mono is copied to the right side.
        EXPECT_EQ(result.audio.right, wav.samples[static_cast<size_t>(wav.channels - 1)]) << name;
        EXPECT_EQ(result.audio.sampleRate, wav.rate);
        EXPECT_EQ(result.audio.channels, wav.channels);
        // FLAC results carry 0 here whatever the file's depth, 16 or 24 bits; the MP3 test below
        // expects 16.
        EXPECT_EQ(result.audio.bitsPerSample, 0);
        EXPECT_EQ(result.audio.formatLabel, L"FLAC");
        EXPECT_FALSE(result.audio.hasDsdPayload);
    }
}

TEST(FlacFileDecode, ChannelAndRateLimits)
{
    // Whole-file decoding refuses a third channel, whereas the stream reader accepts six and drops
    // the extra ones.
    auto result = decode(pcmFixture("three.flac"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, L"Sono supportati file mono o stereo validi.");

    result = decode(pcmFixture("r768k.flac"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.audio.sampleRate, 768000u);

    // Below 8000 Hz the decode is refused without a text of its own.
    result = decode(pcmFixture("r7999.flac"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, L"");

    lumentide::test::TempFolder temp;
    const auto garbage = temp.file("garbage.flac");
    // The decoder is chosen by the extension, so plain text named .flac reaches the FLAC decoder
    // and gets its text.
    garbage.replaceWithText("this is not a FLAC file at all, only text");
    result = decode(garbage);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, L"Lumentide FLAC Decoder: file non valido o danneggiato.");
}

// With gapless decoding the MP3 is as long as the WAV it came from, at the same rate and level.
TEST(Mp3FileDecode, RateLengthAndLevel)
{
    lumentide::test::TempFolder temp;
    const auto wav = readPlainWav(pcmFixture("s16.wav"));
    const auto result = decode(copyAs(temp, pcmFixture("s16.mp3"), "s16.Mp3"));
    ASSERT_TRUE(result.ok) << juce::String(result.error.c_str());
    const auto& audio = result.audio;
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.bitsPerSample, 16);
    EXPECT_EQ(audio.formatLabel, L"MP3");
    EXPECT_EQ(audio.left.size(), wav.samples[0].size());
    // Must stop on a mismatch, because the range below is computed from the left side and also
    // indexes the right.
    ASSERT_EQ(audio.right.size(), audio.left.size());
    // Leaves out 4410 frames (0.1 s) at both ends, where a lossy codec smears the abrupt start and
    // stop of the tone; of 44100 frames, 4410 to 39690 are measured.
    const size_t from = 4410, to = audio.left.size() - 4410;
    EXPECT_NEAR(rmsDb(audio.left, from, to), rmsDb(wav.samples[0], from, to), 0.1);
    EXPECT_NEAR(rmsDb(audio.right, from, to), rmsDb(wav.samples[1], from, to), 0.1);

    const auto low = decode(pcmFixture("r8k.mp3"));
    ASSERT_TRUE(low.ok);
    EXPECT_EQ(low.audio.sampleRate, 8000u);
    // One second at 8 kHz is 8000 frames; 8 frames (1 ms) are allowed for the encoder's resampling
    // from 44.1 kHz.
    EXPECT_NEAR(double(low.audio.left.size()), 8000.0, 8.0);
}

// Encoding a nearly full-scale square wave removes its highest harmonics, and the decoded wave
// overshoots its flat tops past 1.0. That overshoot is what gives the clamp something to do.
TEST(Mp3FileDecode, SamplesBeyondFullScaleAreClamped)
{
    const auto result = decode(pcmFixture("square.mp3"));
    ASSERT_TRUE(result.ok);
    float peak = 0.0f;
    size_t atFullScale = 0;
    for (const float s : result.audio.left)
    {
        peak = std::max(peak, std::abs(s));
        // Exact comparison is intended: a clamped sample is 1.0 or -1.0 precisely.
        atFullScale += std::abs(s) == 1.0f ? 1 : 0;
    }
    EXPECT_EQ(peak, 1.0f);
    EXPECT_GT(atFullScale, 0u);
}

TEST(Mp3FileDecode, GarbageIsRefusedWithTheDecodersText)
{
    lumentide::test::TempFolder temp;
    juce::Random random(11);
    std::vector<uint8_t> noise;
    for (int i = 0; i < 20000; ++i)
        noise.push_back(static_cast<uint8_t>(random.nextInt(256)));
    // Random bytes, plain zeros, and a ten-byte ID3v2 header that declares an empty tag with no
    // audio after it. A valid tag alone must not make a file count as MP3.
    const std::vector<std::vector<uint8_t>> inputs{noise, std::vector<uint8_t>(20000, 0),
                                                   std::vector<uint8_t>{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}};
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        ASSERT_TRUE(lumentide::test::writeBytes(temp.file("bad.mp3"), inputs[i]));
        const auto result = decode(temp.file("bad.mp3"));
        EXPECT_FALSE(result.ok) << i;
        EXPECT_EQ(result.error, L"Lumentide MP3 Decoder: file non valido o danneggiato.") << i;
    }
}
