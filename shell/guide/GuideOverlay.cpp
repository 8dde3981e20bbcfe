/*
 * Shows one guide page at a time over whatever lies behind it. The constructor and the navigation
 * buttons both go through setPage, which clamps the index, marks the matching button and asks for
 * a repaint. Paint then fetches that page's text and places it with pageLayout, while resized
 * places only the child buttons. Escape and CLOSE hide the component without destroying it, so the
 * chosen page is still there when it is shown again.
 */
#include "shell/guide/GuideOverlay.h"

namespace lumentide::ui
{
namespace
{
const juce::Colour teal(0xff18d3da), amber(0xffee9e14), bright(0xffeff1f3);
} // namespace

LumentideGuideOverlay::LumentideGuideOverlay() : juce::Component("LumentideGuideOverlay")
{
    // The backdrop is painted slightly translucent, so the components behind must still be drawn
    // first.
    setOpaque(false);
    // Without keyboard focus on the overlay or one of its children, keyPressed would not receive
    // Escape.
    setWantsKeyboardFocus(true);
    for (int i = 0; i < guidePageCount; ++i)
    {
        auto& button = navButtons[static_cast<size_t>(i)];
        button = std::make_unique<GuideNavButton>(guideNavLabel(i));
        // The index is captured by value, so each button keeps its own page number after the loop
        // ends.
        button->onClick = [this, i] { setPage(i); };
        addAndMakeVisible(*button);
    }
    closeButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    closeButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x1218d3da));
    closeButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff848e96));
    closeButton.setColour(juce::TextButton::textColourOnId, teal);
    closeButton.onClick = [this] { setVisible(false); };
    addAndMakeVisible(closeButton);
    // Must come after the loop, because setPage dereferences every navigation button.
    setPage(0);
}

juce::Colour LumentideGuideOverlay::accentFor(int shownPage) { return shownPage == 3 ? amber : teal; }

void LumentideGuideOverlay::setPage(int newPage)
{
    // Out-of-range pages go to the nearest end: -1 shows the first page and 99 the last.
    page = juce::jlimit(0, guidePageCount - 1, newPage);
    for (int i = 0; i < guidePageCount; ++i)
    {
        auto& button = *navButtons[static_cast<size_t>(i)];
        button.selected = i == page;
        // The accent follows the button's own index, not the shown page, so the entry for page 3
        // holds amber even while another page is open.
        button.accent = accentFor(i);
        button.repaint();
    }
    repaint();
}

bool LumentideGuideOverlay::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Returning false leaves the key unconsumed, so Escape with Shift, Ctrl or Alt can still reach
    // a parent component.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    setVisible(false);
    return true;
}

void LumentideGuideOverlay::resized()
{
    auto area = getLocalBounds().reduced(46);
    auto top = area.removeFromTop(44);
    closeButton.setBounds(top.removeFromRight(100).reduced(2, 5));
    area.removeFromTop(26);
    const int width = std::min(std::max(0, getWidth() - 92), 220);
    // Each entry takes 42 pixels plus a gap of 3, so the first starts at 116 and the eighth at
    // 431. When the overlay is too short, removeFromTop hands out what is left and the last
    // entries shrink, down to zero height.
    for (auto& button : navButtons)
    {
        button->setBounds(area.removeFromTop(42).withX(46).withWidth(width));
        area.removeFromTop(3);
    }
}

// Cuts the text column from top to bottom, so each height shifts everything below it. For 1000 x
// 800 the column starts at x 302; the title is at y 106, the headline at 128, the body at 186, the
// rule at 270, and the steps run from 291 to 619.
LumentideGuideOverlay::PageLayout LumentideGuideOverlay::pageLayout(int w, int h)
{
    PageLayout layout;
    auto column = juce::Rectangle<int>(0, 0, w, h).reduced(52);
    column.removeFromLeft(250);
    // Copied before the column is trimmed, so the tip keeps the full width and takes its 44 pixels
    // from the bottom, whatever the steps use.
    auto tipStrip = column;
    column.removeFromTop(54);
    column.removeFromRight(24);
    column.removeFromBottom(26);
    layout.title = column.removeFromTop(22);
    layout.headline = column.removeFromTop(58);
    layout.body = column.removeFromTop(72);
    column.removeFromTop(12);
    layout.rule = column.removeFromTop(1);
    column.removeFromTop(20);
    for (auto& step : layout.steps)
        step = column.removeFromTop(82);
    layout.tip = tipStrip.removeFromBottom(44);
    return layout;
}

