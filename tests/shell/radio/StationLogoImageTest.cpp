// Downloaded logos and covers through the player's image decoder, and the logo tile's painting.
#include "radio/nowplaying/CoverImage.h"
#include "shell/radio/StationLogoImage.h"
#include "tests/shell/support/RadioPanelHarness.h"
#include "tests/support/CoverFixtures.h"

using namespace lumentide;
using namespace lumentide::ui;

// Checks the logo path from downloaded bytes to painted pixels: broken data decodes to an invalid
// image, a large logo is cut and reduced before the page keeps it, and the tile paints a cached,
// scaled copy of the visible part. The painting tests share a harness that opens a page and paints
// it into an off-screen image, and they read the page's counters through its probe to tell cached
// work from repeated work. The picture comparison draws the logo directly over an empty tile and
// holds the page's own painting against that. The size and bounds tests need no page and call the
// image functions alone.
TEST(StationLogoImage, BrokenRasterLogosAndCoversAreRefused)
{
    for (const auto& broken : test::brokenImages())
    {
        EXPECT_FALSE(decodeLogoImage(broken.bytes.data(), broken.bytes.size()).isValid()) << broken.name;
        EXPECT_FALSE(decodeCoverImage(broken.bytes.data(), broken.bytes.size()).isValid()) << broken.name;
    }
    // A sound PNG still decodes at its full width, so the refusals above can't come from a decoder
    // that refuses everything.
    const auto png = test::pngBytes(test::solidImage(48, 24, juce::Colours::orange));
    EXPECT_EQ(decodeLogoImage(png.data(), png.size()).getWidth(), 48);
}

namespace
{
// A page opened once per test and painted off screen, with no window or message loop needed for a
// paint.
struct LogoTile : test::RadioPanelHarness
{
    LogoTile() { openPage(); }

    void paint(int times)
    {
        for (int i = 0; i < times; ++i)
        {
            juce::Graphics g(target);
            page->paintEntireComponent(g, true);
        }
    }

    // The page as a screen with the given pixel scale shows it.
    juce::Image paintAt(float scale)
    {
        juce::Image screen(juce::Image::ARGB, juce::roundToInt(1656 * scale), juce::roundToInt(892 * scale), true);
        juce::Graphics g(screen);
        // The scale goes into the context's transform, not into the page's size, so the layout
        // stays that of 1656 by 892 and a scale of 2 gives 3312 by 1784 pixels.
        g.addTransform(juce::AffineTransform::scale(scale));
        page->paintEntireComponent(g, true);
        return screen;
    }

    juce::Image target{juce::Image::ARGB, 1656, 892, true};
};
} // namespace

// The two counters follow different keys: the search for the visible part depends on the image
// alone, the scaled copy on the image and the pixel scale. Painting at another scale may therefore
// add a scaling but never a search.
TEST_F(LogoTile, TheVisiblePartOfALogoIsSearchedOncePerImage)
{
    juce::Image logo(juce::Image::ARGB, 1024, 1024, true);
    logo.clear({256, 384, 512, 256}, juce::Colours::white);
    probe().setStationLogo(logo);
    paint(6);
    EXPECT_EQ(probe().logoBoundsSearches(), 1);
    EXPECT_EQ(probe().logoScalings(), 1) << "scaled once, then copied";
    paintAt(2.0f);
    paintAt(2.0f);
    EXPECT_EQ(probe().logoScalings(), 2) << "once more for another pixel scale";
    EXPECT_EQ(probe().logoBoundsSearches(), 1);

    // A copy has pixel data of its own, so it counts as a new image: both the search and the
    // scaling run again, the latter from 2 to 3.
    probe().setStationLogo(logo.createCopy()); // another image, even with the same pixels
    paint(3);
    EXPECT_EQ(probe().logoBoundsSearches(), 2);
    EXPECT_EQ(probe().logoScalings(), 3);
    probe().setStationLogo({});
    paint(2);
    EXPECT_EQ(probe().logoBoundsSearches(), 2) << "no logo, no search";
}

namespace
{
// Fills the given area with an orange to navy gradient that grows more transparent, and puts a
// white disc in its middle third. The area's edges show a wrong cut, the gradient a shift or a
// wrong blend, and the disc gives a colour that can be counted. Outside the area an ARGB image
// stays transparent, while an RGB one has no alpha and is black there.
juce::Image gradientLogo(juce::Image::PixelFormat format, int width, int height, juce::Rectangle<int> shown)
{
    juce::Image logo(format, width, height, true);
    juce::Graphics g(logo);
    g.setGradientFill(juce::ColourGradient(juce::Colours::orange, shown.getTopLeft().toFloat(),
                                           juce::Colours::navy.withAlpha(0.6f), shown.getBottomRight().toFloat(),
                                           false));
    g.fillRect(shown);
    g.setColour(juce::Colours::white);
    g.fillEllipse(shown.reduced(shown.getWidth() / 3, shown.getHeight() / 3).toFloat());
    return logo;
}
} // namespace

