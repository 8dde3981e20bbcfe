/*
 * Tests how a track's waveform levels are computed, stored as text and read back, and how the
 * transport model decides where they come from. A cached track gets its levels directly, an
 * uncached network track arms a capture during playback, and a local file starts a build in the
 * background. Build results need a running message loop to arrive, so those tests pump it until
 * the live waveform or a flag changes. The expected levels are calculated here independently from
 * the generated samples.
 */
#include "playback/model/TransportModel.h"
#include "playback/model/WaveformCacheText.h"
#include "platform/files/PathKey.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using lumentide::ui::TransportModel;
namespace test = lumentide::test;
namespace ui = lumentide::ui;

namespace
{
struct WaveformFixture : testing::Test
{
    WaveformFixture()
    {
        model = std::make_unique<TransportModel>();
        // With the timer stopped, the model changes only through the test's calls and the message
        // loop it runs.
        model->stopTimer();
    }

    juce::File writeWav(const juce::String& name, uint32_t rate, const std::vector<int32_t>& interleaved)
    {
        const auto file = home.home().getChildFile("Music").getChildFile(name);
        test::writeBytes(file, test::pcmWav(rate, 2, 16, interleaved));
        return file;
    }

    // Returns a copy made under the model's lock, so tests can compare it at leisure while a build
    // may still be publishing.
    std::vector<float> live()
    {
        const juce::ScopedLock lock(model->waveformLock);
        return model->liveWaveform;
    }

    // Declared before the model, so the model is destroyed while its home folder still exists.
    test::ScopedTestHome home;
    std::unique_ptr<TransportModel> model;
};

// The same seed always gives the same signal, so a test can generate it again instead of keeping
// it. Noise of at most 10000 times 3.2 peaks at 32000, inside the 16-bit range, and the slow
// envelope makes neighbouring levels differ. The quieter second channel reveals a build that looks
// at one channel only.
std::vector<int32_t> noisySignal(size_t frames, uint32_t seed)
{
    std::vector<int32_t> values(frames * 2);
    uint32_t state = seed;
    for (size_t i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double envelope = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.0007);
        const auto noise = static_cast<int32_t>((state >> 16) % 20001) - 10000;
        values[2 * i] = static_cast<int32_t>(envelope * noise * 3.2);
        values[2 * i + 1] = static_cast<int32_t>(envelope * noise * 1.1);
    }
    return values;
}

// The level formula written out again from the file's own samples.
std::vector<double> expectedLevels(const std::vector<int32_t>& interleaved)
{
    const int64_t length = static_cast<int64_t>(interleaved.size() / 2);
    std::vector<double> levels(1024);
    for (int64_t b = 0; b < 1024; ++b)
    {
        // Integer bounds leave no gap between bins: 16000 frames give bins of 15 or 16 frames.
        const int64_t start = b * length / 1024, end = (b + 1) * length / 1024;
        const int64_t width = std::max<int64_t>(1, end - start);
        // At most 4096 frames from the middle of a bin are examined. A bin 10000 frames wide would
        // start its window 5000 - 2048 = 2952 frames in; a narrower bin than the limit is used
        // whole.
        const int64_t n = std::min<int64_t>(width, 4096);
        const int64_t first = std::max<int64_t>(0, start + width / 2 - n / 2);
        double peak = 0.0, squares = 0.0;
        for (int64_t i = first; i < first + n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const double s = interleaved[static_cast<size_t>(2 * i + c)] / 32768.0;
                peak = std::max(peak, std::abs(s));
                squares += s * s;
            }
        // Both channels went into the sum, hence twice the number of frames.
        const double rms = std::sqrt(squares / static_cast<double>(2 * n));
        const double level = 0.42 * std::sqrt(std::min(1.0, 2.2 * rms)) + 0.58 * std::sqrt(std::min(1.0, peak));
        // Silence gives 0 before the clamp, so a silent bin shows as 0.02.
        levels[static_cast<size_t>(b)] = std::clamp(level, 0.02, 1.0);
    }
    return levels;
}
} // namespace

