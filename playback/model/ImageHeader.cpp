/*
 * Finds the pixel size an image declares from its leading bytes. The signature picks the format:
 * PNG and GIF keep the size at fixed offsets, while a JPEG is walked segment by segment up to its
 * frame header. The budget check builds on this, so data without a readable size is refused.
 */
#include "playback/model/ImageHeader.h"

#include <cstring>

namespace lumentide::ui
{
namespace
{
uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t bigEndian16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t littleEndian16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }

bool jpegDimensions(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height)
{
    size_t at = 2;
    while (at + 4 <= size)
    {
        if (bytes[at] != 0xFF)
            return false;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF)
        {
            ++at; // fill byte
            continue;
        }
        // These markers stand alone with no length field, so reading one would take unrelated
        // bytes as a length.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
        {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker: a value of 16 moves the walk on
        // by 18.
        const uint32_t length = bigEndian16(bytes + at + 2);
        if (length < 2)
            return false;
        // Every start-of-frame marker except DHT (C4), JPG (C8) and DAC (CC) carries the size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        {
            // Marker, length and precision take five bytes, then height and width two each, so
            // nine must be present.
            if (at + 9 > size)
                return false;
            height = bigEndian16(bytes + at + 5);
            width = bigEndian16(bytes + at + 7);
            return true;
        }
        at += 2 + length;
    }
    return false;
}
} // namespace

bool imageHeaderDimensions(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height)
{
    static constexpr uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes == nullptr)
        return false;
    // The 24 bytes are the signature (8), chunk length (4), chunk type (4) and both sides (8).
    if (size >= 24 && std::memcmp(bytes, png, 8) == 0 && std::memcmp(bytes + 12, "IHDR", 4) == 0)
    {
        width = bigEndian32(bytes + 16);
        height = bigEndian32(bytes + 20);
        return true;
    }
    if (size >= 10 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0))
    {
        width = littleEndian16(bytes + 6);
        height = littleEndian16(bytes + 8);
        return true;
    }
    if (size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return jpegDimensions(bytes, size, width, height);
    return false;
}

bool imageFitsDecodeBudget(const uint8_t* bytes, size_t size)
{
    uint32_t width = 0, height = 0;
    // A zero side passes the header reading and is refused only here.
    return imageHeaderDimensions(bytes, size, width, height) && width > 0 && height > 0 && width <= maxDecodedImageSide
           && height <= maxDecodedImageSide;
}
} // namespace lumentide::ui
