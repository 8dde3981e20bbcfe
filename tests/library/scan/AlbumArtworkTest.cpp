#include "library/scan/AlbumArtwork.h"
#include "platform/files/PathKey.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
const CoverGuard never = [] { return false; };

struct CoverFolder : ::testing::Test
{
    // An image file of one colour; its colour tells the tests which file was chosen.
    void image(const juce::String& path, int width, int height, juce::uint32 colour)
    {
        const auto file = temp.file(path);
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(test::writeImageFile(file, test::solidImage(width, height, juce::Colour(colour))));
    }
    juce::Colour coverColour(const juce::String& folder) const
    {
        const auto cover = resolveCover(temp.file(folder).getFullPathName(), never);
        if (!cover.isValid())
            return {};
        // JPEG shifts a channel by a step or two: each is taken as off or full.
        const auto pixel = cover.getPixelAt(cover.getWidth() / 2, cover.getHeight() / 2);
        const auto full = [](juce::uint8 channel) { return static_cast<juce::uint8>(channel > 127 ? 255 : 0); };
        return juce::Colour(full(pixel.getRed()), full(pixel.getGreen()), full(pixel.getBlue()));
    }
    bool hasCover(const juce::String& folder) const
    {
        return resolveCover(temp.file(folder).getFullPathName(), never).isValid();
    }

    test::TempFolder temp;
};
} // namespace

TEST_F(CoverFolder, NamedCoversComeFirstInStemOrderAndDiscFoldersUseTheirParent)
{
    image("A/folder.png", 50, 50, 0xff0000ff);
    image("A/Cover.JPG", 50, 50, 0xffff0000);
    image("A/front_big.png", 600, 600, 0xff00ff00);
    EXPECT_EQ(coverColour("A"), juce::Colour(0xffff0000)) << "cover before folder, in any letter case";

    image("Box/folder.png", 40, 40, 0xff0000ff);
    ASSERT_TRUE(temp.file("Box/CD2").createDirectory());
    EXPECT_EQ(coverColour("Box/CD2"), juce::Colour(0xff0000ff));
    // Only a folder named as a disc looks at its parent: the album in "Discovery" has no cover here.
    for (const char* disc : {"Box/Disc 1 - Live", "Box/cd01 (bonus)"})
    {
        ASSERT_TRUE(temp.file(disc).createDirectory());
        EXPECT_EQ(coverColour(disc), juce::Colour(0xff0000ff)) << disc;
    }
    for (const char* album : {"Box/Extras", "Box/Discovery", "Box/CDQ"})
    {
        ASSERT_TRUE(temp.file(album).createDirectory());
        EXPECT_FALSE(hasCover(album)) << album;
    }

    // Named covers have no size limit; the scored search does.
    image("Small/front.jpg", 299, 299, 0xff00ff00);
    EXPECT_TRUE(hasCover("Small"));
    image("Tiny/scan.png", 299, 299, 0xff00ff00);
    EXPECT_FALSE(hasCover("Tiny"));

    // A full-size scan is kept at the cover limit, in its proportions.
    image("Scan/cover.png", 1500, 1200, 0xff00ff00);
    const auto kept = resolveCover(temp.file("Scan").getFullPathName(), never);
    EXPECT_EQ(kept.getWidth(), coverSideLimit);
    EXPECT_EQ(kept.getHeight(), coverSideLimit * 4 / 5);
    const auto cached = temp.file("Cache/scan.png");
    ASSERT_TRUE(writeArtworkFileOnce(cached, kept));
    EXPECT_EQ(loadArtworkFile(cached).getWidth(), coverSideLimit);
    // A cache file of a larger picture is none the player wrote: refused from its header.
    EXPECT_FALSE(loadArtworkFile(temp.file("Scan/cover.png")).isValid());
}

