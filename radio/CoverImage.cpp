/*
 * Reads width and height out of an image header by hand before a decoder sees the data.
 * declaredImageSize picks a parser by the leading signature bytes, the parsers check the remaining
 * length before they read a field, and decodeCoverImage hands the data to JUCE only when both
 * sides lie between 1 and maxSide. Data without a recognised size is therefore not decoded.
 */
#include "radio/CoverImage.h"

#include <algorithm>
#include <cstring>

namespace lumentide::ui
{
namespace
{
int bigEndian16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
int littleEndian16(const uint8_t* p) { return p[0] | (p[1] << 8); }

std::optional<DeclaredImageSize> pngSize(const uint8_t* p, size_t size)
{
    // Signature, then the IHDR chunk: length, type, width and height as 32-bit big-endian values.
    if (size < 24 || std::memcmp(p + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const auto read32 = [](const uint8_t* q)
    { return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3]; };
    const uint32_t w = read32(p + 16), h = read32(p + 20);
    // Values beyond the int range are replaced by its maximum, as the cast below could turn them
    // negative.
    if (w > 0x7fffffffu || h > 0x7fffffffu)
        return DeclaredImageSize{0x7fffffff, 0x7fffffff};
    return DeclaredImageSize{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<DeclaredImageSize> jpegSize(const uint8_t* p, size_t size)
{
    size_t at = 2;
    while (at + 4 <= size)
    {
        if (p[at] != 0xff)
            return std::nullopt;
        const uint8_t marker = p[at + 1];
        if (marker == 0xff)
        {
            ++at; // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
        {
            at += 2; // markers without a length
            continue;
        }
        const size_t length = static_cast<size_t>(bigEndian16(p + at + 2));
        // C0 to CF are frame headers except C4, C8 and CC, which share the range but carry no
        // picture size.
        const bool startOfFrame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame)
        {
            if (at + 9 > size)
                return std::nullopt;
            // Behind the marker and the length comes one precision byte, then the height before
            // the width.
            return DeclaredImageSize{bigEndian16(p + at + 7), bigEndian16(p + at + 5)};
        }
        if (marker == 0xd9 || marker == 0xda || length < 2)
            return std::nullopt; // image data or the end before any frame header
        // length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<DeclaredImageSize> gifSize(const uint8_t* p, size_t size)
{
    if (size < 13)
        return std::nullopt;
    DeclaredImageSize largest{littleEndian16(p + 6), littleEndian16(p + 8)};
    size_t at = 13;
    // The low three bits n stand for 2^(n+1) colours of 3 bytes: flags F7 give 768 bytes, so the
    // blocks begin at 781.
    if (p[10] & 0x80)
        at += 3u * (1u << ((p[10] & 7) + 1)); // global colour table
    while (at < size)
    {
        if (p[at] == ',')
        {
            if (at + 9 > size)
                return std::nullopt;
            largest.width = std::max(largest.width, littleEndian16(p + at + 5));
            largest.height = std::max(largest.height, littleEndian16(p + at + 7));
            return largest;
        }
        if (p[at] != '!' || at + 2 > size)
            return std::nullopt;
        at += 2; // introducer and label, then sub-blocks up to an empty one
        // Each sub-block is a size byte and that many data bytes. A size that runs past the end
        // puts at beyond size, which ends both loops without a result.
        while (at < size && p[at] != 0)
            at += 1u + p[at];
        ++at;
    }
    return std::nullopt;
}
} // namespace

std::optional<DeclaredImageSize> declaredImageSize(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    if (p == nullptr || size < 4)
        return std::nullopt;
    static const uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (size >= 8 && std::memcmp(p, pngSignature, 8) == 0)
        return pngSize(p, size);
    if (p[0] == 0xff && p[1] == 0xd8)
        return jpegSize(p, size);
    if (std::memcmp(p, "GIF8", 4) == 0)
        return gifSize(p, size);
    return std::nullopt;
}

juce::Image decodeCoverImage(const void* data, size_t size, int maxSide)
{
    const auto declared = declaredImageSize(data, size);
    // A side equal to maxSide passes; 8192 by 8192 at four bytes a pixel is 256 MiB.
    if (!declared || declared->width <= 0 || declared->height <= 0 || declared->width > maxSide
        || declared->height > maxSide)
        return {};
    return juce::ImageFileFormat::loadFrom(data, size);
}
} // namespace lumentide::ui
