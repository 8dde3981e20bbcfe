#include "platform/ui/UiNotifier.h"

#include <gtest/gtest.h>

using lumentide::platform::withLongRunsBroken;

namespace
{
juce::String withoutBreaks(const juce::String& text) { return text.removeCharacters("\n"); }
} // namespace

// A path wider than a warning box breaks into lines that fit, after a '/' where it has one; a name
// with none breaks where the width runs out; text that fits, spaces and line breaks already there
// are kept; nothing is lost.
TEST(UiNotifier, RunsWiderThanTheBoxBreakIntoLinesThatFit)
{
    const juce::Font font(15.0f);
    constexpr float width = 220.0f;
    const auto longPath = "/home/someone/Music/Album/" + juce::String::repeatedString("x", 300) + "/"
                          + juce::String::charToString(0xfffd) + "01 Track.flac";
    const juce::String texts[] = {
        "Lumentide cannot add this folder as a source.\n\n" + longPath,
        "short /path/to/x",
        juce::String::repeatedString(juce::String::charToString(0xe9), 120),
        "line one\nline two  " + juce::String::repeatedString("ab/", 80),
    };
    for (const auto& text : texts)
    {
        const auto shown = withLongRunsBroken(text, font, width);
        EXPECT_EQ(withoutBreaks(shown), withoutBreaks(text));
        EXPECT_EQ(shown.removeCharacters(" \n"), text.removeCharacters(" \n")) << "only line breaks are added";
        for (const auto& line : juce::StringArray::fromLines(shown))
            for (const auto& run : juce::StringArray::fromTokens(line, " ", ""))
                EXPECT_LE(font.getStringWidthFloat(run), width) << run;
    }
    EXPECT_EQ(withLongRunsBroken("short /path/to/x", font, width), "short /path/to/x");
    // Broken after its separators where the path has them.
    const auto broken =
        juce::StringArray::fromLines(withLongRunsBroken(juce::String::repeatedString("folder/", 40), font, width));
    ASSERT_GT(broken.size(), 1);
    for (int i = 0; i + 1 < broken.size(); ++i)
        EXPECT_TRUE(broken[i].endsWithChar('/')) << broken[i];
}