TEST_F(WaveformFixture, TheCacheFileIsTheMagicLineAndSixDecimalLevelsWithLfEnds)
{
    std::vector<float> levels;
    for (int i = 0; i < 40; ++i)
        levels.push_back(0.02f + 0.98f * static_cast<float>(i) / 39.0f);
    // Has more than six decimals, so its line must come out rounded as 0.123457.
    levels[3] = 0.123456789f;
    const juce::String track = "/music/Album/01 Song.flac";
    model->writeWaveformCache(track, levels);

    std::string expected = "LT_WAVEFORM_V1\n";
    for (const float level : levels)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.6f\n", static_cast<double>(level));
        expected += text;
    }
    const auto file = ui::waveformCacheFile(track);
    EXPECT_EQ(
        file,
        home.dataFolder().getChildFile("WaveformCache").getChildFile(lumentide::platform::pathKey(track) + ".txt"));
    // Reads raw bytes, since loading as text could hide a difference in line ends.
    const auto bytesOf = [&file]
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    };
    EXPECT_EQ(bytesOf(), expected);
    EXPECT_EQ(ui::readWaveformCache(track).size(), levels.size());

    // Fewer than 32 levels are not written, and an older file stays as it was.
    model->writeWaveformCache(track, std::vector<float>(31, 0.5f));
    EXPECT_EQ(bytesOf(), expected);
    model->writeWaveformCache("/music/other.flac", std::vector<float>(31, 0.5f));
    EXPECT_FALSE(ui::waveformCacheFile("/music/other.flac").existsAsFile());
}

TEST_F(WaveformFixture, TheReaderTakesWhatTheFileHoldsByTheFormatRules)
{
    const auto lines = [](int count, const char* value, const char* eol)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += std::string(value) + eol;
        return text;
    };
    struct Case
    {
        const char* name;
        std::string text;
        size_t expectedCount;
        float firstLevel;
    };
    // Between 32 and 1024 usable levels are accepted; outside that the result is empty. Numbers
    // out of range are clamped, but infinite ones are skipped: three of 1e999 plus 32 good lines
    // give 32. Values too big for a float must not be clamped either, or the "beyond a float" row
    // would return 35 levels. The row with 70000 spaces has enough good levels, so only its size
    // can rule it out.
    const std::vector<Case> cases = {
        {"lf", "LT_WAVEFORM_V1\n" + lines(32, "0.500000", "\n"), 32, 0.5f},
        {"crlf and padded magic", "  LT_WAVEFORM_V1 \r\n" + lines(32, " 0.25 ", "\r\n"), 32, 0.25f},
        {"lone cr, no final line end", "LT_WAVEFORM_V1\r" + lines(31, "0.75", "\r") + "0.75", 32, 0.75f},
        {"below the floor", "LT_WAVEFORM_V1\n" + lines(32, "-4", "\n"), 32, 0.02f},
        {"above one", "LT_WAVEFORM_V1\n" + lines(32, "7.5", "\n"), 32, 1.0f},
        {"no number reads 0", "LT_WAVEFORM_V1\n" + lines(32, "level", "\n"), 32, 0.02f},
        {"leading number of a longer text", "LT_WAVEFORM_V1\n" + lines(32, "0.4abc", "\n"), 32, 0.4f},
        {"non-finite skipped", "LT_WAVEFORM_V1\n" + lines(3, "1e999", "\n") + lines(32, "0.3", "\n"), 32, 0.3f},
        {"31 usable", "LT_WAVEFORM_V1\n" + lines(2, "1e999", "\n") + lines(31, "0.3", "\n"), 0, 0.0f},
        {"wrong magic", "LT_WAVEFORM_V2\n" + lines(40, "0.5", "\n"), 0, 0.0f},
        {"beyond a float", "LT_WAVEFORM_V1\n" + lines(2, "1e300", "\n") + lines(32, "-1e39", "\n") + "0.5\n", 0, 0.0f},
        {"every point a waveform has", "LT_WAVEFORM_V1\n" + lines(1024, "0.6", "\n"), 1024, 0.6f},
        {"more points than a waveform has", "LT_WAVEFORM_V1\n" + lines(1025, "0.6", "\n"), 0, 0.0f},
        {"more bytes than its points take",
         "LT_WAVEFORM_V1\n" + lines(32, "0.6", "\n") + std::string(70000, ' ') + "\n", 0, 0.0f},
        {"empty", "", 0, 0.0f},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        // Each case has its own path and so its own cache file, which keeps one case from reading
        // another's text. The tracks themselves do not exist.
        const juce::String track = "/music/case" + juce::String(index++) + ".mp3";
        const auto file = ui::waveformCacheFile(track);
        ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size())) << c.name;
        const auto levels = ui::readWaveformCache(track);
        ASSERT_EQ(levels.size(), c.expectedCount) << c.name;
        if (!levels.empty())
        {
            EXPECT_FLOAT_EQ(levels.front(), c.firstLevel) << c.name;
        }
    }
    EXPECT_TRUE(ui::readWaveformCache("/music/never-cached.mp3").empty());
}

