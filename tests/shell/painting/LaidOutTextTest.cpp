/*
 * Renders the same text once through JUCE's own Graphics text calls and once through a
 * LaidOutText, then requires the two images to match pixel for pixel. Each comparison paints
 * through drawn(), which supplies a fresh image, transform and colour, so only the text call
 * differs. One LaidOutText lives through a whole test, so later draws meet whatever earlier ones
 * left in it. The stable typeface has to be chosen before the fonts are made and used.
 */
#include "shell/painting/LaidOutText.h"
#include "shell/painting/Typeface.h"
#include "tests/shell/support/Pixels.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// One row feeds both kinds of call: option is passed as the line count for fitted text and as
// option != 0 for a single line.
struct TextCase
{
    const char* text;
    juce::Font font;
    juce::Rectangle<int> area;
    juce::Justification justification;
    int option; // lines allowed for a fitted text, an ellipsis for a line
};

// Figures that grow and shrink, texts too long for their box (squeezed, cut, wrapped), boxes
// between pixels of a scaled window, and nothing to draw.
const std::vector<TextCase>& textCases()
{
    // Built on the first call, which the test makes after useStableSansSerifFace(), so no
    // juce::Font is constructed during static initialisation.
    static const std::vector<TextCase> cases = {
        {"-9.9 dBFS", juce::Font(9.8f, juce::Font::bold), {20, 10, 243, 22}, juce::Justification::centredRight, 1},
        {"-120.0 dBFS", juce::Font(9.8f, juce::Font::bold), {20, 10, 243, 22}, juce::Justification::centredRight, 1},
        {"100.0 %", juce::Font(9.8f, juce::Font::bold), {200, 40, 58, 22}, juce::Justification::centredRight, 1},
        {"Lumentide DSD -> PCM Direct fallback",
         juce::Font(9.8f, juce::Font::bold),
         {20, 40, 120, 22},
         juce::Justification::centredRight,
         1},
        {"Lumentide DSD -> PCM Direct fallback, far too long for the box",
         juce::Font(9.8f),
         {20, 60, 90, 30},
         juce::Justification::centredLeft,
         2},
        {"fjy'Q",
         juce::Font(28.0f, juce::Font::bold | juce::Font::italic),
         {30, 70, 60, 30},
         juce::Justification::centred,
         1},
        {"CREST   14.0 dB",
         juce::Font(10.0f, juce::Font::bold),
         {150, 5, 140, 20},
         juce::Justification::centredLeft,
         0},
        {"", juce::Font(9.8f), {20, 10, 243, 22}, juce::Justification::centredRight, 1},
        {"-9.9 dBFS", juce::Font(9.8f), {}, juce::Justification::centredRight, 1},
    };
    return cases;
}

juce::Image drawn(const std::function<void(juce::Graphics&)>& draw, const juce::AffineTransform& transform)
{
    // Cleared to transparent, so a non-zero alpha later means that text was drawn there. The size
    // holds every box in the table: the furthest right edge is 150 + 140 = 290 and the lowest
    // bottom is 70 + 30 = 100.
    juce::Image image(juce::Image::ARGB, 320, 110, true);
    juce::Graphics g(image);
    g.addTransform(transform);
    g.setColour(juce::Colours::white);
    draw(g);
    return image;
}
} // namespace

TEST(LaidOutText, DrawsWhatTheFrameworksTextCallsDrawAndInkHoldsIt)
{
    useStableSansSerifFace();
    // The second transform puts boxes between pixels: a corner at (20, 10) lands on (22.4, 11.15).
    const juce::AffineTransform transforms[] = {{}, juce::AffineTransform::scale(0.955f).translated(3.3f, 1.6f)};
    LaidOutText text;
    // Twice over: the second round draws the layouts kept from the first.
    for (int round = 0; round < 2; ++round)
        for (const auto& transform : transforms)
            for (const auto& c : textCases())
            {
                SCOPED_TRACE(juce::String(c.text) + " in " + c.area.toString());
                // Both kinds go through the same object with the same font, text and box, so a
                // layout kept for one must not be served for the other.
                for (const bool fitted : {true, false})
                {
                    const auto frameworks = drawn(
                        [&](juce::Graphics& g)
                        {
                            g.setFont(c.font);
                            if (fitted)
                                g.drawFittedText(c.text, c.area, c.justification, c.option);
                            else
                                g.drawText(c.text, c.area, c.justification, c.option != 0);
                        },
                        transform);
                    const auto ours = drawn(
                        [&](juce::Graphics& g)
                        {
                            if (fitted)
                                text.drawFitted(g, c.font, c.text, c.area, c.justification, c.option);
                            else
                                text.drawLine(g, c.font, c.text, c.area, c.justification, c.option != 0);
                        },
                        transform);
                    ASSERT_EQ(test::differingPixels(ours, frameworks), 0) << fitted;
                    // The ink rectangle is in the text's own coordinates, which match image pixels
                    // only under the identity transform.
                    if (!transform.isIdentity())
                        continue;
                    const auto ink = fitted ? text.fittedInk(c.font, c.text, c.area, c.justification, c.option)
                                            : text.lineInk(c.font, c.text, c.area, c.justification, c.option != 0);
                    int inked = 0, outside = 0;
                    for (int y = 0; y < ours.getHeight(); ++y)
                        for (int x = 0; x < ours.getWidth(); ++x)
                            if (ours.getPixelAt(x, y).getAlpha() != 0)
                            {
                                ++inked;
                                // Counts inked pixels the rectangle misses. A rectangle larger
                                // than the ink passes, one that cuts off even a faint edge pixel
                                // does not.
                                outside += !ink.contains(x, y);
                            }
                    EXPECT_EQ(outside, 0) << fitted << " " << ink.toString();
                    // Empty ink must mean exactly that nothing was drawn, as for the empty string
                    // and the empty box.
                    EXPECT_EQ(ink.isEmpty(), inked == 0) << fitted;
                }
            }
}

TEST(LaidOutText, TextsComingBackAfterOthersPushedThemOutAndOtherBoxesDrawAsTheFrameworkDraws)
{
    // Twenty figures in turn, more than are kept, each in two boxes.
    useStableSansSerifFace();
    const juce::Font font(9.8f, juce::Font::bold);
    LaidOutText text;
    for (int i = 0; i < 60; ++i)
    {
        const auto figure = juce::String(i % 20) + ".5 dB";
        // Since 20 is not a multiple of 3, a figure changes box as it returns: "7.5 dB" comes at i
        // = 7, 27 and 47, with x = 0, 40 and 0. A layout kept for one box must therefore not be
        // drawn in the other.
        const juce::Rectangle<int> box(i % 3 == 0 ? 40 : 0, 0, 100, 20);
        const auto frameworks = drawn(
            [&](juce::Graphics& g)
            {
                g.setFont(font);
                g.drawFittedText(figure, box, juce::Justification::centredRight, 1);
            },
            {});
        const auto ours = drawn([&](juce::Graphics& g)
                                { text.drawFitted(g, font, figure, box, juce::Justification::centredRight, 1); },
                                {});
        ASSERT_EQ(test::differingPixels(ours, frameworks), 0) << figure << " in " << box.toString();
    }
}
