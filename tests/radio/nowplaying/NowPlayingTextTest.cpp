// Reading now-playing texts: the StreamTitle parsers, the panel's field reader and title bytes.
#include "radio/nowplaying/NowPlayingText.h"

#include <gtest/gtest.h>

using namespace lumentide::app;

TEST(NowPlayingText, ParseNowPlayingReadings)
{
    struct Case
    {
        std::wstring text, artist, title;
    };
    // Longer than a title may be: the last row expects it cut to 180 characters.
    const std::wstring long300(300, L'x');
    // Keyed fields may come in either order, and an artist without a title gets "Live radio". A
    // dash splits only with text on both sides; otherwise the whole trimmed text is the title.
    // Entities are decoded repeatedly: "&amp;lt;3" becomes "&lt;3", then "<3".
    const std::vector<Case> cases{
        {L"Miles Davis - So What", L"Miles Davis", L"So What"},
        {L"Miles Davis \u2013 So What", L"Miles Davis", L"So What"},
        {L"Miles Davis \u2014 So What", L"Miles Davis", L"So What"},
        {L"Miles Davis | So What", L"Miles Davis", L"So What"},
        {L"title=\"So What\" artist='Miles Davis'", L"Miles Davis", L"So What"},
        {L"{\"artist\": \"Nina Simone\", \"title\": \"Feeling Good\"}", L"Nina Simone", L"Feeling Good"},
        {L"artist=Nina Simone", L"Nina Simone", L"Live radio"},
        {L"songtitle=Blue in Green", L"", L"Blue in Green"},
        {L"Bill Evans - Peace Piece;url=http://example.invalid/x", L"Bill Evans", L"Peace Piece"},
        {L"Tom &amp; Jerry - Cat &amp;lt;3", L"Tom & Jerry", L"Cat <3"},
        {L"Just a station slogan", L"", L"Just a station slogan"},
        {L"- leading dash", L"", L"- leading dash"},
        {L"trailing dash - ", L"", L"trailing dash -"},
        {L"   ", L"", L""},
        {long300, L"", std::wstring(180, L'x')},
    };
    for (const auto& c : cases)
    {
        // Filled beforehand so that a parser leaving an output untouched fails, notably where the
        // expected text is empty.
        std::wstring artist = L"old", title = L"old";
        parseNowPlaying(c.text, artist, title);
        EXPECT_EQ(c.artist, artist) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(c.title, title) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(NowPlayingText, ExtractMetadataValueNeedsTheKeyToStartAWord)
{
    EXPECT_EQ(L"", extractMetadataValue(L"songtitle=Blue", L"title"));
    EXPECT_EQ(L"Blue", extractMetadataValue(L"songtitle=Blue", L"songtitle"));
    // The "title" inside "subtitle" is passed over and the search goes on to the real key, which
    // may have spaces around its equals sign.
    EXPECT_EQ(L"Blue", extractMetadataValue(L"subtitle=x; title = Blue", L"title"));
    EXPECT_EQ(L"A, B", extractMetadataValue(L"TITLE='A, B'", L"title"));
    EXPECT_EQ(L"", extractMetadataValue(L"title=", L"title"));
    EXPECT_EQ(L"x", extractMetadataValue(L"title= ; title=x", L"title")) << "an empty value looks further";
    // A quote that is never closed runs to the end of the text.
    EXPECT_EQ(L"open", extractMetadataValue(L"title=\"open", L"title"));
    EXPECT_EQ(L"", extractMetadataValue(L"title is here", L"title"));
    EXPECT_EQ(L"<b>", decodeHtmlEntities(L" &amp;lt;b&amp;gt; "));
    EXPECT_EQ(L"Cut", cleanMetadataText(L"Cut trackId=123"));
}

TEST(NowPlayingText, PanelFields)
{
    struct Case
    {
        juce::String text;
        bool artist;
        juce::String expected;
    };
    const juce::String long300 = juce::String::repeatedString("y", 300);
    // Text without keys is returned whole for either field, since the dash is not split here. Text
    // that has keys but not a wanted one gives nothing. A keyed value is cut at 120 characters,
    // plain text at 160.
    const std::vector<Case> cases{
        {"nowplaying=Round Midnight", false, "Round Midnight"},
        {"artist=\"Monk\";title=Round Midnight", true, "Monk"},
        {"Monk - Round Midnight", true, "Monk - Round Midnight"},
        {"Monk - Round Midnight", false, "Monk - Round Midnight"},
        {"adid=1234&x=y", false, ""},
        {"Tom &amp; Jerry &quot;live&quot;", false, "Tom & Jerry \"live\""},
        {"title=" + long300, false, long300.substring(0, 120)},
        {long300, false, long300.substring(0, 160)},
        {"  ", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, panelMetadataField(c.text, c.artist)) << c.text;
}

TEST(NowPlayingText, TitleBytesAndBlocks)
{
    const std::string utf8 = "Caf\xC3\xA9 \xE2\x80\x94 Tr\xC3\xA8s";
    EXPECT_EQ(L"Caf\u00e9 \u2014 Tr\u00e8s",
              decodeTitleBytes(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
    // Not UTF-8: Windows-1252, with its own 0x80..0x9F characters.
    const std::string ansi = "Caf\xE9 \x96 \x80\x93";
    EXPECT_EQ(L"Caf\u00e9 \u2013 \u20ac\u201c",
              decodeTitleBytes(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()));
    // An overlong form, a surrogate and a cut-off sequence are all invalid UTF-8, so each falls
    // back to one character per byte and the lengths match.
    for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"})
        EXPECT_EQ(bad.size(), decodeTitleBytes(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()).size());

    const auto title = [](const std::string& block)
    { return streamTitleFromMetadata(reinterpret_cast<const uint8_t*>(block.data()), block.size()); };
    // The explicit length of 36 keeps the three padding zeros (20 + 13 + 3); without it the string
    // would end at the first zero.
    EXPECT_EQ(L"A - B", title(std::string("StreamTitle='A - B';StreamUrl='';\0\0\0", 36)));
    // The value ends at the quote followed by a semicolon, so an apostrophe inside a title does
    // not cut it short.
    EXPECT_EQ(L"It's", title("StreamTitle='It's';"));
    EXPECT_EQ(L"", title("StreamTitle='';"));
    EXPECT_EQ(L"", title("streamtitle='A';"));
    // Without the closing quote and semicolon there is no title, not a partial one.
    EXPECT_EQ(L"", title("StreamTitle='A"));
    EXPECT_EQ(L"", title("StreamUrl='x';"));
}
