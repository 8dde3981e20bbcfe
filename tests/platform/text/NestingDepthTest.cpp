// The depth checks in front of the framework's JSON and XML parsers.
#include "platform/text/NestingDepth.h"
#include "platform/text/OutsideText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace lumentide::platform;

namespace
{
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A depth of 2 gives "[[]]".
std::string nestedJson(int depth) { return repeated("[", depth) + repeated("]", depth); }
// The attributes follow the element name directly, so they have to begin with a blank.
std::string nestedXml(int depth, const std::string& attributes = {})
{
    return repeated("<a" + attributes + ">", depth) + repeated("</a>", depth);
}

// The text is a std::string because some cases hold a NUL, which a plain C string could not carry
// past.
struct Case
{
    const char* name;
    std::string text;
    bool within;
};
} // namespace

TEST(NestingDepth, JsonCountsBracketsOutsideStringsOnly)
{
    // Two cases differ by one backslash. After [ and a quote, an escaped quote leaves the string
    // open, so the 5000 brackets are text; an escaped backslash lets the next quote close it, so
    // they count. Closing brackets at the start must not take the count below zero, or 1000 of
    // them would hide a nesting one past the limit. An unterminated string passes, as this check
    // judges depth and not syntax.
    const Case cases[] = {
        {"flat object", R"({"a": 1, "b": [1, 2, {"c": null}]})", true},
        {"at the limit", nestedJson(maxNestingDepth), true},
        {"one past the limit", nestedJson(maxNestingDepth + 1), false},
        {"objects past the limit", repeated("{\"a\":", maxNestingDepth + 1) + "1" + repeated("}", maxNestingDepth + 1),
         false},
        {"brackets in a string", "[\"" + repeated("[{", 5000) + "\"]", true},
        {"brackets in a single-quoted string", "['" + repeated("[", 5000) + "']", true},
        {"escaped quote keeps the string open", "[\"\\\"" + repeated("[", 5000) + "\"]", true},
        {"escaped backslash closes the string", "[\"\\\\\"" + repeated("[", 5000), false},
        {"other quote inside a string", "[\"'\"," + repeated("[", 5000), false},
        {"closing brackets first do not buy depth", repeated("]", 1000) + nestedJson(maxNestingDepth + 1), false},
        {"text after a NUL is not read", nestedJson(3) + std::string(1, '\0') + repeated("[", 5000), true},
        {"unterminated string", "[\"" + repeated("[", 5000), true},
        {"100,000 levels", nestedJson(100000), false},
    };
    // The name is given, as the text of a case can run to 200,000 characters.
    for (const auto& c : cases)
        EXPECT_EQ(jsonNestingWithin(c.text), c.within) << c.name;
}

