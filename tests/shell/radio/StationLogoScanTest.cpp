// The text work of the station logo resolver and the decoding of what it downloads.
#include "shell/radio/StationLogoImage.h"
#include "shell/radio/StationLogoScan.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using namespace lumentide::ui;

// Exercises the logo resolver's text functions on small literal inputs, then the image decoder on
// bytes built in memory; no network or display is involved. The text tests go from single
// addresses and tag attributes to scores, then to a whole page whose candidate lists depend on
// both. The decoder tests share the png and put32 helpers, which make a valid picture and then
// falsify its header. The remaining cases push page repetition and SVG nesting past their limits.
TEST(StationLogoScan, OriginsAndResolvedReferences)
{
    // Surrounding blanks go and the port stays.
    EXPECT_EQ(urlOrigin(" https://a.example:8443/x/y?q#f "), "https://a.example:8443");
    // A query can follow the host directly, so the slash inside it must not count as the start of
    // a path.
    EXPECT_EQ(urlOrigin("http://a.example?x=/y"), "http://a.example");
    EXPECT_EQ(urlOrigin("http://a.example"), "http://a.example");
    // Without a scheme there is no origin, and resolveLogoUrl in turn yields an empty string for
    // such a base.
    EXPECT_EQ(urlOrigin("a.example/x"), "");

    const struct
    {
        // An empty expected value means the reference is refused. The row with ?a=/b#c/d has
        // slashes in its query and fragment: the folder must be cut from the path alone, giving
        // /radio/ and not a piece of the query.
        const char *base, *reference, *expected;
    } cases[] = {
        {"http://o.example/radio/index.html", "/img/fav.png", "http://o.example/img/fav.png"},
        {"http://o.example/radio/index.html", "fav.png", "http://o.example/radio/fav.png"},
        {"http://o.example/radio/index.html?a=/b#c/d", "fav.png", "http://o.example/radio/fav.png"},
        {"http://o.example", "fav.png", "http://o.example/fav.png"},
        {"http://o.example/", "'fav.png'", "http://o.example/fav.png"},
        {"https://o.example/a/", "//cdn.example/l.svg", "https://cdn.example/l.svg"},
        {"http://o.example/", "HTTPS://x.example/l.png", "HTTPS://x.example/l.png"},
        {"http://o.example/", "data:image/png;base64,AAAA", ""},
        {"http://o.example/", "  ", ""},
        {"no-origin", "fav.png", ""},
    };
    // The message names the base and the reference, since the line number is the same for all
    // rows.
    for (const auto& c : cases)
        EXPECT_EQ(resolveLogoUrl(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

TEST(StationLogoScan, AttributesTokensAndCandidateUrls)
{
    // The raw string ends at the parenthesis and quote, so the title value in the tag has an
    // opening quote and no closing one.
    const juce::String tag = R"(<img data-src="lazy.png" SRC = 'a b.png' alt=Radio title="x>)";
    EXPECT_EQ(tagAttribute(tag, "src"), "lazy.png"); // a plain search also matches inside data-src
    EXPECT_EQ(tagAttribute(tag, "alt"), "Radio");
    // An unclosed value runs to the end of the tag text, including the > sign.
    EXPECT_EQ(tagAttribute(tag, "title"), "x>");
    EXPECT_EQ(tagAttribute(tag, "class"), "");
    // An unquoted value stops before the > that closes the tag.
    EXPECT_EQ(tagAttribute("<link rel=icon href=/f.ico>", "href"), "/f.ico");
    // The accented letter is dropped, not turned into a plain a; blanks and punctuation go too.
    EXPECT_EQ(nameToken("Radio Città 105!"), "radiocitt105");
    EXPECT_EQ(nameToken("Радио Рекорд"), "");
    // Outer blanks and quotes, slashes escaped as in JSON and the HTML &amp; are undone together,
    // because addresses come out of both scripts and attributes.
    EXPECT_EQ(normaliseCandidateUrl(R"( "http:\/\/a.example\/l.png?x=1&amp;y=2" )"), "http://a.example/l.png?x=1&y=2");
}

TEST(StationLogoScan, DirectoryCandidatesAreScoredAgainstTheStationToken)
{
    // A name in another script has an empty token: only candidates with an empty token stay, at 1000.
    EXPECT_LT(directoryCandidateScore("", "Radio One", 0, "", ""), 0);
    EXPECT_EQ(directoryCandidateScore("", "Радио", 0, "", ""), 1000);
    // The exact name gives 1000, and a count of 10000 adds only 250.
    EXPECT_EQ(directoryCandidateScore("jazzfm", "Jazz FM", 10000, "", ""), 1250);
    // 1160 is 1000 for the name and 160 with both addresses given; the upper-case scheme is
    // accepted and the negative count does not lower the total.
    EXPECT_EQ(directoryCandidateScore("jazzfm", "Jazz FM", -5, "HTTP://f", "https://h"), 1160);
    // Here the candidate is only a part of the station's token: 350, plus 3 for the count. The ftp
    // address adds nothing.
    EXPECT_EQ(directoryCandidateScore("jazzfm", "Jazz", 3, "ftp://f", ""), 353);
    // The containment also works the other way round, with the token inside the longer candidate
    // name.
    EXPECT_EQ(directoryCandidateScore("jazz", "Jazz FM London", 0, "", ""), 350);
    EXPECT_EQ(directoryCandidateScore("jazz", "", 0, "", ""), 350);
    EXPECT_LT(directoryCandidateScore("jazz", "Rock", 0, "", ""), 0);
}

TEST(StationLogoScan, PageLinksMetaImagesAndEmbeddedAssets)
{
    // Mixed-case tags, unrelated link and meta entries, an inline data image and escaped script
    // text share one page, so each extractor has to pick its own entries and leave the others.
    const PageText page("http://o.example/radio/index.html", R"(<html><head>
<LINK REL="Shortcut Icon" href="/img/fav.png"><link rel="stylesheet" href="s.css">
<link rel="apple-touch-icon" href="fav.png">
<meta property="OG:Image" content="//cdn.example/og.jpg"><meta name="twitter:image" content="tw.png">
<meta name="description" content="x.png"></head><body>
<img src="/top-banner-logo.png" alt="x"><img class="site-logo" src="/a.png"><img src="data:image/png;base64,AA">
<img srcset="/small.png 1x, /big.png 2x" alt="Jazz FM radio"><img src="/plain.png">
<script>var s = {"logo":"https:\/\/cdn.example\/jazzfm-logo.png","x":"/sprite-logo.svg"};</script>
</body></html>)");
    const auto links = pageLinkCandidates(page);
    // A fatal check, because the indexing below would read past the end of a shorter list.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], "http://o.example/img/fav.png");
    EXPECT_EQ(links[1], "http://o.example/radio/fav.png");
    const auto meta = pageMetaCandidates(page);
    ASSERT_EQ(meta.size(), 2u);
    // A reference starting with // takes the scheme of the page, here http.
    EXPECT_EQ(meta[0], "http://cdn.example/og.jpg");
    EXPECT_EQ(meta[1], "http://o.example/radio/tw.png");

    // banner and logo in src: 90 - 100 = -10, not kept.
    const auto images = pageImageCandidates(page, "jazzfm");
    // Five img tags have an address in src and one in srcset, yet two candidates remain: the data
    // address and the plain picture drop out along with the banner.
    ASSERT_EQ(images.size(), 2u);
    // This tag comes after the site logo in the page but leads the list, so the order is by score.
    EXPECT_EQ(images[0].score, 220 + 180 + 20);
    // The first srcset entry is taken, without its 1x descriptor, even though a larger one
    // follows.
    EXPECT_EQ(images[0].url, "http://o.example/small.png");
    // The word logo in the class is worth 70, less than the 90 it brings in src.
    EXPECT_EQ(images[1].score, 70);
    EXPECT_EQ(images[1].url, "http://o.example/a.png");

    const auto assets = embeddedAssetCandidates(page, "jazzfm");
    ASSERT_FALSE(assets.empty());
    // The backslashes of the script's JSON are gone from the address.
    EXPECT_EQ(assets[0].url, "https://cdn.example/jazzfm-logo.png");
    EXPECT_EQ(assets[0].score, 320 + 120);
    // A total of 0 is not enough to be listed.
    for (const auto& a : assets)
        EXPECT_FALSE(a.url.contains("sprite")) << a.url; // 120 - 120
}

TEST(StationLogoScan, LogLinesCarryTheLocalTimeWithMillisecondsAndOffset)
{
    // Months count from 0 in juce::Time, so 2 is March; the last argument asks for local time.
    const juce::Time time(2026, 2, 1, 18, 4, 5, 250, true);
    const juce::String stamp = logTimestamp(time);
    EXPECT_TRUE(stamp.startsWith("2026-03-01T18:04:05.250")) << stamp;
    // Date, T and time with milliseconds take 10 + 1 + 12 = 23 characters; the rest is the offset.
    const juce::String offset = stamp.substring(23);
    // The offset depends on the time zone of the machine, so only its form is checked: Z, or a
    // sign with hours and minutes such as +01:00.
    EXPECT_TRUE(offset == "Z" || (offset.length() == 6 && offset[3] == ':' && (offset[0] == '+' || offset[0] == '-')))
        << stamp;
    // Carriage returns are removed from the station and from the message, which keeps an entry on
    // one line; the closing line feed is added by the function.
    EXPECT_EQ(artworkLogLine(time, 7, "Jazz\r FM", "MISS source=x url=y\r"),
              stamp + " [RadioArtwork] gen=7 station=\"Jazz FM\" MISS source=x url=y\n");
}

namespace
{
// Encodes a solid red picture in memory, so the tests need no image files.
juce::MemoryBlock png(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear(image.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// Overwrites four bytes with the highest byte first, the order PNG uses; the block must already
// reach at + 4. 60000 is 0xEA60 and is stored as 00 00 EA 60.
void put32(juce::MemoryBlock& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}
} // namespace

TEST(StationLogoImage, RastersWithinTheBudgetSvgIntoTheFixedSquare)
{
    const auto small = png(16, 8);
    // A raster keeps its own size and is not brought to the square used for SVG.
    EXPECT_EQ(decodeLogoImage(small.getData(), small.getSize()).getWidth(), 16);

    auto huge = png(8, 8);
    // A PNG has 8 bytes of signature, then 4 of length and 4 of chunk type, so the width is at 16
    // and the height at 20. The few bytes now claim 3.6 billion pixels.
    put32(huge, 16, 60000);
    put32(huge, 20, 60000);
    EXPECT_FALSE(decodeLogoImage(huge.getData(), huge.getSize()).isValid());

    const juce::String svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                             R"(<rect width="10" height="10" fill="#00ff00"/></svg>)";
    const auto logo = decodeLogoImage(svg.toRawUTF8(), svg.getNumBytesAsUTF8());
    ASSERT_TRUE(logo.isValid());
    EXPECT_EQ(logo.getWidth(), 512);
    EXPECT_EQ(logo.getHeight(), 512);
    // The drawing covers pixels 8 to 503 of 512, so 4 and 507 fall in the left and right margins.
    EXPECT_EQ(logo.getPixelAt(4, 256).getAlpha(), 0); // the 8-pixel margin stays clear
    EXPECT_EQ(logo.getPixelAt(507, 256).getAlpha(), 0);
    EXPECT_EQ(logo.getPixelAt(256, 256).getGreen(), 255);
    // Just inside the corner of the drawing; the bound leaves room for a softened edge.
    EXPECT_GT(logo.getPixelAt(10, 10).getAlpha(), 200);

    // An SVG carrying a raster of its own would bypass the budget; so would text that is no image.
    const juce::String embedded = R"(<svg xmlns="http://www.w3.org/2000/svg"><image href="data:image/png;base64,)"
                                  + juce::Base64::toBase64(huge.getData(), huge.getSize()) + R"("/></svg>)";
    EXPECT_FALSE(decodeLogoImage(embedded.toRawUTF8(), embedded.getNumBytesAsUTF8()).isValid());
    const char html[] = "<html>404</html>";
    // The size leaves out the terminating zero of the array.
    EXPECT_FALSE(decodeLogoImage(html, sizeof html - 1).isValid());
    // The beginning of a GIF signature with nothing after it.
    EXPECT_FALSE(decodeLogoImage("GIF8", 4).isValid());
}

TEST(StationLogoScan, APageRepeatingOneCandidateKeepsAFewHundred)
{
    // 1 MiB of one image name, of one tag, of one link: each list stops at its bound.
    const auto page = [](const juce::String& piece)
    { return PageText("http://radio.example/", juce::String::repeatedString(piece, (1 << 20) / piece.length())); };
    // The name is 8 characters long, so it occurs 131072 times. Repeats are not merged: equal
    // entries fill the list up to 256.
    EXPECT_EQ(embeddedAssetCandidates(page("logo.png"), "radio").size(), 256u);
    EXPECT_EQ(pageImageCandidates(page("<img src=\"logo.png\">"), "radio").size(), 256u);
    EXPECT_EQ(pageLinkCandidates(page("<link rel=\"icon\" href=\"a.png\">")).size(), 256u);
    EXPECT_EQ(pageMetaCandidates(page("<meta property=\"og:image\" content=\"a.png\">")).size(), 256u);
    // Occurrences that score nothing are looked at a bounded number of times too.
    EXPECT_TRUE(embeddedAssetCandidates(page("x.png "), "radio").empty());
}

TEST(StationLogoImage, ASvgNestedBeyondTheLimitIsRefusedAndOneWithinItDrawn)
{
    // Wraps one green rectangle in the given number of groups, so depth is the only thing that
    // differs between the refused and the drawn picture.
    const auto svgOf = [](int depth)
    {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
               + juce::String::repeatedString("<g>", depth) + R"(<rect width="10" height="10" fill="#00ff00"/>)"
               + juce::String::repeatedString("</g>", depth) + "</svg>";
    };
    // At 7 characters per group, the deeper one is about 700 kB of text.
    for (const int depth : {20000, 100000})
    {
        const auto deep = svgOf(depth);
        EXPECT_FALSE(decodeLogoImage(deep.toRawUTF8(), deep.getNumBytesAsUTF8()).isValid()) << depth;
    }
    // The limit itself is not pinned down, only that it lies between 200 and 20000 groups.
    const auto shallow = svgOf(200);
    const auto logo = decodeLogoImage(shallow.toRawUTF8(), shallow.getNumBytesAsUTF8());
    ASSERT_TRUE(logo.isValid());
    EXPECT_EQ(logo.getPixelAt(256, 256).getGreen(), 255);
    // Entities are never expanded: a self-referencing one would recurse without end.
    const juce::String entities =
        R"(<!DOCTYPE svg [<!ENTITY e "&e;">]><svg xmlns="http://www.w3.org/2000/svg">&e;</svg>)";
    EXPECT_FALSE(decodeLogoImage(entities.toRawUTF8(), entities.getNumBytesAsUTF8()).isValid());
}