// The tile copies a scaled copy of the logo; it looks as the logo drawn straight into the tile did.
TEST_F(LogoTile, TheScaledCopyShowsWhatDrawingTheLogoDirectlyShowed)
{
    struct Case
    {
        const char* name;
        juce::Image logo;
        float scale;
    };
    const std::vector<Case> cases{
        {"large and mostly transparent", gradientLogo(juce::Image::ARGB, 4096, 4096, {1024, 1365, 2048, 1365}), 1.0f},
        {"large on a screen of pixel scale 2", gradientLogo(juce::Image::ARGB, 4096, 4096, {1024, 1365, 2048, 1365}),
         2.0f},
        {"opaque and wide", gradientLogo(juce::Image::RGB, 300, 120, {0, 0, 300, 120}), 1.0f},
        {"small, scaled up", gradientLogo(juce::Image::ARGB, 40, 30, {5, 3, 24, 20}), 1.0f},
    };
    for (const auto& c : cases)
    {
        // What the tile showed before: the visible part drawn straight over the empty tile.
        probe().setStationLogo(
            juce::Image(c.logo.getFormat() == juce::Image::RGB ? juce::Image::ARGB : c.logo.getFormat(),
                        c.logo.getWidth(), c.logo.getHeight(), true));
        auto expected = paintAt(c.scale);
        const int top = probe().heroTop();
        // These numbers repeat the tile's place on the page, so they must change with its layout.
        const juce::Rectangle<int> box(47, top + 27, 130, 130);
        const auto visible = visibleLogoBounds(c.logo);
        // The smaller ratio makes the whole visible part fit, centred, with its proportions kept.
        // For the 24 by 20 part the ratios are 5.42 and 6.5, so it is drawn 130 by 108; the 300 by
        // 120 logo comes out 130 by 52.
        const double fit = std::min(130.0 / visible.getWidth(), 130.0 / visible.getHeight());
        const int width = juce::roundToInt(visible.getWidth() * fit);
        const int height = juce::roundToInt(visible.getHeight() * fit);
        const auto target = juce::Rectangle<int>(width, height).withCentre(box.getCentre());
        {
            juce::Graphics g(expected);
            g.addTransform(juce::AffineTransform::scale(c.scale));
            g.reduceClipRegion(box);
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.drawImage(c.logo, target.getX(), target.getY(), width, height, visible.getX(), visible.getY(),
                        visible.getWidth(), visible.getHeight());
        }

        probe().setStationLogo(c.logo);
        // Read after the logo is set and before it is painted, so that the one paint below
        // accounts for the whole difference, whatever the blank logo added.
        const int scalings = probe().logoScalings();
        const auto shown = paintAt(c.scale);
        EXPECT_EQ(probe().logoScalings(), scalings + 1) << c.name;
        // The tile in screen pixels: 130 by 130 at scale 1, 260 by 260 at scale 2.
        const auto area = (box.toFloat() * c.scale).getSmallestIntegerContainer();
        const auto compare = [&](const juce::Image& painted)
        {
            struct
            {
                int worst = 0, logoPixels = 0, over2 = 0;
                double mean = 0;
            } d;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto a = painted.getPixelAt(x, y), b = expected.getPixelAt(x, y);
                    const int off = std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                              std::abs(a.getBlue() - b.getBlue())});
                    d.worst = std::max(d.worst, off);
                    d.over2 += off > 2;
                    d.mean += off;
                    // Orange has no blue and navy no red, so the gradient between them never has
                    // both channels high.
                    d.logoPixels += a.getRed() > 200 && a.getBlue() > 200; // the white disc
                }
            d.mean /= area.getWidth() * area.getHeight();
            return d;
        };
        const auto direct = compare(shown);
        EXPECT_LE(direct.worst, 2) << c.name;
        // The floor grows with the area, 100 pixels at scale 1 and 400 at scale 2. It keeps two
        // equally empty pictures from passing as a match.
        EXPECT_GT(direct.logoPixels, 100 * c.scale * c.scale) << c.name << ": the logo is drawn";

        // What the page keeps of a large logo looks the same. It was averaged down, where drawing the
        // large logo straight in samples it, so edges (the disc's, the part's) may differ; the rest not.
        probe().setStationLogo(pageLogo(c.logo));
        const auto kept = compare(paintAt(c.scale));
        // A twentieth of the tile may differ by more than 2: 845 of 16900 pixels at scale 1.
        const int tilePixels = area.getWidth() * area.getHeight();
        EXPECT_LE(kept.mean, 1.0) << c.name;
        EXPECT_LE(kept.over2, tilePixels / 20) << c.name << ", worst " << kept.worst;
        EXPECT_GT(kept.logoPixels, 100 * c.scale * c.scale) << c.name << ": the logo is drawn";
    }
}

