#include "shell/painting/LayerCache.h"

#include <gtest/gtest.h>

using namespace lumentide::ui;

TEST(LayerCache, DrawsTheLayerAgainOnlyForANewSizeScaleOrKey)
{
    LayerCache cache;
    int drawn = 0;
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
        cache.draw(g, {5, 5, 20, 10}, "a", layer);
    }
    EXPECT_EQ(drawn, 1);
    // One image pixel to one screen pixel, at the area's place.
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB(), 0xff204060u);
    EXPECT_EQ(image.getPixelAt(14, 14).getARGB(), 0xff204060u);
    EXPECT_EQ(image.getPixelAt(15, 5).getARGB(), 0xffa0c0e0u);
    EXPECT_EQ(image.getPixelAt(4, 5).getAlpha(), 0);

    juce::Graphics g(image);
    cache.draw(g, {5, 5, 20, 10}, "b", layer);
    EXPECT_EQ(drawn, 2);
    cache.draw(g, {0, 0, 30, 10}, "b", layer);
    EXPECT_EQ(drawn, 3);
    g.addTransform(juce::AffineTransform::scale(0.5f));
    cache.draw(g, {0, 0, 30, 10}, "b", layer);
    EXPECT_EQ(drawn, 4);
    cache.invalidate();
    cache.draw(g, {0, 0, 30, 10}, "b", layer);
    EXPECT_EQ(drawn, 5);
    cache.draw(g, {0, 0, 0, 10}, "b", layer);
    EXPECT_EQ(drawn, 5) << "nothing to draw";
}
