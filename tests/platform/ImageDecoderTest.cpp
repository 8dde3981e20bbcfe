/*
 * Runs the image decoder on generated pictures and on files in a temporary folder, comparing the
 * outcome, declared size, colours and size limits with known values. Memory input goes through
 * decodeImageWithOutcome, which tells why a picture was refused, while file input goes through
 * decodeImageFile, where only a valid or invalid image comes back. The CMYK JPEG is compressed
 * here with TurboJPEG, and the other pictures come from the cover fixtures. Lossy formats are
 * compared within a tolerance per channel.
 */
#include "platform/images/ImageDecoder.h"
#include "platform/system/HeapUsage.h"
#include "tests/support/CoverFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

using namespace lumentide;
using platform::ImageDecodeOutcome;

namespace
{
// A JPEG in four colours (TurboJPEG writes the inks as Adobe does, inverted), every pixel the same.
std::vector<uint8_t> cmykJpeg(int width, int height, const uint8_t ink[4])
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), ink, ink + 4);
    tjhandle handle = tjInitCompress();
    // A null buffer with size zero makes tjCompress2 allocate the output itself, so it has to be
    // released with tjFree, and only after the bytes have been copied out.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The pitch is width * 4 because a CMYK pixel takes four bytes, so a row of 9 pixels is 36
    // bytes with no padding.
    const int failed =
        tjCompress2(handle, pixels.data(), width, width * 4, height, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0);
    std::vector<uint8_t> bytes;
    // A failed compression yields an empty vector, not an error of its own.
    if (failed == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// Each channel is compared on its own, alpha included, and the limit is inclusive: with tolerance
// 6, a red of 192 accepts 186 to 198.
bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}
} // namespace

TEST(ImageDecoder, BrokenAndHostileImagesAreRefusedWithTheirReason)
{
    for (const auto& broken : test::brokenImages())
    {
        // Sampled anew for each image, so what one case leaves on the heap does not count against
        // the next. The 16 MiB margin is added to this side because the sizes are unsigned: a heap
        // that shrank would wrap round in a subtraction.
        const size_t heapBefore = platform::heapBytesInUse();
        const auto decoded = platform::decodeImageWithOutcome(broken.bytes.data(), broken.bytes.size());
        EXPECT_EQ(decoded.outcome, broken.outcome) << broken.name;
        EXPECT_FALSE(decoded.image.isValid()) << broken.name;
        // Refused from the header: nothing near the declared size was ever allocated.
        EXPECT_LT(platform::heapBytesInUse(), heapBefore + (size_t(16) << 20)) << broken.name;
    }
    EXPECT_EQ(platform::decodeImageWithOutcome(nullptr, 0).outcome, ImageDecodeOutcome::unsupported);
}

TEST(ImageDecoder, PngAndJpegDecodeToTheColoursWritten)
{
    // JUCE keeps ARGB pixels premultiplied by alpha, so at alpha 0x80 the colour channels are
    // rounded on the way in and out. That is why this lossless PNG still gets a tolerance of 5.
    juce::Image translucent(juce::Image::ARGB, 6, 4, true);
    translucent.clear(translucent.getBounds(), juce::Colour(0x80ff4000));
    // With inverted inks a channel is ink * black / 255, so 255, 0 and 128 under a black of 255
    // give the expected 0xffff0080.
    const uint8_t ink[4] = {255, 0, 128, 255}; // inverted: no cyan, full magenta, half yellow, no black
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int width, height;
        juce::Colour colour;
        int tolerance;
    };
    const Case cases[] = {
        {"png rgb", test::pngBytes(test::solidImage(37, 21, juce::Colour(0xff2050a0))), 37, 21,
         juce::Colour(0xff2050a0), 0},
        {"png with alpha", test::pngBytes(translucent), 6, 4, juce::Colour(0x80ff4000), 5},
        {"png grey", test::handMadePng(2, 1, 0, {0, 0x30, 0x30}), 2, 1, juce::Colour(0xff303030), 0},
        {"jpeg", test::jpegBytes(test::solidImage(33, 17, juce::Colour(0xffc03020))), 33, 17, juce::Colour(0xffc03020),
         6},
        {"jpeg in four colours", cmykJpeg(9, 5, ink), 9, 5, juce::Colour(0xffff0080), 6},
    };
    for (const auto& c : cases)
    {
        const auto declared = platform::declaredImageSize(c.bytes.data(), c.bytes.size());
        // An assertion, not an expectation, because the optional is dereferenced just below; a
        // failure ends the whole test, leaving the remaining cases unrun.
        ASSERT_TRUE(declared.has_value()) << c.name;
        EXPECT_EQ(declared->width, c.width) << c.name;
        EXPECT_EQ(declared->height, c.height) << c.name;
        const auto decoded = platform::decodeImageWithOutcome(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(decoded.outcome, ImageDecodeOutcome::decoded) << c.name;
        EXPECT_EQ(decoded.image.getBounds(), juce::Rectangle<int>(c.width, c.height)) << c.name;
        // The outcome was asserted first, so no pixel is taken from a refused image.
        const auto pixel = decoded.image.getPixelAt(c.width / 2, c.height / 2);
        EXPECT_TRUE(near(pixel, c.colour, c.tolerance)) << c.name << ": " << pixel.toString();

        // The side limit holds at its value and refuses one pixel less.
        const int longest = std::max(c.width, c.height);
        // For the 37 by 21 picture a limit of 37 decodes and 36 gives tooLarge; the longer side
        // decides, whichever it is.
        EXPECT_TRUE(platform::decodeImage(c.bytes.data(), c.bytes.size(), longest).isValid()) << c.name;
        EXPECT_EQ(platform::decodeImageWithOutcome(c.bytes.data(), c.bytes.size(), longest - 1).outcome,
                  ImageDecodeOutcome::tooLarge)
            << c.name;
    }
    const char text[] = "GIF89a not decoded";
    EXPECT_FALSE(platform::declaredImageSize(text, sizeof text).has_value());
}

TEST(ImageDecoder, OnlyRegularFilesWithinTheByteLimitAreRead)
{
    test::TempFolder temp;
    const auto cover = temp.file("cover.png");
    ASSERT_TRUE(test::writeImageFile(cover, test::solidImage(20, 10, juce::Colours::blue)));
    EXPECT_EQ(platform::decodeImageFile(cover).getWidth(), 20);

    // A pipe is refused at once (a blocking open would wait for a writer for ever).
    const auto pipe = temp.file("pipe.png");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE(platform::decodeImageFile(pipe).isValid());

    // A copy of a picture that has just decoded, grown by truncate to one byte past the limit. Its
    // header stays valid, so the length is what sets it apart from the file accepted above.
    const auto huge = temp.file("huge.png");
    ASSERT_TRUE(cover.copyFileTo(huge));
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), static_cast<off_t>(platform::maxImageFileBytes + 1)), 0);
    EXPECT_FALSE(platform::decodeImageFile(huge).isValid());

    const auto empty = temp.file("empty.png");
    ASSERT_TRUE(empty.create());
    for (const auto& file : {empty, temp.file("missing.png"), temp.file("")})
        EXPECT_FALSE(platform::decodeImageFile(file).isValid()) << file.getFullPathName();
}
