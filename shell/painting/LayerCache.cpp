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
                      const std::function<void(juce::Graphics&)>& paintLayer)
{
    const float scale = std::max(0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int pixelWidth = juce::roundToInt(static_cast<float>(area.getWidth()) * scale);
    const int pixelHeight = juce::roundToInt(static_cast<float>(area.getHeight()) * scale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;
    if (!image.isValid() || image.getWidth() != pixelWidth || image.getHeight() != pixelHeight || imageKey != key)
    {
        image = juce::Image(juce::Image::ARGB, pixelWidth, pixelHeight, true);
        juce::Graphics layer(image);
        layer.addTransform(
            juce::AffineTransform::scale(static_cast<float>(pixelWidth) / static_cast<float>(area.getWidth()),
                                         static_cast<float>(pixelHeight) / static_cast<float>(area.getHeight())));
        paintLayer(layer);
        imageKey = key;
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
