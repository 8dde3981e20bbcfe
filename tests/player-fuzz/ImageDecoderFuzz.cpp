// The player's image decoder on arbitrary bytes: every input is decoded or refused, never a crash, a
// leak, or a read or write outside a buffer; a decoded image is never larger than the side limit.
#include "platform/images/ImageDecoder.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Mutated chunks would almost all fail libpng's checksum and stop there: give every whole chunk the
// checksum of its bytes, so that the mutations reach the header, the filters and the decompression.
void setChunkChecksums(std::vector<uint8_t>& png)
{
    size_t at = 8;
    while (at + 12 <= png.size())
    {
        const uint32_t length = bigEndian32(png.data() + at);
        if (length > png.size() - at - 12)
            return;
        const uint32_t crc = static_cast<uint32_t>(::crc32(0, png.data() + at + 4, length + 4));
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte chooses whether PNG checksums are mended; the side limit is kept small so that
    // each input decodes quickly and the run covers more of them.
    if (size < 1)
        return 0;
    constexpr int maxSide = 1024;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) != 0)
        setChunkChecksums(bytes);

    const auto declared = lumentide::platform::declaredImageSize(bytes.data(), bytes.size());
    const auto decoded = lumentide::platform::decodeImageWithOutcome(bytes.data(), bytes.size(), maxSide);
    const auto& image = decoded.image;
    const bool isDecoded = decoded.outcome == lumentide::platform::ImageDecodeOutcome::decoded;
    if (isDecoded != image.isValid())
        std::abort();
    if (image.isValid())
    {
        if (!declared || declared->width != image.getWidth() || declared->height != image.getHeight()
            || image.getWidth() > maxSide || image.getHeight() > maxSide)
            std::abort();
        // Every pixel is read once, so that a row the decoder left short shows.
        uint32_t sum = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt(x, y).getARGB();
        if (sum == 0x12345678u)
            std::abort(); // keeps the reads from being optimised away
    }
    return 0;
}
