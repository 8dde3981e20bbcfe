/*
 * Builds a nested document, compares what toJsonLine makes of it with one exact line of text, then
 * parses that line again to show that the escaped string survives the round trip.
 */
#include "radio/json/JsonLineWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

TEST(JsonLineWriter, OneLineInInsertionOrderWithUtf8Text)
{
    auto* inner = new juce::DynamicObject();
    // Set before "a" so that sorted names would fail the comparison; the value needs more than 32
    // bits.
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
