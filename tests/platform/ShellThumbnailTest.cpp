/*
 * Checks where a file's thumbnail comes from: the picture embedded in the file, or else the
 * desktop's thumbnail cache, with a null image when neither can be used. The tests write small
 * audio files with known covers and compare size and colour of what shellThumbnailForFile returns.
 * Others follow the state kept between lookups: how long the demuxer library stays loaded, and how
 * often a file is really read when several threads ask at once. That state belongs to the process,
 * so the tests compare counter differences and set the keep time again at the end.
 */
#include "platform/shell/ShellThumbnail.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace lumentide;

namespace
{
// Looks for the library in the process's own memory map, which checks the unloading independently
// of what coverDemuxerIsLoaded reports.
bool demuxerIsMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libavformat.so") != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST(ShellThumbnail, EmbeddedCoversOfEveryTaggedFormat)
{
    test::TempFolder temp;
    const auto png = test::pngBytes(test::solidImage(400, 300, juce::Colour(0xff2050a0)));
    // Each format has its own writer but gets the same PNG, so one set of expectations serves them
    // all.
    const std::pair<const char*, bool (*)(const juce::File&, const std::vector<uint8_t>&)> formats[] = {
        {"a.flac", test::writeFlacWithCover},
        {"b.mp3", test::writeMp3WithCover},
        {"c.wav", test::writeWavWithCover},
        {"d.dsf", test::writeDsfWithCover}};
    for (const auto& [name, write] : formats)
    {
        const auto file = temp.file(name);
        ASSERT_TRUE(write(file, png)) << name;
        // The limit of 900 is above both sides of the 400 by 300 cover, so it must come back
        // unscaled. PNG is lossless, which allows the exact colour comparison.
        const auto image = platform::shellThumbnailForFile(file.getFullPathName(), 900);
        ASSERT_TRUE(image.isValid()) << name;
        EXPECT_EQ(image.getWidth(), 400) << name;
        EXPECT_EQ(image.getHeight(), 300) << name;
        EXPECT_EQ(image.getPixelAt(200, 150), juce::Colour(0xff2050a0)) << name;

        // Scaled down to the asked size, never up.
        const auto small = platform::shellThumbnailForFile(file.getFullPathName(), 200);
        // The longer side sets the scale: 200 / 400 is one half, so the height is 300 / 2 = 150.
        EXPECT_EQ(small.getWidth(), 200) << name;
        EXPECT_EQ(small.getHeight(), 150) << name;
    }
}

TEST(ShellThumbnail, TheDesktopCacheStandsInAndNothingGivesNull)
{
    // The cache is looked up under this home, so thumbnails already on the machine cannot
    // influence the result.
    test::ScopedTestHome home;
    test::TempFolder temp;
    const auto plain = temp.file("plain.wav");
    ASSERT_TRUE(plain.replaceWithText("not audio"));
    // Has to run before the cache entry is written below, because the same file then gets a
    // picture.
    EXPECT_FALSE(platform::shellThumbnailForFile(plain.getFullPathName(), 900).isValid());
    EXPECT_FALSE(platform::shellThumbnailForFile(temp.file("missing.flac").getFullPathName(), 900).isValid());
    EXPECT_FALSE(platform::shellThumbnailForFile("relative.flac", 900).isValid());

    // The freedesktop cache names a thumbnail by the MD5 of the file's URI.
    const auto uri = "file://" + plain.getFullPathName();
    // The hash covers the URI's UTF-8 bytes without a terminating zero. The path is joined on
    // unescaped, so it matches as long as the temporary path has no characters a URI would escape.
    const auto name = juce::MD5(uri.toRawUTF8(), uri.getNumBytesAsUTF8()).toHexString() + ".png";
    const auto cached = home.home().getChildFile(".cache/thumbnails/large").getChildFile(name);
    ASSERT_TRUE(cached.getParentDirectory().createDirectory());
    ASSERT_TRUE(test::writeImageFile(cached, test::solidImage(256, 256, juce::Colours::red)));
    // The file still holds no audio, so a valid image can only come from the cache; its 256 pixels
    // are reduced to the requested 128.
    const auto image = platform::shellThumbnailForFile(plain.getFullPathName(), 128);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 128);
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 255);
}

// Every round breaks both sources with the same bytes, since an intact one would supply an image
// and hide how the other is handled. The track keeps its path, so one cache name serves all
// rounds.
TEST(ShellThumbnail, BrokenEmbeddedAndCachedPicturesGiveNull)
{
    test::ScopedTestHome home;
    test::TempFolder temp;
    const auto track = temp.file("track.wav");
    const auto uri = "file://" + track.getFullPathName();
    const auto name = juce::MD5(uri.toRawUTF8(), uri.getNumBytesAsUTF8()).toHexString() + ".png";
    const auto cached = home.home().getChildFile(".cache/thumbnails/large").getChildFile(name);
    ASSERT_TRUE(cached.getParentDirectory().createDirectory());
    for (const auto& broken : test::brokenImages())
    {
        ASSERT_TRUE(test::writeWavWithCover(track, broken.bytes)) << broken.name;
        ASSERT_TRUE(cached.replaceWithData(broken.bytes.data(), broken.bytes.size()));
        EXPECT_FALSE(platform::shellThumbnailForFile(track.getFullPathName(), 900).isValid()) << broken.name;
    }
}

