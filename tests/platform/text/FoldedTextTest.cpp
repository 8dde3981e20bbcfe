#include "platform/text/FoldedText.h"

#include <gtest/gtest.h>

using namespace lumentide;

namespace
{
juce::String utf8(const char* bytes) { return juce::String(juce::CharPointer_UTF8(bytes)); }

// The rule ASCII texts were always searched by: letters compared ignoring case, nothing else.
bool asciiRule(const juce::String& text, const juce::String& typed) { return text.containsIgnoreCase(typed); }
} // namespace

// What a user types, against a name as it is written, both read as the user reads them.
TEST(FoldedText, TypedTextFindsNamesHoweverTheirLettersAreComposedOrCased)
{
    const char* composed = "Caf\xc3\xa9 Tacvba";     // U+00E9, as keyboards give it
    const char* decomposed = "Cafe\xcc\x81 Society"; // "e" and U+0301, as copies from some systems have it
    const struct
    {
        const char* typed;
        const char* name;
        bool found;
    } cases[] = {
        {"Caf\xc3\xa9", composed, true},
        {"Caf\xc3\xa9", decomposed, true},
        {"caf\xc3\xa9", composed, true},
        {"caf\xc3\xa9", decomposed, true},
        {"CAF\xc3\x89", composed, true},
        {"CAF\xc3\x89", decomposed, true},
        {"cafe\xcc\x81", composed, true},
        {"CAFE\xcc\x81", decomposed, true},
        {"cafe", composed, false}, // an accent is a letter of its own
        {"cafe", decomposed, false},
        {"caf\xc3\xa9", "Cafeteria", false},
        // Capitals and accents in other scripts.
        {"BJ\xc3\x96RK", "/Music/Bj\xc3\xb6rk/Post", true},
        {"stra\xc3\x9f"
         "e",
         "STRASSE", true},
        {"STRASSE",
         "Stra\xc3\x9f"
         "e",
         true},
        {"\xce\x9f\xce\x94\xce\xa5\xce\xa3\xce\xa3\xce\x95\xce\x99\xce\x91",
         "\xce\xbf\xce\xb4\xcf\x85\xcf\x83\xcf\x83\xce\xb5\xce\xb9\xce\xb1", true},
        {"\xcf\x83\xcf\x82", "\xce\xa3\xce\xa3", true}, // final sigma
        {"\xd0\x94\xd0\x9e\xd0\xa1\xd0\xa2\xd0\x9e\xd0\x95\xd0\x92\xd0\xa1\xd0\x9a\xd0\x98\xd0\x99",
         "/Books/\xd0\x94\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xb5\xd0\xb2\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9", true},
        {"\xc3\x85ngstr\xc3\xb6m", "A\xcc\x8aNGSTRO\xcc\x88M", true},
        {"k",
         "\xe2\x84\xaa"
         "elvin",
         true}, // the Kelvin sign reads as K
        {"\xe6\x97\xa5\xe6\x9c\xac", "/Music/\xe6\x97\xa5\xe6\x9c\xac\xe3\x81\xae\xe6\xad\x8c", true},
        {"\xc3\xa9", "e", false},
    };
    for (const auto& c : cases)
    {
        const auto typed = utf8(c.typed), name = utf8(c.name);
        EXPECT_EQ(platform::textHoldsFolded(name, platform::foldedText(typed)), c.found) << c.name << " / " << c.typed;
    }
}

// ASCII texts match exactly as they always did.
TEST(FoldedText, AsciiMatchesAsBefore)
{
    const char* names[] = {"/Music/Miles Davis/Kind of Blue", "/Music/AC-DC [1979] Highway", "Short", "abc", "", "x"};
    const char* typed[] = {"kind OF blue", "blue train", "[1979]", "nocturnes ", "a longer needle", "C", "", "X", "/"};
    for (const auto* name : names)
        for (const auto* part : typed)
            EXPECT_EQ(platform::textHoldsFolded(name, platform::foldedText(part)), asciiRule(name, part))
                << name << " / " << part;
    EXPECT_EQ(platform::foldedText("Kind OF Blue [1979]"), "kind of blue [1979]");
}

TEST(FoldedText, FoldsComposedOnceAndTakesBytesThatAreNoUtf8)
{
    EXPECT_EQ(platform::foldedText(utf8("CAFE\xcc\x81")), utf8("caf\xc3\xa9"));
    EXPECT_EQ(platform::foldedText(utf8("Stra\xc3\x9f"
                                        "e")),
              "strasse");
    // Raw bytes of a path the framework holds unchecked fold as U+FFFD, never past the text.
    const auto raw = juce::String(juce::CharPointer_UTF8("/M\xff\xfe/ABC"));
    EXPECT_EQ(platform::foldedText(raw), utf8("/m\xef\xbf\xbd\xef\xbf\xbd/abc"));
    EXPECT_TRUE(platform::textHoldsFolded(raw, "abc"));
}
