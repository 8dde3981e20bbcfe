#include "shell/painting/LayerCache.h"

namespace lumentide::ui
{
namespace
{
bool coversEveryPixel(const juce::Image& image)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() != 0xff)
                return false;
    return true;
}
} // namespace

void LayerCache::draw(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& key,
                      const std::function<void(juce::Graphics&)>& paintLayer, juce::Point<int> rasterOrigin)
{
    const float scale = std::max(0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int pixelWidth = juce::roundToInt(static_cast<float>(area.getWidth()) * scale);
    const int pixelHeight = juce::roundToInt(static_cast<float>(area.getHeight()) * scale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;
    if (!image.isValid() || image.getWidth() != pixelWidth || image.getHeight() != pixelHeight || imageKey != key
        || imageOrigin != rasterOrigin)
    {
        const juce::Point<int> origin(std::max(0, juce::roundToInt(static_cast<float>(rasterOrigin.x) * scale)),
                                      std::max(0, juce::roundToInt(static_cast<float>(rasterOrigin.y) * scale)));
        const juce::Rectangle<int> placed(origin.x, origin.y, pixelWidth, pixelHeight);
        juce::Image frame(juce::Image::ARGB, placed.getRight(), placed.getBottom(), true);
        {
            juce::Graphics layer(frame);
            layer.reduceClipRegion(placed);
            layer.addTransform(
                juce::AffineTransform::scale(static_cast<float>(pixelWidth) / static_cast<float>(area.getWidth()),
                                             static_cast<float>(pixelHeight) / static_cast<float>(area.getHeight()))
                    .translated(static_cast<float>(origin.x), static_cast<float>(origin.y)));
            paintLayer(layer);
        }
        image = origin.isOrigin() ? frame : frame.getClippedImage(placed).createCopy();
        imageKey = key;
        imageOrigin = rasterOrigin;
        // A layer that covers every pixel is copied rather than blended at each paint, which is most
        // of what a repaint over a cached ground costs.
        if (coversEveryPixel(image))
            image = image.convertedToFormat(juce::Image::RGB);
    }
    // The image matches the screen's pixels, so the nearest pixel is the right one.
    juce::Graphics::ScopedSaveState saved(g);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImage(image, area.toFloat());
}
} // namespace lumentide::ui
