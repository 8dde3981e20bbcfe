#include "platform/text/EscapedLine.h"

#include <gtest/gtest.h>

using namespace lumentide::platform;

namespace
{
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }
} // namespace

// A name is written as a plain line only when a reader gives it back whole; otherwise it is
// escaped, and either way it reads back exactly as it was.
TEST(EscapedLine, EveryNameReadsBackExactlyAndOnlyNamesATrimWouldChangeAreEscaped)
{
    const struct
    {
        const char* what;
        juce::String name;
        juce::String line; // as written
    } cases[] = {
        {"plain", "/m/Album", "/m/Album"},
        {"spaces and a percent inside", "/m/100% Live Album", "/m/100% Live Album"},
        {"ending in a space", "/m/Trail Album ", "ESC\t/m/Trail Album "},
        {"beginning with a space", " /m/Lead", "ESC\t /m/Lead"},
        {"ending in a tab", "/m/Tab Album\t", "ESC\t/m/Tab Album\t"},
        {"beginning with a tab", "\t/m/Tab", "ESC\t\t/m/Tab"},
        {"ending in spaces, a percent inside", "/m/50% off  ", "ESC\t/m/50%25 off  "},
        {"ending in an ideographic space", utf8("/m/Album\xe3\x80\x80"), utf8("ESC\t/m/Album\xe3\x80\x80")},
        {"ending in a no-break space (kept by every trim)", utf8("/m/Album\xc2\xa0"), utf8("/m/Album\xc2\xa0")},
        {"holding a line feed", "/m/New\nLine", "ESC\t/m/New%0ALine"},
        {"holding CR LF, ending in a space", "/m/A\r\nB ", "ESC\t/m/A%0D%0AB "},
        {"beginning with ESC and a tab", "ESC\t/m/50%", "ESC\tESC\t/m/50%25"},
        {"beginning with a byte-order mark", utf8("\xef\xbb\xbf/m/Album"), utf8("ESC\t\xef\xbb\xbf/m/Album")},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(escapedLine(c.name), c.line) << c.what;
        EXPECT_EQ(isEscapedLine(c.line), c.line != c.name) << c.what;
        EXPECT_EQ(listLineEntry(c.line), c.name) << c.what;
    }
}

// Lines as files written before hold them: a plain line is trimmed, an escaped one (indented or not) is
// read untrimmed, and an escape the writer never makes names nothing.
TEST(EscapedLine, LinesWrittenBeforeReadAsBefore)
{
    const struct
    {
        juce::String line;
        juce::String entry;
    } cases[] = {
        {"  /m/Album \t", "/m/Album"},
        {"/m/100%25", "/m/100%25"},
        {"ESC\t/m/New%0ALine", "/m/New\nLine"},
        {"  ESC\t/m/Car%0dReturn ", "/m/Car\rReturn "},
        {"ESC\t/m/50%41", ""},
        {"ESC\t/m/cut%2", ""},
        {" \t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listLineEntry(c.line), c.entry) << c.line;
}