TEST_F(WaveformFixture, ANetworkTrackUsesItsCacheOrArmsTheCapture)
{
    // Set by hand, because nothing is opened for playback here.
    model->trackIsNetwork = true;
    const juce::String cached = "//nas/share/Album/01.flac";
    model->writeWaveformCache(cached, std::vector<float>(64, 0.4f));
    model->prepareWaveform(cached);
    // No message loop has run, so a cached waveform must be in place when the call returns. Exact
    // equality holds because 0.400000 reads back as the same float.
    EXPECT_EQ(live(), std::vector<float>(64, 0.4f));
    EXPECT_FALSE(model->captureActive);

    const juce::String uncached = "//nas/share/Album/02.flac";
    model->prepareWaveform(uncached);
    EXPECT_TRUE(live().empty());
    EXPECT_TRUE(model->captureActive);
    EXPECT_EQ(model->captureTrackPath, uncached);
    // The capture starts with 256 bins at the floor value, and a highest bin of -1 says that none
    // has been filled.
    EXPECT_EQ(model->captureBins, std::vector<float>(256, 0.02f));
    EXPECT_EQ(model->captureHighestBin, -1);
    EXPECT_FALSE(model->waveformBuildThread.joinable()); // the track file itself is never read
}

TEST_F(WaveformFixture, ALocalWavBuildsTheLevelsOfTheFormula)
{
    // 132317 frames do not divide by 1024, so bins of 129 and 130 frames mix and a rounding error
    // in the bounds would show.
    const auto samples = noisySignal(44100 * 3 + 17, 7);
    const auto file = writeWav("levels.wav", 44100, samples);
    model->prepareWaveform(file.getFullPathName());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !live().empty(); }));
    const auto built = live();
    const auto expected = expectedLevels(samples);
    ASSERT_EQ(built.size(), expected.size());
    for (size_t i = 0; i < built.size(); ++i)
        ASSERT_NEAR(built[i], expected[i], 1e-6) << "bin " << i;
    // The flag may drop later than the levels appear, so it gets a wait of its own.
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return !model->waveformBuildRunning; }));
}

