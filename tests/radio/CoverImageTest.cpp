// Header sizes of downloaded covers, the pixel budget, and the one-line JSON writer.
#include "platform/system/HeapUsage.h"
#include "radio/CoverImage.h"
#include "radio/JsonLineWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// Real encoder output gives the header parser genuine files. The pixels are cleared, so the
// content is the same on each run.
std::vector<uint8_t> encoded(juce::ImageFileFormat& format, int width, int height)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::MemoryOutputStream out;
    format.writeImageToStream(image, out);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return {data, data + out.getDataSize()};
}

// Writes big-endian, the order PNG uses: 60000 becomes 00 00 EA 60. The four bytes must already
// exist in the vector.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
} // namespace

TEST(CoverImage, DeclaredSizesOfTheThreeFormats)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    juce::GIFImageFormat gif;
    for (auto* format : std::initializer_list<juce::ImageFileFormat*>{&png, &jpeg})
    {
        const auto bytes = encoded(*format, 37, 21);
        const auto size = declaredImageSize(bytes.data(), bytes.size());
        ASSERT_TRUE(size.has_value()) << format->getFormatName();
        EXPECT_EQ(size->width, 37);
        EXPECT_EQ(size->height, 21);
        EXPECT_EQ(decodeCoverImage(bytes.data(), bytes.size()).getWidth(), 37);
    }
    // A GIF whose first frame is larger than its screen: both are allocated, the larger counts.
    const uint8_t gifBytes[] = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0x00, 0,    0,    '!',  0xf9, 4,
                                0,   0,   0,   0,   0,   ',', 0,  0, 0,  0, 0x60, 0xea, 0x20, 0x00, 0};
    // GIF sizes are little-endian: 60 EA is 60000 and 20 00 is 32, against a screen of 10 by 10.
    const auto gifSize = declaredImageSize(gifBytes, sizeof gifBytes);
    ASSERT_TRUE(gifSize.has_value());
    EXPECT_EQ(gifSize->width, 60000);
    EXPECT_EQ(gifSize->height, 32);
    EXPECT_FALSE(decodeCoverImage(gifBytes, sizeof gifBytes).isValid());
    const char text[] = "<html>not an image</html>";
    EXPECT_FALSE(declaredImageSize(text, sizeof text).has_value());
    EXPECT_FALSE(decodeCoverImage(text, sizeof text).isValid());
}

TEST(CoverImage, AHugeDeclaredPngIsRefusedWithoutAllocatingIt)
{
    auto bytes = encoded(*std::make_unique<juce::PNGImageFormat>(), 8, 8);
    // The width sits at byte 16 of a PNG, after the 8-byte signature and the chunk's length and
    // type; the height follows at 20. Together they declare 3.6 billion pixels.
    put32(bytes, 16, 60000);
    put32(bytes, 20, 60000);
    bytes.resize(3 * 1024 * 1024, 0); // a 3 MiB download
    // Measured after the download buffer has grown, so only what decoding itself allocates counts
    // towards the 64 MiB allowance.
    const size_t before = platform::heapBytesInUse();
    EXPECT_FALSE(decodeCoverImage(bytes.data(), bytes.size()).isValid());
    EXPECT_LT(platform::heapBytesInUse(), before + (size_t(64) << 20));

    // The third argument bounds the side, not the pixel count: 64 pixels pass with a limit of 8.
    // The limit itself is still allowed, and 7 refuses the same bytes.
    auto atLimit = encoded(*std::make_unique<juce::PNGImageFormat>(), 8, 8);
    EXPECT_TRUE(decodeCoverImage(atLimit.data(), atLimit.size(), 8).isValid());
    EXPECT_FALSE(decodeCoverImage(atLimit.data(), atLimit.size(), 7).isValid());
}

TEST(JsonLineWriter, OneLineInInsertionOrderWithUtf8Text)
{
    auto* inner = new juce::DynamicObject();
    // "z" goes in before "a" so that sorted output would fail the comparison. The number needs
    // more than 32 bits.
    inner->setProperty("z", juce::int64(1700000000123));
    inner->setProperty("a", juce::String::fromUTF8("Радио \"q\" \\ \n\t\x01"));
    auto* root = new juce::DynamicObject();
    root->setProperty("version", 2);
    root->setProperty("empty", juce::Array<juce::var>());
    root->setProperty("list", juce::Array<juce::var>{juce::var(inner), true, -3});
    const juce::var document(root); // owns the objects from here on
    EXPECT_EQ(toJsonLine(document),
              juce::String::fromUTF8(R"({"version": 2, "empty": [], "list": [{"z": 1700000000123, )"
                                     R"("a": "Радио \"q\" \\ \n\t\u0001"}, true, -3]})"));
    // Read back by the framework's parser unchanged.
    const auto parsed = juce::JSON::parse(toJsonLine(document));
    EXPECT_EQ(parsed["list"][0]["a"].toString(), juce::String::fromUTF8("Радио \"q\" \\ \n\t\x01"));
}
