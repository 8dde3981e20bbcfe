#include "shell/painting/LayerCache.h"

#include <cmath>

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

// The framework's software renderer keeps its user-to-pixel mapping to itself; a member pointer named
// through a derived class reads it without changing anything.
struct RendererTransform : juce::LowLevelGraphicsSoftwareRenderer
{
    static juce::AffineTransform of(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        return (renderer.*(&RendererTransform::stack))->transform.getTransform();
    }
};

// Where a point of the view lands on the pixels being painted.
juce::AffineTransform userToPixels(juce::LowLevelGraphicsContext& context)
{
    if (auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context))
        return RendererTransform::of(*software);
    return juce::AffineTransform::scale(std::max(0.01f, context.getPhysicalPixelScaleFactor()));
}

bool isUprightScale(const juce::AffineTransform& t)
{
    return t.mat01 == 0.0f && t.mat10 == 0.0f && t.mat00 > 0.0f && t.mat11 > 0.0f;
}

// Two rasterisations agree when the scale is the same and the corner lies within a small fraction of
// a pixel: partial repaints reach the same place through float sums that may differ in the last bit.
bool sameFrame(const juce::AffineTransform& a, const juce::AffineTransform& b)
{
    constexpr float tolerance = 1.0f / 512.0f;
    return a.mat00 == b.mat00 && a.mat11 == b.mat11 && std::abs(a.mat02 - b.mat02) < tolerance
           && std::abs(a.mat12 - b.mat12) < tolerance;
}

juce::Rectangle<int> pixelsCovered(juce::Rectangle<int> area, const juce::AffineTransform& frame)
{
    return area.withZeroOrigin().toFloat().transformedBy(frame).getSmallestIntegerContainer();
}
} // namespace

void LayerCache::draw(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& key,
                      const std::function<void(juce::Graphics&)>& paintLayer, juce::Point<float> rasterOrigin)
{
    if (area.isEmpty())
        return;
    const auto toPixels = userToPixels(g.getInternalContext());
    const auto layerToPixels = juce::AffineTransform::translation(area.getPosition().toFloat()).followedBy(toPixels);
    if (!isUprightScale(layerToPixels))
    {
        // Turned or mirrored: no image pixel matches a screen pixel, so the layer is drawn as it is.
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(area);
        g.setOrigin(area.getPosition());
        paintLayer(g);
        return;
    }

    // The frame is the painted one moved by whole pixels, to where the area lies in the view's frame
    // (or far enough that none of it lies left of or above the frame's corner). Repaints of parts of
    // the frame differ from a whole paint by whole pixels only, so they all find the same frame.
    const juce::Point<float> corner(layerToPixels.getTranslationX(), layerToPixels.getTranslationY());
    auto shift = (rasterOrigin - corner).roundToInt();
    auto frame = layerToPixels.translated(shift.toFloat());
    auto placed = pixelsCovered(area, frame);
    if (placed.getX() < 0 || placed.getY() < 0)
    {
        const juce::Point<int> more(std::max(0, -placed.getX()), std::max(0, -placed.getY()));
        shift += more;
        frame = layerToPixels.translated(shift.toFloat());
        placed = pixelsCovered(area, frame);
    }
    if (placed.isEmpty())
        return;

    if (!image.isValid() || image.getBounds() != placed.withZeroOrigin() || imageKey != key
        || !sameFrame(imageFrame, frame))
    {
        juce::Image whole(juce::Image::ARGB, placed.getRight(), placed.getBottom(), true);
        {
            juce::Graphics layer(whole);
            layer.reduceClipRegion(placed);
            layer.addTransform(frame);
            paintLayer(layer);
        }
        image = placed.getPosition().isOrigin() ? whole : whole.getClippedImage(placed).createCopy();
        imageKey = key;
        imageFrame = frame;
        // A layer that covers every pixel is copied rather than blended at each paint, which is most
        // of what a repaint over a cached ground costs.
        if (coversEveryPixel(image))
            image = image.convertedToFormat(juce::Image::RGB);
    }

    // Placed on whole pixels at a scale of one, the image goes through the framework's plain copy;
    // the nearest pixel covers what rounding is left. Only the part under the clip's bounds is
    // handed over: the framework turns the whole of what it is given into an edge table first.
    const auto at = placed.getPosition() - shift;
    const auto clipPixels = g.getClipBounds().toFloat().transformedBy(toPixels).getSmallestIntegerContainer();
    const auto shown = (clipPixels - at).getIntersection(image.getBounds());
    if (shown.isEmpty())
        return;
    juce::Graphics::ScopedSaveState saved(g);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(
        shown == image.getBounds() ? image : image.getClippedImage(shown),
        juce::AffineTransform::translation((at + shown.getPosition()).toFloat()).followedBy(toPixels.inverted()));
}

juce::Point<float> positionInWindow(const juce::Component& view)
{
    const auto* top = view.getTopLevelComponent();
    return top != &view ? top->getLocalPoint(&view, juce::Point<float>()) : juce::Point<float>();
}
} // namespace lumentide::ui