// Three hours of a 2 GB file: the build reads a window per level, so only the loud last minute shows.
TEST_F(WaveformFixture, ALongWavBuildsItsLevelsFromWindowsOfTheFile)
{
    // About 500 million frames make each bin some 488000 frames wide, far more than the window
    // read for it.
    constexpr uint64_t frames = uint64_t(44100) * 11340, loud = 44100 * 60;
    const auto file = home.home().getChildFile("Music").getChildFile("long.wav");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    uint64_t dataOffset = 0;
    ASSERT_TRUE(test::writeSparseWav(file.getFullPathName().toStdString(), 44100, frames, dataOffset));
    // The offset comes from the sparse file just written, so this call has to follow it. Only the
    // last minute holds real samples, with 2 values per frame.
    ASSERT_TRUE(test::writeFramesAt(file.getFullPathName().toStdString(), dataOffset, frames - loud,
                                    std::vector<int32_t>(2 * loud, 16000)));
    model->prepareWaveform(file.getFullPathName());
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !live().empty(); }));
    const auto built = live();
    ASSERT_EQ(built.size(), 1024u);
    // The last minute is the last 0.53% of the track: its last five levels.
    for (size_t i = 0; i < built.size(); ++i)
    {
        // The loud part starts at about bin 1018.58. Bin 1018 is therefore partly loud, but its
        // window sits at the middle, before that point, and stays silent. A loud bin reaches about
        // 0.42 + 0.58 * sqrt(0.488) = 0.825.
        if (i >= 1019)
            EXPECT_GT(built[i], 0.8f) << "bin " << i;
        else
            ASSERT_EQ(built[i], ui::waveformLevelFloor) << "bin " << i;
    }
    EXPECT_TRUE(test::runMessageLoopUntil([&] { return !model->waveformBuildRunning; }));
}

TEST_F(WaveformFixture, ABuildAskedForDuringAnotherStartsWhenThatOneEnds)
{
    // Forty seconds of sound keep the first build busy long enough for the second request to
    // arrive meanwhile, though not for certain, hence the skip below.
    const auto first = writeWav("long.wav", 44100, noisySignal(44100 * 40, 1));
    const auto second = writeWav("short.wav", 8000, noisySignal(8000 * 2, 2));
    model->queue = {first.getFullPathName(), second.getFullPathName()};
    model->currentIndex = 0;
    model->prepareWaveform(first.getFullPathName());
    // The index moves before the request, because a waiting build is started only if its track is
    // still the current one.
    model->currentIndex = 1;
    model->prepareWaveform(second.getFullPathName());
    if (!model->waveformBuildPending)
        GTEST_SKIP() << "the first build ended before the second was asked for";
    EXPECT_EQ(model->pendingWaveformPath, second.getFullPathName());

    ASSERT_TRUE(test::runMessageLoopUntil([&] { return live().size() == 1024; }));
    EXPECT_FALSE(model->waveformBuildPending);
    // The levels are the second track's: its signal is the 8 kHz one.
    const auto expected = expectedLevels(noisySignal(8000 * 2, 2));
    // Either track would give 1024 levels, so only the values tell whose they are. A step of 97
    // samples eleven bins across the whole range.
    const auto built = live();
    for (size_t i = 0; i < built.size(); i += 97)
        EXPECT_NEAR(built[i], expected[i], 1e-6) << "bin " << i;
}

TEST_F(WaveformFixture, APendingBuildForATrackNoLongerCurrentIsDropped)
{
    const auto first = writeWav("long.wav", 44100, noisySignal(44100 * 40, 1));
    const auto second = writeWav("short.wav", 8000, noisySignal(8000 * 2, 2));
    model->queue = {first.getFullPathName(), second.getFullPathName()};
    model->currentIndex = 0;
    model->prepareWaveform(first.getFullPathName());
    model->prepareWaveform(second.getFullPathName()); // the queue still says the first is current
    if (!model->waveformBuildPending)
        GTEST_SKIP() << "the first build ended before the second was asked for";
    ASSERT_TRUE(test::runMessageLoopUntil([&] { return !model->waveformBuildPending; }));
    // Gives a build started by mistake time to show itself before the checks.
    test::runMessageLoop(100);
    EXPECT_FALSE(model->waveformBuildRunning);
    // The first track's levels are absent too: the later request has replaced it, so its result
    // must not be shown.
    EXPECT_TRUE(live().empty());
}
