#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace lumentide::ui
{
// A downloaded station logo: PNG, JPEG or GIF within the cover art's pixel budget, else an SVG
// document rendered into a fixed 512 x 512 image inside an 8-pixel margin. A null image otherwise.
juce::Image decodeLogoImage(const void* data, size_t size);
} // namespace lumentide::ui
