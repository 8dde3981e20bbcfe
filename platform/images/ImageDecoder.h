#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumentide::platform
{
// Images from outside the program (covers, thumbnails, logos, a peer's cover) are decoded here and
// nowhere else: PNG with libpng's simplified reader, JPEG with TurboJPEG, both of which stop at the
// first error instead of carrying on with broken state. Every other format is refused.

// An image is decoded only when its header declares at most this many pixels each way, so a small
// file cannot make the decoder allocate gigabytes.
constexpr int maxImageSide = 8192;
// Files larger than this are not read at all.
constexpr uint64_t maxImageFileBytes = 64u * 1024u * 1024u;

enum class ImageDecodeOutcome
{
    decoded,
    unsupported, // neither PNG nor JPEG
    tooLarge,    // refused from the header, before any pixel was decoded
    malformed,   // the header or the image data is broken or cut short
};

struct DecodedImage
{
    juce::Image image; // null unless decoded
    ImageDecodeOutcome outcome = ImageDecodeOutcome::unsupported;
};

struct DeclaredImageSize
{
    int width = 0;
    int height = 0;
};

// The size a PNG or JPEG header declares, read without decoding any pixel; nothing for other data
// or a header that is broken or cut short.
std::optional<DeclaredImageSize> declaredImageSize(const void* data, size_t size);

DecodedImage decodeImageWithOutcome(const void* data, size_t size, int maxSide = maxImageSide);

// The decoded image, or a null image for anything refused.
juce::Image decodeImage(const void* data, size_t size, int maxSide = maxImageSide);

// Reads a regular file of at most maxImageFileBytes (never a pipe or a device, which could block)
// and decodes it; a null image otherwise.
juce::Image decodeImageFile(const juce::File& file, int maxSide = maxImageSide);
} // namespace lumentide::platform
