/*
 * Checks the time formatter against fixed strings, the palette against fixed ARGB values, and the
 * painting functions by drawing on small black images and reading pixels back. Black makes drawn
 * pixels easy to tell by brightness or channel value. Card checks allow small tolerances or
 * compare channels, because gradients, translucency and soft edges seldom give an exact colour.
 */
#include "shell/painting/Painters.h"
#include "platform/ui/Palette.h"

#include <gtest/gtest.h>

#include <limits>

using namespace lumentide::ui;

TEST(FormatMinutesSeconds, TruncatesToMinutesAndSecondsWithoutHours)
{
    // Fractions are cut, not rounded: 59.9 stays "0:59". Minutes run past sixty, as 3725 = 62 * 60
    // + 5 gives "62:05". Negative and non-finite values give "0:00", so infinity is treated
    // differently from a huge finite number, which stops at 150000000000000 minutes, or 9.0e15
    // seconds.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0:00"},
        {59.9, "0:59"},
        {61.99, "1:01"},
        {600.0, "10:00"},
        {3725.0, "62:05"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
        {-5.0, "0:00"},
        {1.0e300, "150000000000000:00"}, // absurdly large values saturate instead of overflowing
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatMinutesSeconds(c.seconds), juce::String(c.text)) << c.seconds;
}

TEST(Palette, HoldsTheDesignColours)
{
    // The full ARGB value is compared, so each of these colours must also stay opaque.
    EXPECT_EQ(palette::background().getARGB(), 0xff010406u);
    EXPECT_EQ(palette::topBarGround().getARGB(), 0xff05090cu);
    EXPECT_EQ(palette::cardBase().getARGB(), 0xff080e12u);
    EXPECT_EQ(palette::cardHover().getARGB(), 0xff0d151bu);
    EXPECT_EQ(palette::cardShade().getARGB(), 0xff05080au);
    EXPECT_EQ(palette::rule().getARGB(), 0xff27343cu);
    EXPECT_EQ(palette::textDim().getARGB(), 0xff848e96u);
    EXPECT_EQ(palette::textBright().getARGB(), 0xffeff1f3u);
    EXPECT_EQ(palette::accent().getARGB(), 0xff18d3dau);
    EXPECT_EQ(palette::amber().getARGB(), 0xffee9e14u);
}

