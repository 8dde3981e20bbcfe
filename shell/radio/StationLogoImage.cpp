/*
 * Turns downloaded bytes into a logo picture by trying two readings in turn. Bytes with a declared
 * raster size go to the cover decoder; the rest is parsed as XML of limited depth and drawn as
 * SVG. A step that fails here returns a null image.
 */
#include "shell/radio/StationLogoImage.h"

#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"
#include "radio/nowplaying/CoverImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
namespace
{
constexpr int logoSide = 512;
constexpr float logoMargin = 8.0f;

// An embedded raster inside an SVG would be decoded with no size check.
bool embedsImage(const juce::XmlElement& element)
{
    if (element.getTagNameWithoutNamespace().equalsIgnoreCase("image"))
        return true;
    for (const auto* child : element.getChildIterator())
        if (embedsImage(*child))
            return true;
    return false;
}
} // namespace

juce::Image decodeLogoImage(const void* data, size_t size)
{
    if (size <= 4)
        return {};
    if (declaredImageSize(data, size).has_value())
        return decodeCoverImage(data, size);
    const auto xml = platform::parseXmlWithinDepth(platform::decodeText(data, size, platform::NotUtf8::replaced));
    // The whole tree is checked before createFromSVG, the step that would decode an embedded
    // picture.
    if (xml == nullptr || embedsImage(*xml))
        return {};
    const auto drawable = juce::Drawable::createFromSVG(*xml);
    if (drawable == nullptr)
        return {};
    juce::Image image(juce::Image::ARGB, logoSide, logoSide, true);
    juce::Graphics g(image);
    // The drawing area is 512 - 2 * 8 = 496 pixels a side; centred keeps the proportions.
    drawable->drawWithin(
        g, juce::Rectangle<float>(logoMargin, logoMargin, logoSide - 2 * logoMargin, logoSide - 2 * logoMargin),
        juce::RectanglePlacement::centred, 1.0f);
    return image;
}
} // namespace lumentide::ui