// A logo with a side above the limit is first cut to its visible part, and reduced only if that
// part is still too long, its longer side then landing on the limit. The order matters: the 2000
// by 2000 logo keeps its 300 by 200 part at full detail, which reducing first would have blurred.
// With nothing visible there is nothing to cut to, so the whole image is reduced.
TEST(PageLogo, OnlyLargeLogosAreCutToTheirVisiblePartAndReduced)
{
    const int most = largestPageLogoSide;
    struct Case
    {
        const char* name;
        juce::Image logo;
        juce::Rectangle<int> expected;
    };
    const std::vector<Case> cases{
        {"mostly transparent, cut then reduced",
         gradientLogo(juce::Image::ARGB, 4096, 4096, {1024, 1365, 2048, 1365}),
         {most, juce::roundToInt(1365.0 * most / 2048)}},
        {"opaque and wide, reduced",
         gradientLogo(juce::Image::RGB, 3000, 1000, {0, 0, 3000, 1000}),
         {most, juce::roundToInt(1000.0 * most / 3000)}},
        {"large with a small visible part, cut only",
         gradientLogo(juce::Image::ARGB, 2000, 2000, {700, 900, 300, 200}),
         {300, 200}},
        {"nothing visible, reduced whole", juce::Image(juce::Image::ARGB, 2 * most, most, true), {most, most / 2}},
        {"tall",
         gradientLogo(juce::Image::ARGB, 500, 3120, {0, 0, 500, 3120}),
         {juce::roundToInt(500.0 * most / 3120), most}},
    };
    for (const auto& c : cases)
    {
        const auto reduced = pageLogo(c.logo);
        EXPECT_EQ(reduced.getBounds(), c.expected) << c.name;
        EXPECT_EQ(reduced.getFormat(), juce::Image::ARGB) << c.name;
    }
    // Logos the page can search and scale cheaply come back as they are, with their margins.
    for (const auto& small :
         {juce::Image(juce::Image::ARGB, most, most, true), gradientLogo(juce::Image::RGB, 40, 30, {5, 3, 24, 20})})
        EXPECT_TRUE(pageLogo(small) == small);
    EXPECT_FALSE(pageLogo({}).isValid());

    // Each reduced pixel is the mean of the area it covers: a 2-pixel checker of opaque red and
    // transparent reduced by 2 is red at half alpha everywhere.
    juce::Image checker(juce::Image::ARGB, 2 * most, 2, true);
    for (int x = 0; x < checker.getWidth(); ++x)
        checker.setPixelAt(x, x % 2, juce::Colours::red);
    const auto half = pageLogo(checker);
    ASSERT_EQ(half.getBounds(), juce::Rectangle<int>(most, 1));
    // Two of the four pixels in each block are opaque, so alpha is 255 / 2, rounded to 128. Red
    // stays 255 because colour is weighted by alpha; a plain mean would let the transparent pixels
    // darken it to about 128. The first and last columns show that nothing from beyond the edge is
    // mixed in.
    for (int x : {0, most / 2, most - 1})
    {
        EXPECT_EQ(half.getPixelAt(x, 0).getAlpha(), 128) << x;
        EXPECT_EQ(half.getPixelAt(x, 0).getRed(), 255) << x;
        EXPECT_EQ(half.getPixelAt(x, 0).getGreen(), 0) << x;
    }
}

// The expected bounds are the union of the filled areas. For the plus, columns 10 to 53 come from
// the bar and rows 5 to 34 from the post. In the case with narrow rows, the first row sets both
// sides and the last one only the bottom, so a search must neither stop at the narrow rows nor
// shrink to them.
TEST(LogoTileBounds, TheVisiblePartOfShapesThatWidenRowByRow)
{
    struct Case
    {
        const char* name;
        juce::Image::PixelFormat format;
        std::vector<juce::Rectangle<int>> shown; // each filled with alpha 13, just above the limit
        juce::Rectangle<int> expected;
    };
    const std::vector<Case> cases{
        {"top left pixel", juce::Image::ARGB, {{0, 0, 1, 1}}, {0, 0, 1, 1}},
        {"bottom right pixel", juce::Image::ARGB, {{63, 47, 1, 1}}, {63, 47, 1, 1}},
        {"a plus, widest in the middle", juce::Image::ARGB, {{30, 5, 4, 30}, {10, 18, 44, 4}}, {10, 5, 44, 30}},
        {"narrow rows between wide ones",
         juce::Image::ARGB,
         {{5, 2, 50, 1}, {30, 3, 2, 20}, {8, 40, 40, 1}},
         {5, 2, 50, 39}},
        {"single channel", juce::Image::SingleChannel, {{12, 9, 3, 7}}, {12, 9, 3, 7}},
    };
    for (const auto& c : cases)
    {
        // The image starts fully transparent, so only the areas cleared to alpha 13 can count. The
        // cast selects the alpha overload that runs from 0 to 255; the other takes a float from 0
        // to 1.
        juce::Image logo(c.format, 64, 48, true);
        for (const auto& area : c.shown)
            logo.clear(area, juce::Colours::white.withAlpha(uint8_t(13)));
        EXPECT_EQ(visibleLogoBounds(logo), c.expected) << c.name;
    }
}