void LumentideGuideOverlay::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(juce::Colour(0xfb010406));
    const auto card = juce::Rectangle<float>(28.0f, 28.0f, static_cast<float>(std::max(0, w - 56)),
                                             static_cast<float>(std::max(0, h - 56)));
    // The last argument makes the gradient radial: the tint is centred on the card's top left
    // corner and fades out at the distance of the opposite corner.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x1118d3da), 28.0f, 28.0f, juce::Colour(0x00010406),
                                           static_cast<float>(w - 28), static_cast<float>(h - 28), true));
    g.fillRoundedRectangle(card, 12.0f);
    g.setColour(juce::Colour(0xb827343c));
    // The half-pixel offset centres the one-pixel outline on whole pixels, which keeps its
    // straight edges sharp.
    g.drawRoundedRectangle(28.5f, 28.5f, static_cast<float>(std::max(0, w - 57)),
                           static_cast<float>(std::max(0, h - 57)), 12.0f, 1.0f);

    const auto text = makeGuidePage(page);
    const auto accent = accentFor(page);
    const auto layout = pageLayout(w, h);
    g.setColour(accent);
    g.setFont(juce::Font(11.0f, juce::Font::bold));
    g.drawText(text.title, layout.title, juce::Justification::centredLeft, true);
    g.setColour(bright);
    g.setFont(juce::Font(38.0f, juce::Font::bold));
    g.drawFittedText(text.headline, layout.headline, juce::Justification::centredLeft, 1, 0.8f);
    g.setColour(juce::Colour(0xcceff1f3));
    g.setFont(juce::Font(16.0f));
    g.drawFittedText(text.body, layout.body, juce::Justification::topLeft, 3, 0.88f);
    g.setColour(juce::Colour(0xbf27343c));
    g.fillRect(layout.rule);

    // The layout has four step slots, so a larger stepCount must not index past them.
    for (int i = 0; i < std::min(text.stepCount, 4); ++i)
    {
        // A copy, because the badge, gap, title and text are sliced off it one after another.
        auto row = layout.steps[static_cast<size_t>(i)];
        const auto badge = row.removeFromLeft(42).reduced(5, 16);
        g.setColour(accent.withAlpha(static_cast<juce::uint8>(0x1a)));
        g.fillEllipse(badge.toFloat());
        g.setColour(accent);
        g.setFont(juce::Font(11.0f, juce::Font::bold));
        g.drawText(juce::String(i + 1), badge, juce::Justification::centred, false);
        row.removeFromLeft(10);
        g.setColour(bright);
        g.setFont(juce::Font(15.0f, juce::Font::bold));
        g.drawText(text.stepTitles[static_cast<size_t>(i)], row.removeFromTop(27), juce::Justification::centredLeft,
                   true);
        g.setColour(juce::Colour(0xff8d969d));
        g.setFont(juce::Font(12.6f));
        // Of the 82 pixels in a full row, 55 remain under the title; the text uses at most 42 of
        // them, for up to two lines.
        g.drawFittedText(text.stepTexts[static_cast<size_t>(i)], row.removeFromTop(std::min(row.getHeight(), 42)),
                         juce::Justification::topLeft, 2, 0.9f);
    }
    if (text.tip.isNotEmpty())
    {
        g.setColour(accent.withAlpha(static_cast<juce::uint8>(0xf2)));
        g.setFont(juce::Font(12.0f, juce::Font::bold));
        g.drawText(text.tip, layout.tip, juce::Justification::centredLeft, true);
    }
}
} // namespace lumentide::ui
