#include "platform/text/OutsideText.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumentide::platform;
using namespace std::string_literals;

namespace
{
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }
} // namespace

TEST(OutsideText, WellFormedUtf8IsKeptAndAnythingElseReadAsEachModeSays)
{
    struct Case
    {
        std::string bytes;
        const char* windows1252;
        const char* replaced;
        const char* dropped;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5",
         "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"Caf\xE9", "Caf\xC3\xA9", "Caf\xEF\xBF\xBD", "Caf"},
        // Windows-1252's own characters, and a byte it leaves unused.
        {"\x80\x9F\x81", "\xE2\x82\xAC\xC5\xB8\xC2\x81", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        // An overlong '/', a surrogate, a code point past U+10FFFF, a sequence cut at the end.
        {"\xC0\xAF", "\xC3\x80\xC2\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"\xED\xA0\x80!", "\xC3\xAD\xC2\xA0\xE2\x82\xAC!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!", "!"},
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        // A sequence cut short reads as one U+FFFD, however far it got.
        {"a\xE2\x82", "a\xC3\xA2\xE2\x80\x9A", "a\xEF\xBF\xBD", "a"},
        {"\xF0\x9F\x8E!\xE0\xA0", "\xC3\xB0\xC5\xB8\xC5\xBD!\xC3\xA0\xC2\xA0", "\xEF\xBF\xBD!\xEF\xBF\xBD", "!"},
        // No text holds a NUL: it shows as U+FFFD in every mode, and alone it keeps UTF-8 as it is.
        {"a\0\xC3\xA9"s, "a\xEF\xBF\xBD\xC3\xA9", "a\xEF\xBF\xBD\xC3\xA9", "a\xEF\xBF\xBD\xC3\xA9"},
        // A tag value that once read past the end of its text.
        {"ARTIST=\xFC\0\xEFxxxx"s, "ARTIST=\xC3\xBC\xEF\xBF\xBD\xC3\xAFxxxx",
         "ARTIST=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDxxxx", "ARTIST=\xEF\xBF\xBDxxxx"},
    };
    for (const auto& c : cases)
    {
        const std::pair<NotUtf8, const char*> modes[] = {
            {NotUtf8::windows1252, c.windows1252}, {NotUtf8::replaced, c.replaced}, {NotUtf8::dropped, c.dropped}};
        for (const auto& [mode, expected] : modes)
        {
            const auto text = decodeText(c.bytes, mode);
            EXPECT_EQ(text, utf8(expected)) << c.bytes << " mode " << static_cast<int>(mode);
            EXPECT_TRUE(isWellFormedUtf8(text.toRawUTF8())) << c.bytes;
        }
    }
}

TEST(OutsideText, FieldsStopAtTheirNulAndFilesFollowTheirByteOrderMark)
{
    EXPECT_EQ(decodeTextUpToNul("ab\0cd", 5), "ab");
    const char field[4] = {'a', 'b', 'c', 'd'}; // no NUL: the field's size ends it
    EXPECT_EQ(decodeTextUpToNul(field, sizeof field), "abcd");
    EXPECT_EQ(decodeTextUpToNul(nullptr), "");
    EXPECT_EQ(decodeTextUpToNul("Caf\xC3", 4, NotUtf8::dropped), "Caf");

    const std::pair<std::string, const char*> files[] = {
        {"\xEF\xBB\xBF"
         "Caf\xC3\xA9",
         "Caf\xC3\xA9"},
        {"\xEF\xBB\xBF"
         "Caf\xE9",
         "Caf\xC3\xA9"},
        {"\xFF\xFE"
         "C\0\xE9\0"s,
         "C\xC3\xA9"},
        {"\xFE\xFF\0C\xD8\x3C\xDF\xB5"s, "C\xF0\x9F\x8E\xB5"},
        // An unpaired surrogate, a NUL and a last odd byte.
        {"\xFF\xFE\x3C\xD8x\0\0\0!"s, "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"plain", "plain"},
    };
    for (const auto& [bytes, expected] : files)
        EXPECT_EQ(decodeFileText(bytes), utf8(expected)) << bytes;

    for (const auto& [bytes, wellFormed] :
         std::initializer_list<std::pair<std::string, bool>>{{"", true},
                                                             {"a\0b"s, true},
                                                             {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},
                                                             {"\xE0\x9F\xBF", false},
                                                             {"\xF0\x8F\xBF\xBF", false},
                                                             {"\xC2", false}})
        EXPECT_EQ(isWellFormedUtf8(bytes), wellFormed) << bytes;
}

// A name the system gives reads as the framework reads it, so a device or a file the player names
// and the one the framework names are the same text; and only well-formed names keep their bytes.
TEST(OutsideText, NamesReadAsTheFrameworkReadsThem)
{
    for (const std::string bytes :
         {"plain", "Caf\xC3\xA9", "Caf\xE9", "xd-\xC0\x80", "a\xE2\x82", "a\xE2\x82z", "\xED\xA0\x80!",
          "\xF0\x9F\x8E!\xE0\xA0", "\xF4\x90\x80\x80", "\xF0\x90\x80", "\xC2", "\x80\xBF\xFE\xFF", "Real \xEF\xBF\xBD",
          "A-f01-\xC0\x80 \xE6\x97\xA5\xE6\x9C"})
    {
        const auto framework = juce::String(juce::CharPointer_UTF8(bytes.c_str()));
        EXPECT_EQ(decodeName(bytes), framework) << bytes;
        EXPECT_EQ(decodeNameUpToNul(bytes.c_str()), framework) << bytes;
    }
    // Two names that are not the same bytes can read the same: a real U+FFFD, and bytes that are not UTF-8.
    EXPECT_EQ(decodeName("Real \xEF\xBF\xBD"), decodeName("Real \xFF"));
}
