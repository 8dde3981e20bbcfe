/*
 * Checks the sweeps against a second, independent formula and then checks the files made from
 * them. The first tests take buffers straight from the signal functions and compare chosen samples
 * with expectedSample, whose index counts from the start of a sweep, so each test adds the silent
 * lead-in itself. The last test goes through a workspace, which takes its rate from
 * captureSampleRate, and reads the WAV back with JUCE's own reader. File name, length and content
 * therefore all have to follow that one rate.
 */
#include "aura/analysis/MeasurementSweeps.h"
#include "tests/aura/support/WorkspaceHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// The sweep sample as written down from the definition, in long double.
double expectedSample(long double i, long double rate, long double seconds, long double gain)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double t = i / rate;
    const long double fade = 0.05L * rate;
    // Rises over the first 0.05 s and falls over the last, whichever is lower. The extra 1 puts
    // the zero on the last sample itself: at 48 kHz and 10 s, sample 479999 gives 0 and sample
    // 477599 gives 2400 / 2400 = 1.
    const long double envelope = std::clamp(std::min(i / fade, (seconds * rate - 1.0L - i) / fade), 0.0L, 1.0L);
    // The phase is the integral of a frequency that grows exponentially: 20 Hz at t = 0 and 20 x
    // 1000 = 20 kHz at t = seconds.
    const long double phase =
        (2.0L * pi * 20.0L * seconds / std::log(1000.0L)) * (std::exp(t * std::log(1000.0L) / seconds) - 1.0L);
    return static_cast<double>(gain * envelope * std::sin(phase));
}

std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; the true makes JUCE delete the stream when it
    // cannot be opened as WAV, so a null result leaks nothing.
    return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(file.createInputStream().release(), true));
}
} // namespace

TEST(MeasurementSweeps, FileNamesFollowTheCaptureRate)
{
    struct Case
    {
        double rate;
        const char* tag;
    };
    // The tag drops the fraction of a kHz. Rates below 8000, zero included, fall back to 48 kHz in
    // the name and in sweepFileRate alike; 8000 itself is still accepted.
    for (const auto& c : {Case{44100.0, "44k"}, Case{88200.0, "88k"}, Case{22050.0, "22k"}, Case{96000.0, "96k"},
                          Case{7999.0, "48k"}, Case{0.0, "48k"}})
    {
        EXPECT_EQ(micSweepFileName(c.rate), "aura_mic_calibration_20Hz_20kHz_" + juce::String(c.tag) + ".wav");
        EXPECT_EQ(roomSweepFileName(c.rate), "aura_room_stereo_measurement_" + juce::String(c.tag) + ".wav");
    }
    EXPECT_EQ(sweepFileRate(7999.0), 48000.0);
    EXPECT_EQ(sweepFileRate(8000.0), 8000.0);
}

TEST(MeasurementSweeps, TheValidationSweepTimeLineLevelAndFades)
{
    const double rate = 48000.0;
    struct Case
    {
        double requested, written;
    };
    // The requested level is held between -42 and -6 dB; the last two cases lie inside and pass
    // unchanged.
    for (const auto& c : {Case{-50.0, -42.0}, Case{-3.0, -6.0}, Case{-30.0, -30.0}, Case{-12.0, -12.0}})
    {
        const auto signal = micValidationSignal(rate, c.requested);
        ASSERT_EQ(signal.getNumChannels(), 2);
        // 12 s at 48 kHz: 1 s of silence, a 10 s sweep and 1 s of silence.
        ASSERT_EQ(signal.getNumSamples(), 576000);
        const float* left = signal.getReadPointer(0);
        float peak = 0.0f;
        for (int i = 0; i < signal.getNumSamples(); ++i)
            peak = std::max(peak, std::abs(left[i]));
        EXPECT_NEAR(20.0 * std::log10(peak), c.written, 0.01) << c.requested;
    }
    const auto signal = micValidationSignal(rate, -12.0);
    const float* left = signal.getReadPointer(0);
    const float* right = signal.getReadPointer(1);
    const double gain = std::pow(10.0, -12.0 / 20.0);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ(left[i], 0.0f);
    for (int i = 48000 + 480000; i < 576000; ++i)
        ASSERT_EQ(left[i], 0.0f);
    // Exact zeros, since the envelope is 0 at both ends. The sample after the first must already
    // sound, which catches a sweep that starts late.
    EXPECT_EQ(left[48000], 0.0f);          // first sweep sample
    EXPECT_EQ(left[48000 + 479999], 0.0f); // last
    EXPECT_NE(left[48001], 0.0f);
    // 2400 and 477599 are the first and last samples at full envelope, so a fade one sample too
    // long shows here.
    for (int i : {2400, 2401, 100000, 477599})
        EXPECT_NEAR(left[48000 + i], expectedSample(i, rate, 10.0, gain), 1e-6) << i;
    // The envelope is 1 from 0.05 fs on: the sample is the plain sine.
    EXPECT_NEAR(
        left[48000 + 2400],
        gain * std::sin((1256.6370614359173 / std::log(1000.0)) * (std::exp(0.05 * std::log(1000.0) / 10.0) - 1.0)),
        1e-7);
    // Everything above looked at the left channel only; equality carries those checks over to the
    // right.
    for (int i = 0; i < signal.getNumSamples(); ++i)
        ASSERT_EQ(left[i], right[i]);
}

