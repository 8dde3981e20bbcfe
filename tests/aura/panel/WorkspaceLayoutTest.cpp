/*
 * Checks the order, styling, geometry and painting of the workspace's children on a real component
 * built without microphones. The fixture builds a new workspace for each test, and the tests then
 * resize it, click its buttons or paint it into an image and compare the result with literal
 * numbers. Sizes must be set before bounds are read, and simulated clicks need the message loop to
 * run before their effect shows.
 */
#include "tests/aura/support/WorkspaceHarness.h"

#include <gtest/gtest.h>

using namespace lumentide;
using Rect = juce::Rectangle<int>;

namespace
{
struct LayoutFixture : testing::Test
{
    LayoutFixture() { harness.buildWorkspaceWithoutMicrophones(); }
    ui::AuraWorkspace& w() { return *harness.workspace; }
    // The list is in expected z-order, back to front, because its index is compared with the child
    // index. A new child has to be entered at its place here, or the order and visibility checks
    // miss it.
    std::vector<juce::Component*> children()
    {
        auto& a = w();
        return {&a.titleLabel,    &a.subtitleLabel,     &a.roomTwin,       &a.telemetryView, &a.microphoneBox,
                &a.scanButton,    &a.loadProfileButton, &a.validateButton, &a.measureButton, &a.naturalButton,
                &a.supremeButton, &a.hideButton,        &a.statusLabel,    &a.decisionLabel};
    }
    test::WorkspaceHarness harness;
};
} // namespace

TEST_F(LayoutFixture, ConstructionStylesAndOrdersTheChildren)
{
    auto& a = w();
    const auto kids = children();
    for (size_t i = 0; i < kids.size(); ++i)
        EXPECT_EQ(a.getIndexOfChildComponent(kids[i]), static_cast<int>(i));
    EXPECT_EQ(a.titleLabel.getText(), "AURA ROOM TWIN");
    EXPECT_EQ(a.subtitleLabel.getText(), "Live room correction | measured stereo FIR | acoustic interpretation");
    EXPECT_TRUE(a.titleLabel.getFont().isBold());
    EXPECT_EQ(a.titleLabel.getFont().getHeight(), 20.0f);
    EXPECT_TRUE(a.naturalButton.getToggleState());
    EXPECT_FALSE(a.supremeButton.getToggleState());
    // Sharing one non-zero radio group makes the two modes exclusive: switching one on switches
    // the other off, as the click below shows.
    EXPECT_EQ(a.naturalButton.getRadioGroupId(), 9021);
    EXPECT_EQ(a.supremeButton.getRadioGroupId(), 9021);
    EXPECT_EQ(a.microphoneBox.getTextWhenNothingSelected(), "Select measurement microphone");
    EXPECT_FALSE(a.decisionLabel.isVisible());
    EXPECT_EQ(a.workflowMessage(), "WAITING - validate microphone, then measure room");
    EXPECT_TRUE(a.isTimerRunning());
    EXPECT_EQ(a.getTimerInterval(), 100);
    // triggerClick posts a message instead of calling the handler, so the loop has to run before
    // the state is checked.
    a.supremeButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(a.modeSupreme);
    EXPECT_FALSE(a.naturalButton.getToggleState());
}