TEST(NestingDepth, XmlCountsElementsAsWellFormedXmlReadsThem)
{
    // A self-closing element counts as a level of its own: limit - 1 open elements and <b/> just
    // reach the limit, one more open element passes it. Its siblings do not add up, since the
    // level ends with the element. Unlike the JSON check this one also refuses text that is not
    // well formed, such as an unclosed root, whatever its depth.
    const Case cases[] = {
        {"plain document", R"(<?xml version="1.0"?><root a="1"><b/><c x='2'>text &amp; more</c></root>)", true},
        {"at the limit", nestedXml(maxNestingDepth), true},
        {"one past the limit", nestedXml(maxNestingDepth + 1), false},
        {"self-closing siblings are one level", "<r>" + repeated("<a/>", 5000) + "</r>", true},
        {"a self-closing element at the limit",
         repeated("<a>", maxNestingDepth - 1) + "<b/>" + repeated("</a>", maxNestingDepth - 1), true},
        {"a self-closing element one past the limit",
         repeated("<a>", maxNestingDepth) + "<b/>" + repeated("</a>", maxNestingDepth), false},
        {"a self-closing root", "<r/>", true},
        {"tags in a comment", "<r><!--" + repeated("<a>", 5000) + "--></r>", true},
        {"tags in CDATA", "<r><![CDATA[" + repeated("<a>", 5000) + "]]></r>", true},
        {"tags in a processing instruction before the root", "<?pi " + repeated("<a>", 5000) + "?><r/>", true},
        {"comment and instruction before the root", "<!-- <a> --><?pi <b> ?>\n<r/>", true},
        {"'>' inside attribute values", nestedXml(maxNestingDepth, " v=\"a>b\" w='>'"), true},
        {"document type without entities", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\"><svg/>", true},
        {"character references", "<r>&#60;&#x3C;&lt;&AMP;</r>", true},
        {"UTF-8 names and text", "<r\xC3\xA9 n\xC3\xA9=\"\xE2\x82\xAC\">\xE2\x82\xAC</r\xC3\xA9>", true},
        {"nothing after the root is read", "<r/>" + nestedXml(100000), true},
        {"100,000 levels", nestedXml(100000), false},
        {"100,000 levels below a comment", "<!-- x -->" + nestedXml(100000), false},
        // What the framework's parser reads leniently, or expands recursively, is refused whatever
        // the depth.
        {"entity declarations", "<!DOCTYPE r [<!ENTITY a \"&a;\">]><r>&a;</r>", false},
        {"entity declarations in any case", "<!DOCTYPE r [<!eNtItY a \"x\">]><r/>", false},
        {"a reference that runs past its tag", "<r a=\"&x\" b=\"y;\"/>", false},
        {"an entity name holding tags", "<r>&" + repeated("<a>", 10) + ";</r>", false},
        {"'<' in an attribute value", "<r a=\"<b>\"/>", false},
        {"an instruction inside the root", "<r><?pi x?>text</r>", false},
        {"a quote where a name belongs", "<r \"" + repeated("<a>", 10) + "\">", false},
        {"an attribute without a value", "<r a><b/></r>", false},
        {"blank after '<'", "< r/>", false},
        {"CDATA outside the root", "<![CDATA[x]]><r/>", false},
        {"unclosed root", "<r><a></a>", false},
        {"empty text", "", false},
        {"text only", "hello", false},
        {"stops at a NUL like the parser", "<r>" + std::string(1, '\0') + "</r>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlNestingWithin(c.text), c.within) << c.name;
}

TEST(NestingDepth, RefusedTextFailsLikeASyntaxErrorAndAcceptedTextParses)
{
    // Starts as 42 so that the void below shows that a refused text clears the value rather than
    // leaving the old one.
    juce::var value{42};
    const auto refused = parseJsonWithinDepth(juce::String(nestedJson(100000)), value);
    EXPECT_TRUE(refused.failed());
    EXPECT_TRUE(value.isVoid());
    EXPECT_TRUE(parseJsonWithinDepth(juce::String(nestedJson(100000))).isVoid());
    // Accepted text goes through to the parser: the member "a" is the array of two.
    EXPECT_EQ(parseJsonWithinDepth(juce::String(R"({"a": [1, 2]})"))["a"].size(), 2);

    EXPECT_EQ(parseXmlWithinDepth(juce::String(nestedXml(100000))), nullptr);
    // The entity holds a reference to itself, so expanding it would never end.
    EXPECT_EQ(parseXmlWithinDepth("<!DOCTYPE r [<!ENTITY a \"&a;\">]><r>&a;</r>"), nullptr);
    // The framework's parser would never return from this one.
    EXPECT_EQ(parseXmlWithinDepth("<r><?pi x?>text</r>"), nullptr);
    // Text exactly at the limit has to pass the check and the parser both.
    const auto xml = parseXmlWithinDepth(juce::String(nestedXml(maxNestingDepth)));
    ASSERT_NE(xml, nullptr);
    int depth = 0;
    // Each element of nestedXml has at most one child, so following the first child visits every
    // level.
    for (const auto* e = xml.get(); e != nullptr; e = e->getFirstChildElement())
        ++depth;
    EXPECT_EQ(depth, maxNestingDepth);
}

TEST(NestingDepth, AnAcceptedDocumentBuildsNoTreeDeeperThanTheLimit)
{
    // The framework's parser recurses once per element, self-closing ones included: the tree it
    // builds from what the check accepts is never deeper than the limit.
    constexpr int limit = 6;
    // Six open elements with <b/> inside make seven levels and are refused; five with <b/> make
    // six and pass. Text inside the sixth element adds no level. The first case has odd names and
    // closing tags that do not match, which the framework still builds, so it too must be refused
    // by its depth.
    const Case cases[] = {
        {"self-closing element below six levels", "<1><-><g><1><r><u><g/></g></g></g></g></g></g>", false},
        {"self-closing element below six named levels", "<a><a><a><a><a><a><b/></a></a></a></a></a></a>", false},
        {"self-closing element below five levels", "<a><a><a><a><a><b/></a></a></a></a></a>", true},
        {"six levels with text", "<a><a><a><a><a><a>x</a></a></a></a></a></a>", true},
        {"self-closing root", "<a/>", true},
    };
    const auto depthOf = [](const juce::XmlElement& root)
    {
        // A std::function, since a lambda held by auto cannot call itself by name. An element
        // without child elements has depth 1, and <a><b/></a> has 2.
        const std::function<int(const juce::XmlElement&)> depth = [&](const juce::XmlElement& e)
        {
            int deepest = 0;
            // The framework keeps text as child elements too; these are left out, since the check
            // does not count them as levels.
            for (const auto* child : e.getChildIterator())
                if (!child->isTextElement())
                    deepest = std::max(deepest, depth(*child));
            return deepest + 1;
        };
        return depth(root);
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(xmlNestingWithin(c.text, limit), c.within) << c.name;
        const auto xml = parseXmlWithinDepth(juce::String(c.text), limit);
        ASSERT_EQ(xml != nullptr, c.within) << c.name;
        if (xml != nullptr)
            EXPECT_LE(depthOf(*xml), limit) << c.name;
        // Without the check the framework builds every one of them, the refused ones a level deeper.
        const auto unchecked = juce::parseXML(juce::String(c.text));
        ASSERT_NE(unchecked, nullptr) << c.name;
        // Compares the verdict with the tree really built, in both directions: what is refused is
        // deeper than the limit, and what is accepted is not.
        EXPECT_EQ(depthOf(*unchecked) <= limit, c.within) << c.name;
    }
}

TEST(NestingDepth, MalformedUtf8IsMendedBeforeTheFrameworkStepsOverIt)
{
    // Bytes that are no UTF-8 in a closing tag once made the parser read past the end of the text.
    const std::string closing =
        "<referenceMoments><moment track=\"a\"/></referenceMomen" + std::string(16, '\xff') + "ts>";
    // Each of the 16 bytes becomes one U+FFFD, so the closing tag keeps its length in characters.
    const auto text = decodeText(closing, NotUtf8::replaced);
    EXPECT_TRUE(text.endsWith(juce::String::repeatedString(juce::String::charToString(0xFFFD), 16) + "ts>"));
    const auto xml = parseXmlWithinDepth(text);
    // The mended closing name still differs from the opening one, yet the document is read and
    // keeps its one child.
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 1);

    // A sequence cut at the end, a stray continuation byte, an overlong lead: one replacement each.
    const char cut[] = {'[', '"', 'a', '\x80', 'b', '\xC0', '"', ']', '\xE2', '\x82'};
    // The array has no NUL at its end, so the size is passed: exactly 10 bytes. The two bytes of
    // the cut sequence share one replacement, which leaves 9 characters.
    const auto mended = decodeText(cut, sizeof cut, NotUtf8::replaced);
    // The literal is split because the hex escape would otherwise take the b after it as another
    // digit.
    EXPECT_EQ(mended, juce::String::fromUTF8("[\"a\xEF\xBF\xBD"
                                             "b\xEF\xBF\xBD\"]\xEF\xBF\xBD"));
    // The replacement after the closing bracket does not stop the parser: the array with its one
    // string is still read.
    EXPECT_EQ(parseJsonWithinDepth(mended).size(), 1);
    EXPECT_EQ(decodeText("caf\xC3\xA9", 5, NotUtf8::replaced), juce::String::fromUTF8("caf\xC3\xA9"));
    // A null pointer is allowed with length 0 and gives an empty string.
    EXPECT_EQ(decodeText(nullptr, 0, NotUtf8::replaced), juce::String());
}
