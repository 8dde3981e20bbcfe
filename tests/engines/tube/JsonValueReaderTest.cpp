/*
 * Pins down how leniently JsonValueReader picks values out of JSON-like text by key. The readers
 * return whether they succeeded and write through a reference, so the tests fill that output with
 * a marker first to see what a failure does to it. This differs by reader: a failed string read
 * leaves the output alone, while a failed array or table read keeps what was read up to the fault.
 * Malformed text is often accepted, and callers may depend on that.
 */
#include "engines/tube/JsonValueReader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using lumentide::tube::JsonValueReader;

TEST(JsonValueReader, NumbersTakeTheLongestNumericPrefix)
{
    struct Case
    {
        const char* text;
        bool found;
        double value;
    };
    const Case cases[] = {
        {R"({"mu": 11})", true, 11.0},
        {R"({"mu":1e1})", true, 10.0},
        {R"({"mu": 0x10})", true, 16.0},
        {R"({"mu": -2.5e-3,})", true, -0.0025},
        {R"({"mu": "11"})", false, 0.0},
        {R"({"mu": true})", false, 0.0},
        {R"({"mu" :
            42})",
         true, 42.0},
        {R"({"mu" "x": 7})", true, 7.0}, // the ':' need not follow the key directly
    };
    for (const auto& c : cases)
    {
        // The marker separates two kinds of failure: a value that is not a number sets the output
        // to 0, whereas a missing key or ':' leaves -99 in place, as checked below.
        double out = -99.0;
        EXPECT_EQ(JsonValueReader::readNumber(c.text, "mu", out), c.found) << c.text;
        EXPECT_DOUBLE_EQ(out, c.value) << c.text;
    }

    double out = -99.0;
    EXPECT_TRUE(JsonValueReader::readNumber(R"({"mu": INF})", "mu", out));
    EXPECT_TRUE(std::isinf(out));
    EXPECT_TRUE(JsonValueReader::readNumber(R"({"mu": nan})", "mu", out));
    EXPECT_TRUE(std::isnan(out));

    out = -99.0;
    EXPECT_FALSE(JsonValueReader::readNumber(R"({"Mu": 3})", "mu", out)) << "keys are case-sensitive";
    EXPECT_DOUBLE_EQ(out, -99.0);
    EXPECT_FALSE(JsonValueReader::readNumber(R"({"mu")", "mu", out)) << "nothing after the key";
    EXPECT_FALSE(JsonValueReader::readNumber(R"({"mu" 3})", "mu", out)) << "no ':'";
    EXPECT_DOUBLE_EQ(out, -99.0);
}

TEST(JsonValueReader, FirstOccurrenceWinsWhereverItStands)
{
    // The search goes by position in the text, not by nesting, so the inner name wins although an
    // outer one exists.
    const std::string text = R"({"tube": {"name": "inner"}, "name": "outer"})";
    std::string name = "unchanged";
    EXPECT_TRUE(JsonValueReader::readString(text, "name", name));
    EXPECT_EQ(name, "inner");
}

TEST(JsonValueReader, StringsTakeEscapedBytesLiterally)
{
    std::string out = "unchanged";
    // The backslash is dropped and the byte after it kept, so \n yields the letter n and not a
    // line break.
    EXPECT_TRUE(JsonValueReader::readString(R"({"name": "a\"b\\c\nd"})", "name", out));
    EXPECT_EQ(out, "a\"b\\cnd");

    out = "unchanged";
    EXPECT_FALSE(JsonValueReader::readString(R"({"core": 12})", "core", out));
    EXPECT_FALSE(JsonValueReader::readString(R"({"core": "open)", "core", out));
    // The text ends right after a backslash, so there is no byte left to take and no closing
    // quote.
    EXPECT_FALSE(JsonValueReader::readString(R"({"core": "open\)", "core", out));
    EXPECT_EQ(out, "unchanged");
}

TEST(JsonValueReader, ArraysAcceptCommasBlanksAndEmptyItems)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<double> values;
    };
    // Extra commas are skipped, but an item that is no number or a missing ']' fails and keeps the
    // numbers before it. A value that is no array still empties the output.
    const Case cases[] = {
        {R"({"Va": [100 200, 300]})", true, {100, 200, 300}},
        {R"({"Va": [1,,2]})", true, {1, 2}},
        {R"({"Va": [1, x]})", false, {1}},
        {R"({"Va": []})", true, {}},
        {R"({"Va": [1, 2)", false, {1, 2}},
        {R"({"Va": [)", false, {}},
        {R"({"Va": 5})", false, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<double> out{9, 9, 9};
        EXPECT_EQ(JsonValueReader::readNumberArray(c.text, "Va", out), c.ok) << c.text;
        EXPECT_EQ(out, c.values) << c.text;
    }
}

TEST(JsonValueReader, TablesReadRowsAndStopAtABrokenRow)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<std::vector<double>> rows;
    };
    // Entries that are not rows, like the 5, are skipped. A row starting with a comma fails,
    // though an array accepts empty items, and it is not stored. At least one row is required, so
    // [[]] succeeds and [] does not. Text that breaks off inside a row still succeeds, unlike in
    // an array.
    const Case cases[] = {
        {R"({"Ia_mA": [[1,2], 5, [3]]})", true, {{1, 2}, {3}}},
        {R"({"Ia_mA": [[1,2],[,3]]})", false, {{1, 2}}},
        {R"({"Ia_mA": [[]]})", true, {{}}},
        {R"({"Ia_mA": [[1 2] [3 4]]})", true, {{1, 2}, {3, 4}}},
        {R"({"Ia_mA": []})", false, {}},
        {R"({"Ia_mA": [[1, 2)", true, {{1, 2}}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::vector<double>> out{{7}};
        EXPECT_EQ(JsonValueReader::readNumberTable(c.text, "Ia_mA", out), c.ok) << c.text;
        EXPECT_EQ(out, c.rows) << c.text;
    }
}

TEST(JsonValueReader, SectionsCountBracesIncludingQuotedOnes)
{
    std::string out;
    // The depth goes 1, 2, 1, 0 over the four braces, and the section ends at 0 with its outer
    // braces included.
    EXPECT_TRUE(JsonValueReader::readSection(R"({"tube": {"a": {"b": 1}}, "x": 1})", "tube", out));
    EXPECT_EQ(out, R"({"a": {"b": 1}})");
    // A brace inside a quoted text counts like any other.
    EXPECT_TRUE(JsonValueReader::readSection(R"({"tube": {"c": "}{"}, "x": 1})", "tube", out));
    // The quoted '}' already brings the depth back to 0, so the section is cut off there.
    EXPECT_EQ(out, R"({"c": "})");
    EXPECT_FALSE(JsonValueReader::readSection(R"({"tube": {"a": 1)", "tube", out));
    EXPECT_FALSE(JsonValueReader::readSection(R"({"tube": [1]})", "tube", out));
}
} // namespace