TEST_F(LayoutFixture, ResizedFollowsTheRowsAndColumns)
{
    auto& a = w();
    // A margin of 9 leaves 882 px of width. Going down, the rows start at 9, 34, 53, 84 and 116,
    // and the main area at 143 takes what is left: 500 - 9 - 143 = 348.
    a.setSize(900, 500);
    EXPECT_EQ(a.titleLabel.getBounds(), Rect(9, 9, 794, 25));
    EXPECT_EQ(a.hideButton.getBounds(), Rect(803, 9, 88, 25));
    EXPECT_EQ(a.subtitleLabel.getBounds(), Rect(9, 34, 882, 15));
    EXPECT_EQ(a.microphoneBox.getBounds(), Rect(9, 53, 459, 27));
    EXPECT_EQ(a.scanButton.getBounds(), Rect(472, 53, 207, 27));
    EXPECT_EQ(a.loadProfileButton.getBounds(), Rect(683, 53, 208, 27));
    // Three gaps of 4 px leave 870 px for four buttons. Three get 217 and the last takes the
    // remaining 219, so the row ends flush at 891.
    EXPECT_EQ(a.validateButton.getBounds(), Rect(9, 84, 217, 27));
    EXPECT_EQ(a.measureButton.getBounds(), Rect(230, 84, 217, 27));
    EXPECT_EQ(a.naturalButton.getBounds(), Rect(451, 84, 217, 27));
    EXPECT_EQ(a.supremeButton.getBounds(), Rect(672, 84, 219, 27));
    EXPECT_EQ(a.statusLabel.getBounds(), Rect(9, 116, 882, 22));
    // The hidden decision label takes no space.
    EXPECT_EQ(a.decisionLabel.getBounds(), Rect());
    EXPECT_EQ(a.roomTwin.getBounds(), Rect(9, 143, 503, 348));
    EXPECT_EQ(a.telemetryView.getBounds(), Rect(520, 143, 371, 348));

    // The smallest sizes are less than the two margins together and less than the fixed rows,
    // where plain subtraction would give negative sizes.
    for (int width = 0; width <= 130; ++width)
        for (int height : {0, 20, 60, 200})
        {
            a.setSize(width, height);
            for (auto* child : children())
            {
                EXPECT_GE(child->getWidth(), 0) << width;
                EXPECT_GE(child->getHeight(), 0) << width;
            }
        }
    a.setSize(100, 300);
    // With 82 px inside the margins the title takes the whole row and the hide button shrinks to
    // nothing at the right edge.
    EXPECT_EQ(a.titleLabel.getBounds(), Rect(9, 9, 82, 25));
    EXPECT_EQ(a.hideButton.getBounds(), Rect(91, 9, 0, 25));
    EXPECT_EQ(a.supremeButton.getWidth(), 19);
}

TEST_F(LayoutFixture, HidePanelLeavesTheTitleAndShowAura)
{
    auto& a = w();
    a.setSize(900, 500);
    a.hideButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(a.panelHidden);
    EXPECT_EQ(a.hideButton.getButtonText(), "SHOW AURA");
    for (auto* child : children())
        EXPECT_EQ(child->isVisible(), child == &a.titleLabel || child == &a.hideButton) << child->getName();
    a.setSize(600, 300);
    EXPECT_EQ(a.titleLabel.getBounds(), Rect(9, 9, 494, 25));
    EXPECT_EQ(a.hideButton.getBounds(), Rect(503, 9, 88, 25));
    EXPECT_EQ(a.statusLabel.getBounds(), Rect(9, 116, 882, 22)) << "hidden children keep their bounds";

    // Called directly, this acts at once, so no message loop is needed. Showing the panel again
    // must lay it out for the current width of 600, giving 582, not the stale 882.
    a.toggleHidden();
    EXPECT_EQ(a.hideButton.getButtonText(), "HIDE PANEL");
    EXPECT_TRUE(a.statusLabel.isVisible());
    EXPECT_EQ(a.statusLabel.getBounds(), Rect(9, 116, 582, 22));
    EXPECT_EQ(a.decisionLabel.getBounds(), Rect());
}

TEST_F(LayoutFixture, PaintFillsTheRoundedPanel)
{
    auto& a = w();
    a.setSize(200, 120);
    // The image starts fully transparent, so a pixel that paint leaves untouched shows up in the
    // count below.
    juce::Image image(juce::Image::ARGB, 200, 120, true);
    juce::Graphics g(image);
    a.paint(g);
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colour(0xff010406)) << "outside the rounded corner";
    EXPECT_EQ(image.getPixelAt(100, 60).getAlpha(), 255);
    EXPECT_NE(image.getPixelAt(100, 60), juce::Colour(0xff010406));
    // Every pixel opaque, as the view claims so that nothing beneath it repaints.
    EXPECT_TRUE(a.isOpaque());
    int seeThrough = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            seeThrough += image.getPixelAt(x, y).getAlpha() != 255;
    EXPECT_EQ(seeThrough, 0);
}
