#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumentide::ui
{
struct DeclaredImageSize
{
    int width = 0;
    int height = 0;
};

// The size a PNG, JPEG or GIF header declares (for a GIF the larger of the screen and the first
// frame, both of which the decoder allocates); nothing for other data or a header cut short.
std::optional<DeclaredImageSize> declaredImageSize(const void* data, size_t size);

// Downloaded cover art: decoded only when its header declares at most maxSide pixels each way, so
// a small file cannot make the decoder allocate gigabytes. A null image otherwise.
juce::Image decodeCoverImage(const void* data, size_t size, int maxSide = 8192);
} // namespace lumentide::ui
