#pragma once

#include <cstddef>
#include <cstdint>

namespace lumentide::ui
{
// Width and height a PNG, JPEG or GIF declares in its header, read without decoding; false for any
// other or truncated data.
bool imageHeaderDimensions(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height);

// Untrusted images are decoded only when they declare at most this many pixels per side.
constexpr uint32_t maxDecodedImageSide = 8192;

// True when the header is readable and both sides lie within maxDecodedImageSide.
bool imageFitsDecodeBudget(const uint8_t* bytes, size_t size);
} // namespace lumentide::ui
