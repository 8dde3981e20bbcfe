#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumentide::platform
{
// The desktop's thumbnail of a file (the freedesktop thumbnail cache, largest size first); a null
// image when there is none.
juce::Image shellThumbnailForFile(const juce::String& path);
} // namespace lumentide::platform
