/*
 * Checks when LayerCache runs the layer callback it is given, and that what it puts on the target
 * equals painting the layer directly. Callbacks count their own runs, which shows whether a draw
 * reused the kept image. The pixel tests cover opaque and translucent layers, rounded shapes at
 * several places, and a scaled view repainted in parts. paintCard() and differingPixels() serve
 * the later tests, where the caller also passes the point at which the layer's origin falls on the
 * target.
 */
#include "shell/painting/LayerCache.h"

#include <gtest/gtest.h>

using namespace lumentide::ui;

TEST(LayerCache, DrawsTheLayerAgainOnlyForANewSizeScaleOrKey)
{
    // The steps below depend on their order: each draw is judged against the image the draw before
    // it left in the cache.
    LayerCache cache;
    int drawn = 0;
    // Paints from (0, 0) whatever the area's position; the cache moves the result to the area.
    const auto layer = [&drawn](juce::Graphics& g)
    {
        ++drawn;
        g.setColour(juce::Colour(0xff204060));
        g.fillRect(0, 0, 10, 10);
        g.setColour(juce::Colour(0xffa0c0e0));
        g.fillRect(10, 0, 10, 10);
    };
    juce::Image image(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(image);
        cache.draw(g, {5, 5, 20, 10}, "a", layer);
        // Same size, scale and key as the draw before, so the callback must not run again.
        cache.draw(g, {5, 5, 20, 10}, "a", layer);
    }
    EXPECT_EQ(drawn, 1);
    // One image pixel to one screen pixel, at the area's place.
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB(), 0xff204060u);
    // The area covers x 5 to 24 and y 5 to 14, and the layer changes colour at its own x = 10, so
    // 14 is the last column of the first colour and 15 the first of the second.
    EXPECT_EQ(image.getPixelAt(14, 14).getARGB(), 0xff204060u);
    EXPECT_EQ(image.getPixelAt(15, 5).getARGB(), 0xffa0c0e0u);
    // One column left of the area is still transparent, so nothing spilled over the edge.
    EXPECT_EQ(image.getPixelAt(4, 5).getAlpha(), 0);

    juce::Graphics g(image);
    cache.draw(g, {5, 5, 20, 10}, "b", layer);
    EXPECT_EQ(drawn, 2);
    // The key stays "b" while the width grows from 20 to 30, so the size alone must force a new
    // image.
    cache.draw(g, {0, 0, 30, 10}, "b", layer);
    EXPECT_EQ(drawn, 3);
    // Area and key stay the same from here on; only the scale changes, and after that only the
    // call to invalidate().
    g.addTransform(juce::AffineTransform::scale(0.5f));
    cache.draw(g, {0, 0, 30, 10}, "b", layer);
    EXPECT_EQ(drawn, 4);
    cache.invalidate();
    cache.draw(g, {0, 0, 30, 10}, "b", layer);
    EXPECT_EQ(drawn, 5);
    // A zero width returns without running the callback, even though the size differs from the
    // kept one.
    cache.draw(g, {0, 0, 0, 10}, "b", layer);
    EXPECT_EQ(drawn, 5) << "nothing to draw";
}

TEST(LayerCache, LaysTheSamePixelsWhetherTheLayerCoversAllOrShowsTheGroundThrough)
{
    struct Case
    {
        const char* name;
        juce::uint32 second; // the colour over the right half; the left half is always opaque
    };
    for (const auto& c : {Case{"opaque", 0xffa0c0e0u}, Case{"translucent", 0x80a0c0e0u}, Case{"clear", 0u}})
    {
        const auto layer = [&c](juce::Graphics& g)
        {
            g.setColour(juce::Colour(0xff204060));
            g.fillRect(0, 0, 10, 10);
            g.setColour(juce::Colour(c.second));
            g.fillRect(10, 0, 10, 10);
        };
        const auto ground = [](juce::Image& image) { image.clear(image.getBounds(), juce::Colour(0xff603020)); };
        juce::Image cached(juce::Image::ARGB, 30, 20, true), fresh(juce::Image::ARGB, 30, 20, true);
        ground(cached);
        ground(fresh);
        LayerCache cache;
        for (int paint = 0; paint < 2; ++paint)
        {
            // The ground is laid afresh before each paint, otherwise the translucent half would
            // blend over itself. The comparison therefore sees the second paint only, the one that
            // can come from the kept image.
            ground(cached);
            juce::Graphics g(cached);
            cache.draw(g, {5, 5, 20, 10}, "a", layer);
        }
        {
            // The layer drawn on its own and then laid over the ground.
            juce::Image alone(juce::Image::ARGB, 20, 10, true);
            juce::Graphics layerGraphics(alone);
            layer(layerGraphics);
            juce::Graphics g(fresh);
            g.drawImageAt(alone, 5, 5);
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(cached.getPixelAt(x, y).getARGB(), fresh.getPixelAt(x, y).getARGB())
                    << c.name << " at " << x << "," << y;
    }
}

namespace
{
// An opaque ground with a rounded card and its outline, as a view paints its backdrop.
void paintCard(juce::Graphics& g)
{
    // fillAll() covers the whole clip region, not just the card, so a caller painting directly
    // must first clip to the layer's area. The card ends at x = 797 and y = 79, inside the 800 by
    // 86 area the tests use.
    g.fillAll(juce::Colour(0xff0b1116));
    const juce::Rectangle<float> card(2.0f, 7.0f, 795.0f, 72.0f);
    g.setColour(juce::Colour(0xff161e25));
    g.fillRoundedRectangle(card, 5.0f);
    g.setColour(juce::Colour(0xcc2a3540));
    g.drawRoundedRectangle(card, 5.0f, 1.0f);
}

// Walks the whole of a and reads b shifted by bAt, so a small repaint can be held against its
// place in a full window: pixel (0, 0) of a is compared with pixel bAt of b.
int differingPixels(const juce::Image& a, const juce::Image& b, juce::Point<int> bAt = {})
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x + bAt.x, y + bAt.y) ? 1 : 0;
    return differing;
}
} // namespace