namespace
{
juce::Image drawCard(juce::Colour outline, bool highlighted, juce::Rectangle<float> area = {0, 0, 200, 100})
{
    juce::Image image(juce::Image::RGB, 200, 100, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    drawPanelCard(g, area, 8.0f, outline, highlighted);
    return image;
}

// The largest difference in red, green or blue, with alpha ignored. cardBase against cardHover
// gives max(5, 7, 9) = 9, so the tolerances of 1 and 2 used below still tell the two apart.
int channelDistance(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}
} // namespace

TEST(PanelCard, GradientRunsDiagonallyFromBaseOrHoverToShade)
{
    const auto quiet = drawCard(juce::Colours::transparentBlack, false);
    const auto lit = drawCard(juce::Colours::transparentBlack, true);

    // Highlighting changes only the start of the gradient: near the top left the colours differ,
    // near the bottom right both cards reach the same shade.
    EXPECT_LE(channelDistance(quiet.getPixelAt(10, 10), palette::cardBase()), 1);
    EXPECT_LE(channelDistance(lit.getPixelAt(10, 10), palette::cardHover()), 2);
    EXPECT_LE(channelDistance(quiet.getPixelAt(190, 90), palette::cardShade()), 1);
    EXPECT_LE(channelDistance(lit.getPixelAt(190, 90), palette::cardShade()), 1);
    // Diagonal, not vertical: two points on the line through the centre across the diagonal match.
    EXPECT_EQ(lit.getPixelAt(120, 10).getARGB(), lit.getPixelAt(80, 90).getARGB());
    // The pair above is (-40, 80) apart, at right angles to the 200 by 100 diagonal, so it shares
    // one gradient position. This pair lies straight above one another and must differ.
    EXPECT_NE(lit.getPixelAt(100, 10).getARGB(), lit.getPixelAt(100, 90).getARGB());
}

TEST(PanelCard, TransparentOutlineGivesTheQuietRuleOutlineEvenWhenHighlighted)
{
    const auto quiet = drawCard(juce::Colours::transparentBlack, false);
    const auto lit = drawCard(juce::Colours::transparentBlack, true);
    // Halfway down the left edge, clear of the rounded corners, where the outline lies over the
    // fill.
    const auto edgeQuiet = quiet.getPixelAt(0, 50), edgeLit = lit.getPixelAt(0, 50);

    EXPECT_LE(channelDistance(edgeQuiet, edgeLit), 2);
    // With cardBase's blue at 18 and the rule's at 60, the edge has to lie above 33 and below 60.
    EXPECT_GT(edgeQuiet.getBlue(), palette::cardBase().getBlue() + 15); // the rule shows on the edge
    EXPECT_LT(edgeQuiet.getBlue(), palette::rule().getBlue());          // translucent and thin

    const auto amber = drawCard(palette::amber(), false).getPixelAt(0, 50);
    // The rule has more blue than red (60 against 39), so a strong lead of red can only come from
    // the amber.
    EXPECT_GT(amber.getRed(), amber.getBlue() + 60); // a given colour replaces the rule
    EXPECT_GT(amber.getRed(), edgeQuiet.getRed() + 60);
}

TEST(PanelCard, NarrowerThanOneUnitStillFillsWithoutAnOutlineWidth)
{
    // The card spans x = 50 to 50.5. The check starts at 52, leaving room for soft edges in the
    // nearest columns.
    const auto image = drawCard(palette::accent(), false, {50, 20, 0.5f, 60});
    // Nothing of the accent outline may spread beyond the card's half-unit column.
    for (int x = 52; x < 60; ++x)
        EXPECT_EQ(image.getPixelAt(x, 50).getARGB(), juce::Colours::black.getARGB()) << x;
}

TEST(SidebarIcon, EachTypeDrawsInsideItsAreaAndOthersDrawNothing)
{
    // Types 0 to 7 have an icon; -1 and 8 are the nearest values on either side that do not.
    for (int type = -1; type <= 8; ++type)
    {
        juce::Image image(juce::Image::RGB, 40, 40, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        drawSidebarIcon(g, {12, 12, 16, 16}, type, juce::Colours::white);

        int lit = 0;
        // The threshold leaves out faint edge pixels, so an icon needs more than ten clearly lit
        // ones.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.2f)
                    ++lit;
        if (type >= 0 && type <= 7)
            EXPECT_GT(lit, 10) << "type " << type;
        else
            EXPECT_EQ(lit, 0) << "type " << type;
    }
}

TEST(SidebarIcon, UnknownTypeStillSetsTheColour)
{
    juce::Image image(juce::Image::RGB, 10, 10, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::black);
    // Type 8 draws no icon, yet the fill after it comes out amber instead of the black set before.
    // Callers therefore cannot expect their own colour to survive the call.
    drawSidebarIcon(g, {0, 0, 10, 10}, 8, palette::amber());
    g.fillRect(0, 0, 10, 10);
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB(), palette::amber().getARGB());
}

TEST(SectionCaption, DrawsDimTextInsideItsArea)
{
    juce::Image image(juce::Image::RGB, 200, 30, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    drawSectionCaption(g, "BROWSE", {10, 5, 100, 20});

    // A default Colour is transparent black with brightness 0, so the first lit pixel replaces it.
    juce::Colour brightest;
    bool outside = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (c.getBrightness() > brightest.getBrightness())
                brightest = c;
            if (c.getBrightness() > 0.05f && !juce::Rectangle<int>(10, 5, 100, 20).contains(x, y))
                outside = true;
        }
    EXPECT_FALSE(outside);
    // Dim text at 235/255 over black: never brighter than the dim colour itself.
    EXPECT_GT(brightest.getBlue(), 0x60);
    // The dim colour's blue is 150, and 150 * 235 / 255 is about 138 for a fully covered pixel,
    // which falls between the two limits.
    EXPECT_LE(brightest.getBlue(), 0x96);
    EXPECT_LE(brightest.getRed(), 0x84);
}
