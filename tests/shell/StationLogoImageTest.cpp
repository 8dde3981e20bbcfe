// Downloaded logos and covers through the player's image decoder, and the logo tile's painting.
#include "radio/CoverImage.h"
#include "shell/StationLogoImage.h"
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/CoverFixtures.h"

using namespace lumentide;
using namespace lumentide::ui;

TEST(StationLogoImage, BrokenRasterLogosAndCoversAreRefused)
{
    for (const auto& broken : test::brokenImages())
    {
        EXPECT_FALSE(decodeLogoImage(broken.bytes.data(), broken.bytes.size()).isValid()) << broken.name;
        EXPECT_FALSE(decodeCoverImage(broken.bytes.data(), broken.bytes.size()).isValid()) << broken.name;
    }
    // The counterpart to the refusals: a sound 48 x 24 PNG still decodes, so the logo decoder is
    // not simply refusing everything.
    const auto png = test::pngBytes(test::solidImage(48, 24, juce::Colours::orange));
    EXPECT_EQ(decodeLogoImage(png.data(), png.size()).getWidth(), 48);
}

namespace
{
struct LogoTile : test::RadioPanelHarness
{
    LogoTile() { openPage(); }

    // Draws the complete page into an off-screen image, with a new Graphics each time, so no pass
    // depends on the window system asking for a repaint.
    void paint(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            juce::Graphics g(target);
            page->paintEntireComponent(g, true);
        }
    }

    juce::Image target{juce::Image::ARGB, 1656, 892, true};
};
} // namespace

TEST_F(LogoTile, TheVisiblePartOfALogoIsSearchedOncePerImage)
{
    juce::Image logo(juce::Image::ARGB, 1024, 1024, true);
    // Leaves a white 512 x 256 block inside transparent margins, so the visible part differs from
    // the full image.
    logo.clear({256, 384, 512, 256}, juce::Colours::white);
    probe().setStationLogo(logo);
    paint(6);
    // Six paints and one search: the bounds found by the first paint are kept for the others.
    EXPECT_EQ(probe().logoBoundsSearches(), 1);

    probe().setStationLogo(logo.createCopy()); // another image, even with the same pixels
    paint(3);
    EXPECT_EQ(probe().logoBoundsSearches(), 2);
    probe().setStationLogo({});
    paint(2);
    EXPECT_EQ(probe().logoBoundsSearches(), 2) << "no logo, no search";
}