TEST(LayerCache, CurvesComeOutAsADirectPaintsWhereverTheAreaLies)
{
    const auto layer = [](juce::Graphics& g) { paintCard(g); };
    // One cache serves all three places with the same size and key, so the origin is the only
    // thing that changes between draws.
    LayerCache cache;
    for (const auto place : {juce::Point<int>(379, 356), juce::Point<int>(1, 2), juce::Point<int>(613, 97)})
    {
        const juce::Rectangle<int> area(place.x, place.y, 800, 86);
        juce::Image cached(juce::Image::RGB, area.getRight() + 3, area.getBottom() + 3, true);
        juce::Image direct(cached.getFormat(), cached.getWidth(), cached.getHeight(), true);
        {
            juce::Graphics g(cached);
            g.setOrigin(place);
            cache.draw(g, area.withZeroOrigin(), "card", layer, place.toFloat());
        }
        {
            juce::Graphics g(direct);
            g.setOrigin(place);
            // Without this clip the layer's fillAll() would paint the margin beyond the area too.
            g.reduceClipRegion(area.withZeroOrigin());
            layer(g);
        }
        int differing = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                differing += cached.getPixelAt(x, y) != direct.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "at " << place.toString();
    }
}

TEST(LayerCache, AScaledViewCopiesWhatADirectPaintLaysAndKeepsItForPartialRepaints)
{
    // A window smaller than the design: the whole view scaled and centred, so its corner falls
    // between pixels. A copy resampled at the screen's scale would shift edges by part of a pixel.
    const auto design = juce::AffineTransform::scale(936.0f / 980.0f).translated(37.7f, 0.0f);
    for (const auto place : {juce::Point<int>(379, 356), juce::Point<int>(1, 2), juce::Point<int>(613, 97)})
    {
        SCOPED_TRACE(place.toString().toStdString());
        int drawn = 0;
        const auto layer = [&drawn](juce::Graphics& g)
        {
            ++drawn;
            paintCard(g);
        };
        const juce::Rectangle<int> area(800, 86);
        // Where the view's corner falls in window pixels, fractions kept: place (1, 2) gives about
        // (38.66, 1.91).
        const auto rasterOrigin = place.toFloat().transformedBy(design);
        const juce::Rectangle<int> window(1680, 560);
        // Cache and counter are new for each place, so the final count covers one full paint and
        // three partial ones.
        LayerCache cache;
        juce::Image direct(juce::Image::RGB, window.getWidth(), window.getHeight(), true);
        juce::Image cached(direct.getFormat(), direct.getWidth(), direct.getHeight(), true);
        {
            juce::Graphics g(direct);
            g.addTransform(design);
            // Set after the scale, so the place is in design units and gets scaled as well, which
            // agrees with rasterOrigin.
            g.setOrigin(place);
            g.reduceClipRegion(area);
            paintCard(g);
        }
        {
            juce::Graphics g(cached);
            g.addTransform(design);
            g.setOrigin(place);
            cache.draw(g, area, "card", layer, rasterOrigin);
        }
        EXPECT_EQ(differingPixels(cached, direct), 0);

        // Repaints of parts of the window, each painted into its own image as the window's peer does.
        const auto onScreen = area.toFloat()
                                  .transformedBy(juce::AffineTransform::translation(place.toFloat()))
                                  .transformedBy(design)
                                  .getSmallestIntegerContainer();
        // A strip at the left edge, the part right of the middle, and a band nine rows high
        // starting three rows below the top. For place (1, 2) onScreen runs from (38, 1) to (803,
        // 85), so the second part starts at x = 427.
        for (const auto dirty : {onScreen.withWidth(30), onScreen.withTrimmedLeft(onScreen.getWidth() / 2 + 7),
                                 onScreen.withTrimmedTop(5).withHeight(9).translated(0, -2)})
        {
            juce::Image part(juce::Image::RGB, dirty.getWidth(), dirty.getHeight(), true);
            {
                // The negative origin shifts window coordinates so that the dirty rectangle's
                // corner becomes pixel (0, 0) of the part.
                juce::LowLevelGraphicsSoftwareRenderer context(part, -dirty.getPosition(), dirty.withZeroOrigin());
                juce::Graphics g(context);
                g.addTransform(design);
                g.setOrigin(place);
                // The origin passed is still the one in the window, not in the part; the kept
                // image has to serve both kinds of target.
                cache.draw(g, area, "card", layer, rasterOrigin);
            }
            EXPECT_EQ(differingPixels(part, direct, dirty.getPosition()), 0) << dirty.toString();
        }
        EXPECT_EQ(drawn, 1) << "every repaint copies the one image";
    }
}