TEST_F(CoverFolder, TheScoredSearchSkipsDisqualifiedAndBadlyShapedImages)
{
    image("S/back.jpg", 800, 800, 0xffff0000);
    image("S/scan_front_600x600.png", 600, 600, 0xff00ff00);
    image("S/discogs.png", 900, 900, 0xff0000ff);
    EXPECT_EQ(coverColour("S"), juce::Colour(0xff00ff00));

    image("Tall/poster_free.png", 1000, 1400, 0xff00ff00); // "poster" disqualifies anyway
    image("Tall/scan.png", 1000, 1400, 0xff00ff00);        // aspect 0.714
    EXPECT_FALSE(hasCover("Tall"));

    // Equal scores: the first listed wins.
    image("Tie/b.png", 500, 500, 0xff0000ff);
    image("Tie/a.png", 500, 500, 0xffff0000);
    EXPECT_EQ(coverColour("Tie"), juce::Colour(0xffff0000));

    // A bonus word outweighs size.
    image("Bonus/huge.png", 1200, 1200, 0xff0000ff);
    image("Bonus/my folder.png", 400, 400, 0xffff0000);
    EXPECT_EQ(coverColour("Bonus"), juce::Colour(0xffff0000));
}

TEST_F(CoverFolder, TrackThumbnailsComeBeforeTheScoredSearchAndAreChecked)
{
    image("T/scan.png", 600, 600, 0xffff0000);
    ASSERT_TRUE(test::writeFlacWithCover(temp.file("T/10.flac"),
                                         test::pngBytes(test::solidImage(500, 500, juce::Colour(0xff0000ff)))));
    ASSERT_TRUE(test::writeFlacWithCover(temp.file("T/2.flac"),
                                         test::pngBytes(test::solidImage(100, 100, juce::Colour(0xff00ff00)))));
    // "2" before "10": its 100 x 100 cover is too small, so the next track's counts.
    EXPECT_EQ(coverColour("T"), juce::Colour(0xff0000ff));

    ASSERT_TRUE(temp.file("Narrow").createDirectory());
    const auto narrow = temp.file("Narrow/01.mp3");
    ASSERT_TRUE(test::writeMp3WithCover(narrow, test::pngBytes(test::solidImage(900, 1300, juce::Colours::red))));
    EXPECT_FALSE(loadShellThumbnail(narrow).isValid()) << "aspect 0.69";
    EXPECT_FALSE(hasCover("Narrow"));
}

TEST_F(CoverFolder, TheGuardStopsTheSearchBeforeAnyFile)
{
    image("G/cover.jpg", 50, 50, 0xffff0000);
    int asked = 0;
    EXPECT_FALSE(resolveCover(temp.file("G").getFullPathName(), [&asked] { return ++asked > 0; }).isValid());
    EXPECT_EQ(asked, 1);
    // A guard that starts to hold halfway drops the best image found so far.
    image("H/scan.png", 600, 600, 0xffff0000);
    image("H/scan2.png", 600, 600, 0xffff0000);
    int calls = 0;
    // Asked once first, once per named cover (28), once before the thumbnails, then once per image.
    const auto holdsLate = [&calls] { return ++calls > 31; };
    EXPECT_FALSE(resolveCover(temp.file("H").getFullPathName(), holdsLate).isValid());
}

TEST(AlbumArtwork, AccentColourSamplesASevenBySevenGrid)
{
    EXPECT_EQ(artworkAccentColour({}), juce::Colour(0xff764818));
    const auto black = artworkAccentColour(test::solidImage(64, 64, juce::Colours::black));
    EXPECT_NEAR(black.getBrightness(), 0.24f, 0.005f);
    const auto orange = artworkAccentColour(test::solidImage(10, 10, juce::Colour(200, 100, 50)));
    EXPECT_NEAR(orange.getSaturation(), 0.58f, 0.01f);
    EXPECT_NEAR(orange.getBrightness(), 0.48f, 0.005f);

    // 14 wide: samples at x 1, 3, ... 13; three of seven columns fall in the white left half.
    auto split = test::solidImage(14, 14, juce::Colours::black);
    split.clear({0, 0, 7, 14}, juce::Colours::white);
    EXPECT_NEAR(artworkAccentColour(split).getBrightness(), 109.0f / 255.0f, 0.005f);
}

