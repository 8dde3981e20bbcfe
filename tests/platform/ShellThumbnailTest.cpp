#include "platform/shell/ShellThumbnail.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

using namespace lumentide;

TEST(ShellThumbnail, EmbeddedCoversOfEveryTaggedFormat)
{
    test::TempFolder temp;
    const auto png = test::pngBytes(test::solidImage(400, 300, juce::Colour(0xff2050a0)));
    const std::pair<const char*, bool (*)(const juce::File&, const std::vector<uint8_t>&)> formats[] = {
        {"a.flac", test::writeFlacWithCover},
        {"b.mp3", test::writeMp3WithCover},
        {"c.wav", test::writeWavWithCover},
        {"d.dsf", test::writeDsfWithCover}};
    for (const auto& [name, write] : formats)
    {
        const auto file = temp.file(name);
        ASSERT_TRUE(write(file, png)) << name;
        const auto image = platform::shellThumbnailForFile(file.getFullPathName(), 900);
        ASSERT_TRUE(image.isValid()) << name;
        EXPECT_EQ(image.getWidth(), 400) << name;
        EXPECT_EQ(image.getHeight(), 300) << name;
        EXPECT_EQ(image.getPixelAt(200, 150), juce::Colour(0xff2050a0)) << name;

        // Scaled down to the asked size, never up.
        const auto small = platform::shellThumbnailForFile(file.getFullPathName(), 200);
        EXPECT_EQ(small.getWidth(), 200) << name;
        EXPECT_EQ(small.getHeight(), 150) << name;
    }
}

TEST(ShellThumbnail, TheDesktopCacheStandsInAndNothingGivesNull)
{
    test::ScopedTestHome home;
    test::TempFolder temp;
    const auto plain = temp.file("plain.wav");
    ASSERT_TRUE(plain.replaceWithText("not audio"));
    EXPECT_FALSE(platform::shellThumbnailForFile(plain.getFullPathName(), 900).isValid());
    EXPECT_FALSE(platform::shellThumbnailForFile(temp.file("missing.flac").getFullPathName(), 900).isValid());
    EXPECT_FALSE(platform::shellThumbnailForFile("relative.flac", 900).isValid());

    // The freedesktop cache names a thumbnail by the MD5 of the file's URI.
    const auto uri = "file://" + plain.getFullPathName();
    const auto name = juce::MD5(uri.toRawUTF8(), uri.getNumBytesAsUTF8()).toHexString() + ".png";
    const auto cached = home.home().getChildFile(".cache/thumbnails/large").getChildFile(name);
    ASSERT_TRUE(cached.getParentDirectory().createDirectory());
    ASSERT_TRUE(test::writeImageFile(cached, test::solidImage(256, 256, juce::Colours::red)));
    const auto image = platform::shellThumbnailForFile(plain.getFullPathName(), 128);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 128);
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 255);
}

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
