/*
 * Drives a top bar at its design size of 1680 by 64 and checks where its buttons sit, which one is
 * lit, what clicks report and what is painted. The fixture's callbacks append each chosen page to
 * one list and count guide requests; the click helper watches both to know when a click has been
 * delivered. Lit and dim are read from a button's text colour, so those checks need no rendering.
 */
#include "platform/ui/Palette.h"
#include "shell/frame/TopBar.h"
#include "tests/shell/support/Pixels.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
struct TopBarTest : ::testing::Test
{
    TopBarTest()
    {
        bar.setVisible(true);
        bar.setBounds(0, 0, 1680, 64);
        bar.onPageSelected = [this](TopBar::Page page) { selected.push_back(page); };
        bar.onGuideRequested = [this] { ++guideRequests; };
    }

    juce::TextButton& button(const char* caption)
    {
        auto* found = test::findTextButton(bar, caption);
        EXPECT_NE(found, nullptr) << caption;
        return *found;
    }

    juce::Component& guideButton()
    {
        // Found by type, because it is not a text button that a caption could find. A miss throws,
        // since there is no component to return a reference to, and the test then fails.
        for (auto* child : bar.getChildren())
            if (dynamic_cast<TopBar::GuideButton*>(child) != nullptr)
                return *child;
        throw std::runtime_error("no guide button");
    }

    bool lit(const char* caption)
    {
        return button(caption).findColour(juce::TextButton::textColourOffId) == palette::accent();
    }
    bool dim(const char* caption)
    {
        // Not merely the opposite of lit: a third colour would fail both checks.
        return button(caption).findColour(juce::TextButton::textColourOffId) == palette::textDim();
    }

    void click(juce::Button& b)
    {
        // triggerClick only posts the click, so the total is taken beforehand and the message loop
        // runs until it grows. Either callback ends the wait; a click that reports nothing needs
        // another condition.
        const auto before = selected.size() + static_cast<size_t>(guideRequests);
        b.triggerClick();
        test::runMessageLoopUntil([&] { return selected.size() + static_cast<size_t>(guideRequests) > before; });
    }

    TopBar bar;
    std::vector<int> selected;
    int guideRequests = 0;
};
} // namespace

TEST_F(TopBarTest, ButtonsSitWhereTheDesignPutsThem)
{
    // Three buttons of 114 lie edge to edge, 1274 + 3 * 114 = 1616, with 13 units on both sides of
    // the guide button: 1616 to 1629 and 1667 to 1680.
    EXPECT_EQ(button("TRANSPORT").getBounds(), juce::Rectangle<int>(1274, 9, 114, 46));
    EXPECT_EQ(button("LIBRARY").getBounds(), juce::Rectangle<int>(1388, 9, 114, 46));
    EXPECT_EQ(button("RADIO").getBounds(), juce::Rectangle<int>(1502, 9, 114, 46));
    EXPECT_EQ(guideButton().getBounds(), juce::Rectangle<int>(1629, 12, 38, 40));
    EXPECT_TRUE(button("SETTINGS").getBounds().isEmpty());
    EXPECT_FALSE(button("SETTINGS").isVisible());
    EXPECT_EQ(guideButton().getName(), "Lumentide Guide");
    EXPECT_EQ(dynamic_cast<juce::SettableTooltipClient&>(guideButton()).getTooltip(), "Lumentide Guide");
}

TEST_F(TopBarTest, NarrowBarGivesEveryButtonZeroWidth)
{
    bar.setBounds(0, 0, 15, 64);
    for (const char* caption : {"TRANSPORT", "LIBRARY", "RADIO", "SETTINGS"})
        EXPECT_EQ(button(caption).getWidth(), 0) << caption;
    EXPECT_EQ(guideButton().getWidth(), 0);
}

TEST_F(TopBarTest, StartsOnTransportAndSetPageLightsOnlyThatPage)
{
    EXPECT_EQ(bar.getPage(), 0);
    EXPECT_TRUE(lit("TRANSPORT"));
    EXPECT_TRUE(dim("LIBRARY"));
    EXPECT_TRUE(dim("RADIO"));

    bar.setPage(2);
    EXPECT_TRUE(dim("TRANSPORT"));
    EXPECT_TRUE(dim("LIBRARY"));
    EXPECT_TRUE(lit("RADIO"));

    bar.setPage(3); // outside the pages: all dim
    EXPECT_TRUE(dim("TRANSPORT"));
    EXPECT_TRUE(dim("LIBRARY"));
    EXPECT_TRUE(dim("RADIO"));
    EXPECT_TRUE(selected.empty()); // setting the page is not a selection
}