TEST(ShellThumbnail, TheDemuxerLeavesMemoryOnceUnusedAndComesBackForTheNextCover)
{
    using namespace std::chrono_literals;
    test::TempFolder temp;
    // A WAV's cover is read by the demuxer (FLAC and MP3 covers are not).
    const auto file = temp.file("a.wav");
    ASSERT_TRUE(test::writeWavWithCover(file, test::pngBytes(test::solidImage(200, 200, juce::Colours::green))));
    // Shorter than the 2.5 second sleep below and longer than the one second window in which the
    // library must still be loaded.
    platform::setCoverDemuxerKeepTime(1500ms);
    // Round 1 holds the demuxer (as a playing player does) across more than the keep time.
    for (int round = 0; round < 2; ++round)
    {
        const auto before = std::chrono::steady_clock::now();
        // Round 0 lets the keep time run from the lookup; round 1 takes a hold first. Its lookup
        // also shows that the demuxer returns after round 0 unloaded it.
        platform::holdCoverDemuxer(round == 1);
        ASSERT_TRUE(platform::shellThumbnailForFile(file.getFullPathName(), 900).isValid()) << round;
        if (round == 1)
        {
            // This outlasts the 1.5 second keep time, so without the hold the library could
            // already be gone.
            std::this_thread::sleep_for(2500ms);
            EXPECT_TRUE(platform::coverDemuxerIsLoaded()) << "held";
            platform::holdCoverDemuxer(false);
        }
        // Asserted only while less than a second has passed, so a slow machine does not fail for
        // unloading on time. Round 1 has slept longer than that and skips it.
        if (std::chrono::steady_clock::now() - before < 1s)
        {
            // Kept for the next lookup a while.
            EXPECT_TRUE(platform::coverDemuxerIsLoaded()) << round;
            EXPECT_TRUE(demuxerIsMapped()) << round;
        }
        // Polls up to a generous deadline instead of sleeping a fixed time, as the unloading
        // happens in the background.
        const auto deadline = std::chrono::steady_clock::now() + lumentide::test::loadedMachineLimit;
        while (platform::coverDemuxerIsLoaded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(platform::coverDemuxerIsLoaded()) << round;
        EXPECT_FALSE(demuxerIsMapped()) << round;
    }
    // The keep time applies to the whole process, so the short one must not remain for later
    // tests.
    platform::setCoverDemuxerKeepTime(5s);
}

TEST(ShellThumbnail, AFlacWithAGreatManyCommentsGivesItsCover)
{
    test::TempFolder temp;
    const auto file = temp.file("many.flac");
    // The 200000 comments make the metadata large, and the cover still has to be found among it.
    ASSERT_TRUE(
        test::writeFlacWithManyComments(file, 200000, test::pngBytes(test::solidImage(300, 300, juce::Colours::teal))));
    const auto image = platform::shellThumbnailForFile(file.getFullPathName(), 900);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 300);
    EXPECT_EQ(image.getPixelAt(150, 150), juce::Colours::teal);
}

TEST(ShellThumbnail, AFileIsReadByOneLookupAtATimeAndOnceWhenItHasNoCover)
{
    test::ScopedTestHome home;
    test::TempFolder temp;
    const auto file = temp.file("plain.flac");
    // Passing {} for the picture writes a file without a cover.
    ASSERT_TRUE(test::writeFlacWithManyComments(file, 1000, {}));
    const auto path = file.getFullPathName();
    // The counter runs on for the whole process, so the checks below use its growth since this
    // point.
    const auto before = platform::embeddedCoverReads();
    std::vector<std::thread> lookups;
    std::atomic<int> covers{0};
    for (int i = 0; i < 8; ++i)
        lookups.emplace_back([&] { covers += platform::shellThumbnailForFile(path, 900).isValid() ? 1 : 0; });
    for (auto& lookup : lookups)
        lookup.join();
    EXPECT_EQ(covers, 0);
    EXPECT_FALSE(platform::shellThumbnailForFile(path, 900).isValid());
    // Eight parallel lookups and a ninth afterwards make nine requests but one read: the result is
    // remembered even when it is that there is no cover.
    EXPECT_EQ(platform::embeddedCoverReads() - before, 1);

    // Written again, with a cover now, it is another file.
    ASSERT_TRUE(
        test::writeFlacWithManyComments(file, 1000, test::pngBytes(test::solidImage(200, 200, juce::Colours::red))));
    EXPECT_TRUE(platform::shellThumbnailForFile(path, 900).isValid());
    // The same path with new contents costs exactly one more read, so the remembered missing cover
    // was not reused.
    EXPECT_EQ(platform::embeddedCoverReads() - before, 2);

    // Those that wait for a lookup get its cover.
    lookups.clear();
    for (int i = 0; i < 8; ++i)
        lookups.emplace_back([&] { covers += platform::shellThumbnailForFile(path, 900).isValid() ? 1 : 0; });
    for (auto& lookup : lookups)
        lookup.join();
    // covers was still 0 after the first group, so 8 means that each of these threads got a
    // picture.
    EXPECT_EQ(covers, 8);
}
