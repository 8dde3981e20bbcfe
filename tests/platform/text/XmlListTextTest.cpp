// Lists written in one pass give the bytes of the framework's own tree, whatever the values hold.
#include "platform/text/XmlListText.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

using namespace lumentide::platform;

namespace
{
using Value = std::variant<juce::String, int, double>;
using Attributes = std::vector<std::pair<const char*, Value>>;

struct Document
{
    const char* name;
    // Each root value must hold a juce::String: inOnePass reads it with std::get, which throws
    // std::bad_variant_access for an int or a double. Item values may hold any of the three types.
    Attributes root;
    std::vector<Attributes> items;
};

// The same document through the framework's tree, written as the player wrote its files before.
std::string throughTheTree(const Document& document)
{
    juce::XmlElement root("list");
    const auto set = [](juce::XmlElement& element, const Attributes& attributes)
    {
        // std::visit hands the value on with its own type, so the overload for text, int or double
        // is picked. The name is copied in the capture because a C++17 lambda cannot capture a
        // structured binding.
        for (const auto& [name, value] : attributes)
            std::visit([&element, name = name](const auto& v) { element.setAttribute(name, v); }, value);
    };
    set(root, document.root);
    for (const auto& item : document.items)
        set(*root.createNewChildElement("item"), item);
    return root.toString().toStdString();
}

std::string inOnePass(const Document& document)
{
    XmlListText text("list");
    for (const auto& [name, value] : document.root)
        text.rootAttribute(name, std::get<juce::String>(value));
    for (const auto& item : document.items)
    {
        // The attribute calls that follow describe this item; one with an empty list, as in the
        // second case, gets none.
        text.item("item");
        for (const auto& [name, value] : item)
            std::visit([&text, name = name](const auto& v) { text.attribute(name, v); }, value);
    }
    return text.finish();
}
} // namespace

TEST(XmlListText, GivesTheFrameworksBytesForTheSameList)
{
    // A hex escape takes in every hex digit after it, so the character following each byte
    // sequence must not be one: here a j or a space.
    const juce::String everyEscape =
        juce::String::fromUTF8("a&b<c>d\"e'f\tg\nh\ri\xc3\xa9j\xe2\x82\xac k\xf0\x9f\x8e\xb5 "
                               "~{}|[]\\/%$#@!?=+*:;,.()_-");
    // 11 + 8 * 17 + 5 = 152 characters, so this value alone passes the wrap limit and the next
    // attribute goes on a new line.
    const juce::String longPath = "/srv/music/" + juce::String::repeatedString("Long Artist Name/", 8) + "Album";
    // Among the numbers, 2147483647 is the largest 32-bit int, 9.2233720368547758e18 is 2 to the
    // 63rd, and 5e-324 is the smallest positive double; 42.0 stays a double in the variant.
    const std::vector<Document> documents{
        {"an empty list", {{"version", juce::String("1")}}, {}},
        {"no attributes at all", {}, {{}, {}}},
        {"one short item", {{"version", juce::String("1")}}, {{{"path", juce::String("/a")}, {"n", 3}}}},
        {"every character the framework escapes and keeps",
         {{"album", everyEscape}},
         {{{"path", everyEscape}, {"note", juce::String()}}}},
        // Attributes wrap once a line has passed sixty characters, at each element's own indent.
        {"long lines wrap as the framework wraps them",
         {{"version", juce::String("2")}, {"album", longPath}, {"after", juce::String("x")}},
         {{{"path", longPath}, {"sessions", 12}, {"trackStarts", 140}, {"seconds", 31234.5}, {"last", 1.7657712e12}},
          {{"a", juce::String::repeatedString("x", 59)}, {"b", 1}, {"c", 2}},
          {{"a", juce::String::repeatedString("x", 60)}, {"b", 1}, {"c", 2}}}},
        {"numbers as the framework prints them",
         {},
         {{{"i", 0}, {"j", -7}, {"k", 2147483647}},
          {{"d", 0.0}, {"e", 0.125}, {"f", 1.0 / 3.0}, {"g", 1e-7}, {"h", 123456789.0}, {"m", -2.5}},
          {{"big", 9.2233720368547758e18}, {"small", 5e-324}, {"whole", 42.0}}}},
    };
    for (const auto& document : documents)
        EXPECT_EQ(inOnePass(document), throughTheTree(document)) << document.name;
}