TEST_F(TopBarTest, ClickingAPageLightsItAndReportsItEvenWhenAlreadyLit)
{
    click(button("LIBRARY"));
    // The second click on the lit page must report again, hence 1 twice in the list below.
    click(button("LIBRARY"));
    click(button("RADIO"));
    click(button("TRANSPORT"));
    EXPECT_EQ(selected, (std::vector<int>{1, 1, 2, 0}));
    EXPECT_TRUE(lit("TRANSPORT"));
    EXPECT_TRUE(dim("RADIO"));
}

TEST_F(TopBarTest, ClickWithoutAnOwnerStillChangesTheLitButton)
{
    bar.onPageSelected = nullptr;
    button("RADIO").triggerClick();
    // With no callback nothing is recorded, so the wait is on the page itself instead of going
    // through the click helper.
    test::runMessageLoopUntil([&] { return bar.getPage() == 2; });
    EXPECT_TRUE(lit("RADIO"));
    EXPECT_TRUE(dim("TRANSPORT"));
}

TEST_F(TopBarTest, GuideButtonAsksForTheGuide)
{
    click(dynamic_cast<juce::Button&>(guideButton()));
    EXPECT_EQ(guideRequests, 1);
    EXPECT_TRUE(selected.empty());
}

TEST_F(TopBarTest, PaintsGroundRuleLogoAndTitle)
{
    EXPECT_TRUE(bar.hasLogo());
    const auto image = test::renderComponent(bar);
    EXPECT_TRUE(test::pixelNear(image, 700, 30, 0xff05090c, 0));       // ground between title and buttons
    EXPECT_TRUE(test::pixelNear(image, 700, 63, 0xff27343c, 0));       // rule along the bottom edge
    EXPECT_TRUE(test::pixelNear(image, 700, 62, 0xff05090c, 0));       // one unit high
    EXPECT_GT(test::countAccentPixels(image, {18, 10, 42, 42}), 20);   // the teal logo
    EXPECT_GT(test::countAccentPixels(image, {1274, 9, 114, 46}), 10); // TRANSPORT lit
    // 228 is twice 114, so one area covers both buttons, and none of its pixels may be accent.
    EXPECT_EQ(test::countAccentPixels(image, {1388, 9, 228, 46}), 0);  // LIBRARY and RADIO dim

    // The bright title lies in its box.
    int brightTitle = 0;
    for (int y = 8; y < 33; ++y)
        for (int x = 70; x < 290; ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.85f)
                ++brightTitle;
    EXPECT_GT(brightTitle, 30);
}

TEST_F(TopBarTest, GuideRingKeepsItsAlphaAndOnlyTheHueChangesWhenLit)
{
    auto& guide = dynamic_cast<juce::Button&>(guideButton());
    const auto ringPixel = [&](bool down)
    {
        // On a black image without alpha, a pixel's green is the colour's green times the ring's
        // alpha, which the last comparison divides back out.
        juce::Image image(juce::Image::RGB, 38, 40, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        guide.setState(down ? juce::Button::buttonDown : juce::Button::buttonNormal);
        guide.paintEntireComponent(g, true);
        return image.getPixelAt(19, 6); // on the ring's top edge
    };
    const auto normal = ringPixel(false), down = ringPixel(true);
    guide.setState(juce::Button::buttonNormal);

    EXPECT_NEAR(normal.getRed(), normal.getGreen(), 16); // dim grey
    // The accent 0x18d3da has red 24 and green 211, and 24 * 3 = 72 is well below 211. Alpha
    // scales both sides alike, so this holds for a faint ring too.
    EXPECT_LT(down.getRed() * 3, down.getGreen());       // teal
    // Same alpha on both: the accent's and the dim colour's green scale the same way.
    EXPECT_NEAR(normal.getGreen() / 142.0f, down.getGreen() / 211.0f, 0.08f);
}