TEST(AlbumArtwork, KeysOfNetworkAlbumsNameTheShare)
{
    juce::Array<NetworkSource> sources;
    sources.add({"", "", NetworkState::Online});
    sources.add({"smb://nas/music/", "/mnt/nas", NetworkState::Online});
    EXPECT_EQ(artworkKeyFor(sources, "/mnt/nas"), "smb://nas/music/") << "the share as stored";
    EXPECT_EQ(artworkKeyFor(sources, "/mnt/NAS/Artist/Album"), "\\\\nas\\music/Artist/Album");
    EXPECT_EQ(artworkKeyFor(sources, "/mnt/nas2/Album"), "/mnt/nas2/Album");
    EXPECT_EQ(artworkKeyFor(sources, "/home/me/Album"), "/home/me/Album");

    EXPECT_TRUE(isNetworkLibraryPath(sources, "/mnt/nas/Album"));
    EXPECT_TRUE(isNetworkLibraryPath(sources, "\\\\nas\\music"));
    EXPECT_FALSE(isNetworkLibraryPath(sources, "/mnt/nas2"));
}

TEST(AlbumArtwork, TheCacheFileIsWrittenOnceAndNeverTruncated)
{
    test::ScopedTestHome home;
    const auto file = artworkCacheFileFor("\\\\nas\\music/Artist/Album");
    EXPECT_EQ(file.getParentDirectory(), home.dataFolder().getChildFile("LibraryIndex/Artwork"));
    EXPECT_TRUE(file.getParentDirectory().isDirectory());
    EXPECT_EQ(file.getFileName(), platform::pathKey("\\\\nas\\music/Artist/Album") + ".png");

    EXPECT_FALSE(loadArtworkFile(file).isValid());
    ASSERT_TRUE(writeArtworkFileOnce(file, test::solidImage(32, 32, juce::Colours::red)));
    EXPECT_EQ(loadArtworkFile(file).getPixelAt(3, 3), juce::Colours::red);
    EXPECT_FALSE(writeArtworkFileOnce(file, test::solidImage(32, 32, juce::Colours::blue)));
    EXPECT_EQ(loadArtworkFile(file).getPixelAt(3, 3), juce::Colours::red);

    // A write that cannot happen leaves nothing a later load would take for a cover.
    const auto blocker = home.home().getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    EXPECT_FALSE(writeArtworkFileOnce(blocker.getChildFile("a.png"), test::solidImage(8, 8, juce::Colours::red)));
    EXPECT_FALSE(blocker.getChildFile("a.png").exists());
    ASSERT_TRUE(file.replaceWithText("not a picture"));
    EXPECT_FALSE(loadArtworkFile(file).isValid());
}

TEST_F(CoverFolder, BrokenCoversAndCachedArtworkAreRefusedWithoutACrash)
{
    // Each broken file takes the place a sound cover would win; the next candidate shows instead.
    image("Album/folder.png", 40, 40, 0xff0000ff);
    const auto cover = temp.file("Album/cover.png");
    const auto cached = temp.file("Artwork.png");
    for (const auto& broken : test::brokenImages())
    {
        ASSERT_TRUE(cover.replaceWithData(broken.bytes.data(), broken.bytes.size()));
        EXPECT_EQ(coverColour("Album"), juce::Colour(0xff0000ff)) << broken.name;
        ASSERT_TRUE(cached.replaceWithData(broken.bytes.data(), broken.bytes.size()));
        EXPECT_FALSE(loadArtworkFile(cached).isValid()) << broken.name;
    }
}