TEST(MeasurementSweeps, TheRoomSweepAlternatesChannelsInFivePasses)
{
    const double rate = 8000.0; // a small rate keeps the check quick; the time line scales
    const auto signal = roomMeasurementSignal(rate);
    // 67.2 s: a 1 s lead-in, five passes of 13.2 s and 0.2 s more.
    ASSERT_EQ(signal.getNumSamples(), 537600);
    const float* left = signal.getReadPointer(0);
    const float* right = signal.getReadPointer(1);
    auto silent = [&](const float* channel, int from, int to)
    {
        for (int i = from; i < to; ++i)
            if (channel[i] != 0.0f)
                return false;
        return true;
    };
    for (int p = 0; p < 5; ++p)
    {
        // A pass is a 5 s left sweep, a 1.6 s gap, a 5 s right sweep and another 1.6 s. For p = 1
        // the left starts at 14.2 s and the right at 20.8 s.
        const int l = static_cast<int>((1.0 + 13.2 * p) * rate);
        const int r = static_cast<int>((1.0 + 13.2 * p + 5.0 + 1.6) * rate);
        SCOPED_TRACE(p);
        EXPECT_EQ(left[l], 0.0f);
        // Sample 1000 lies past the 400-sample fade, so this compares the plain sine; 0.251188643
        // is -12 dB as a gain.
        EXPECT_NEAR(left[l + 1000], expectedSample(1000, rate, 5.0, 0.251188643), 1e-6);
        EXPECT_NEAR(right[r + 1000], expectedSample(1000, rate, 5.0, 0.251188643), 1e-6);
        EXPECT_TRUE(silent(right, l, l + 40000)) << "one channel at a time";
        EXPECT_TRUE(silent(left, r, r + 40000));
        EXPECT_TRUE(silent(left, l + 40000, r));
    }
    EXPECT_TRUE(silent(left, 0, 8000));
    // The last right sweep starts at 1 + 52.8 + 6.6 = 60.4 s and ends at 65.4 s.
    EXPECT_TRUE(silent(right, static_cast<int>(65.4 * rate), 537600));
}

TEST(MeasurementSweeps, TheWorkspaceWritesTwentyFourBitFilesInTheAuraFolder)
{
    test::WorkspaceHarness harness;
    harness.buildWorkspaceWithoutMicrophones();
    auto& w = *harness.workspace;
    w.captureSampleRate = 44100.0;
    const auto path = w.writeMicValidationSweep(-24.0);
    const auto expected = harness.home.dataFolder().getChildFile("Aura/aura_mic_calibration_20Hz_20kHz_44k.wav");
    ASSERT_EQ(path, expected.getFullPathName());
    auto reader = openWav(expected);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->lengthInSamples, 529200);
    juce::AudioBuffer<float> read(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&read, 0, read.getNumSamples(), 0, true, true);
    const double gain = std::pow(10.0, -24.0 / 20.0);
    double worst = 0.0;
    // Reads the right channel over the 10 s sweep, skipping the 1 s lead-in of 44100 samples.
    for (int i = 0; i < 441000; ++i)
        worst = std::max(worst, std::abs(read.getSample(1, 44100 + i) - expectedSample(i, 44100.0, 10.0, gain)));
    // One step of a 24-bit sample is 1 / 2^23, so the error may reach one and a half steps.
    EXPECT_LE(worst, 1.5 / 8388608.0) << "within 24-bit quantisation";

    // A second write replaces the file; the room file sits beside it.
    EXPECT_EQ(w.writeMicValidationSweep(-30.0), path);
    // The rate is read at each write, so changing it here changes both the tag and the length of
    // the next file.
    w.captureSampleRate = 8000.0;
    const auto room = w.writeRoomMeasurementSweep();
    EXPECT_EQ(room,
              harness.home.dataFolder().getChildFile("Aura/aura_room_stereo_measurement_8k.wav").getFullPathName());
    reader = openWav(juce::File(room));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 537600);

    // The folder cannot be written: no path.
    harness.home.dataFolder().getChildFile("Aura").deleteRecursively();
    // A plain file under the folder's name blocks writing into the folder and also creating it
    // again. The failure is reported as an empty path.
    harness.home.dataFolder().getChildFile("Aura").replaceWithText("a file in the way");
    EXPECT_TRUE(w.writeMicValidationSweep(-30.0).isEmpty());
}
