#pragma once

#include "platform/images/ImageDecoder.h"

namespace lumentide::ui
{
using platform::DeclaredImageSize;
using platform::declaredImageSize;

// Downloaded cover art and logos: the player's one image decoder, within its pixel budget.
inline juce::Image decodeCoverImage(const void* data, size_t size, int maxSide = platform::maxImageSide)
{
    return platform::decodeImage(data, size, maxSide);
}
} // namespace lumentide::ui
