#include "platform/files/PathKey.h"

#include <gtest/gtest.h>

using lumentide::platform::lumentideFnv1a64;
using lumentide::platform::pathKey;

TEST(PathKey, HexOfTheTextHashWithoutLeadingZerosOrSign)
{
    const struct
    {
        const char* text;
        const char* key;
    } cases[] = {{"", "0"}, {"a", "61"}, {"abc", "f4046"}, {"ABC", "a3866"}};
    for (const auto& c : cases)
        EXPECT_EQ(pathKey(c.text), c.key) << c.text;

    // Case, separators and a trailing separator all change the key.
    EXPECT_NE(pathKey("C:\\Music"), pathKey("c:\\music"));
    EXPECT_NE(pathKey("/music"), pathKey("/music/"));

    // A hash with its top bit set: still 16 digits and no minus sign.
    const juce::String text = "/Music/Some Artist/Album/01 - Track.flac";
    ASSERT_LT(text.hashCode64(), 0);
    EXPECT_EQ(pathKey(text).length(), 16);
    EXPECT_TRUE(pathKey(text).containsOnly("0123456789abcdef"));
}

TEST(PathKey, ProgramFnvHashKeepsItsOwnOffsetBasis)
{
    EXPECT_EQ(lumentideFnv1a64(""), 0x14650fb0739d0383ull);
    EXPECT_EQ(lumentideFnv1a64("abc"), 0xe16801510db89efdull);
    // Bytes are those of UTF-8: a two-byte character hashes as its two bytes.
    uint64_t h = 0x14650fb0739d0383ull;
    for (uint8_t b : {0xc3, 0xa9})
        h = (h ^ b) * 0x100000001b3ull;
    EXPECT_EQ(lumentideFnv1a64(juce::String::fromUTF8("\xc3\xa9")), h);
}
