/*
 * Checks that the player's registered formats can open an MP3 through a JUCE format manager, seek
 * in it exactly and refuse a file that only bears the extension. The test tone is encoded on the
 * spot by an ffmpeg process, so that program must be installed and on the search path.
 */
#include "playback/decoding/Mp3AudioFormat.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace test = lumentide::test;

namespace
{
// Writes a stereo 440 Hz tone and returns true only if ffmpeg started, ended within 30 seconds,
// reported success and left a file. The exit code is asked for last because it means nothing while
// the process runs.
bool makeMp3(const juce::File& target, double seconds)
{
    juce::ChildProcess encoder;
    const juce::StringArray argv{"ffmpeg",
                                 "-nostdin",
                                 "-loglevel",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=" + juce::String(seconds),
                                 "-ac",
                                 "2",
                                 "-b:a",
                                 "192k",
                                 target.getFullPathName()};
    return encoder.start(argv) && encoder.waitForProcessToFinish(30000) && encoder.getExitCode() == 0
           && target.existsAsFile();
}
} // namespace

TEST(Mp3AudioFormat, ReadsAnMp3ThroughTheFormatManagerWithSeeks)
{
    test::TempFolder temp;
    const auto file = temp.file("tone.mp3");
    ASSERT_TRUE(makeMp3(file, 3.0));

    juce::AudioFormatManager formats;
    lumentide::app::registerPlayerFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), "MP3 file");
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    // An encoder pads the sound to whole frames, so the length is not exact; 0.05 s is 2205
    // samples, just under two frames of 1152.
    EXPECT_NEAR(static_cast<double>(reader->lengthInSamples) / 44100.0, 3.0, 0.05);

    // A block read in sequence equals the same block read after a seek back and forth.
    juce::AudioBuffer<float> sequential(2, 4096), sought(2, 4096);
    // Frame 70000 is about 1.59 s in and falls inside an MP3 frame, so the reader has to land on a
    // sample within it.
    const juce::int64 start = 70000;
    ASSERT_TRUE(reader->read(&sequential, 0, 4096, start, true, true));
    ASSERT_TRUE(reader->read(&sought, 0, 4096, 1000, true, true));
    ASSERT_TRUE(reader->read(&sought, 0, 4096, start, true, true));
    // Two silent buffers would also compare equal, so the loudest sample is tracked as well.
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
        {
            ASSERT_FLOAT_EQ(sequential.getSample(c, i), sought.getSample(c, i)) << c << " " << i;
            peak = std::max(peak, std::abs(sequential.getSample(c, i)));
        }
    EXPECT_GT(peak, 0.05f); // the tone, not silence

    // Reading past the end gives silence rather than failing.
    ASSERT_TRUE(reader->read(&sought, 0, 4096, reader->lengthInSamples - 100, true, true));
    // The first 100 samples still belong to the file; the check covers 200 to 3199, well past its
    // end. The buffer held the tone before, so the zeros must come from this read.
    EXPECT_EQ(sought.getMagnitude(0, 200, 3000), 0.0f);
}

TEST(Mp3AudioFormat, RefusesWhatIsNoMp3)
{
    test::TempFolder temp;
    const auto file = temp.file("fake.mp3");
    ASSERT_TRUE(file.replaceWithText("this is not audio at all, only text that pretends to be an mp3 file"));
    juce::AudioFormatManager formats;
    lumentide::app::registerPlayerFormats(formats);
    EXPECT_EQ(formats.createReaderFor(file), nullptr);
}
