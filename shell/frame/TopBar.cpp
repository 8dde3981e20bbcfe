/*
 * Draws the top strip and turns button clicks into callbacks. A page click first recolours the
 * buttons through setPage and then tells the owner; setPage called from outside only updates the
 * display, so an owner can answer a selection with it without starting a loop. The guide button
 * has its own callback and leaves the current page alone. The logo and titles sit at fixed places
 * on the left, while the buttons are laid out from the right edge.
 */
#include "shell/frame/TopBar.h"

#include "resources/LumentideImages.h"
#include "platform/ui/Palette.h"

namespace lumentide::ui
{
TopBar::GuideButton::GuideButton() : juce::Button("Lumentide Guide")
{
    setTooltip("Lumentide Guide");
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void TopBar::GuideButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool lit = highlighted || down;
    const auto base = lit ? palette::accent() : palette::textDim();
    const auto w = (float)getWidth(), h = (float)getHeight();

    g.setColour(base.withAlpha(lit ? 0.13f : 0.045f));
    // The disc is inset by 5.5 and the ring by 6 with a one-pixel line, so the disc's edge meets
    // the outer edge of the ring. The lower bound of 0 keeps a very small button from producing
    // negative sizes.
    g.fillEllipse(5.5f, 5.5f, std::max(0.0f, w - 11.0f), std::max(0.0f, h - 11.0f));

    const auto ring = base.withAlpha(209.0f / 255.0f);
    g.setColour(ring);
    g.drawEllipse(6.0f, 6.0f, std::max(0.0f, w - 12.0f), std::max(0.0f, h - 12.0f), 1.0f);

    g.setFont(juce::Font(14.0f, juce::Font::bold));
    g.drawText("i", juce::Rectangle<float>(0.0f, 0.0f, w, h), juce::Justification::centred, false);
}

TopBar::TopBar()
{
    // The image cache shares the decoded picture with later requests for the same data. If
    // decoding fails the image is invalid, and paint leaves the logo out.
    logo = juce::ImageCache::getFromMemory(resources::lumentide_logo_png, resources::lumentide_logo_pngSize);

    // Both background colours are transparent, so the text colour alone shows which page is
    // current.
    for (auto* button : {&transportButton, &libraryButton, &radioButton, &settingsButton})
    {
        addAndMakeVisible(*button);
        button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, palette::textDim());
    }
    // Matches the initial currentPage of 0, since the constructor does not call setPage.
    transportButton.setColour(juce::TextButton::textColourOffId, palette::accent());

    transportButton.onClick = [this] { pageButtonClicked(Transport); };
    libraryButton.onClick = [this] { pageButtonClicked(Library); };
    radioButton.onClick = [this] { pageButtonClicked(Radio); };

    // Built and styled like the others, but never shown and without an action.
    settingsButton.setVisible(false);

    addAndMakeVisible(guideButton);
    guideButton.onClick = [this]
    {
        // Calling an empty std::function throws, so an owner that sets no callback must be allowed
        // for.
        if (onGuideRequested)
            onGuideRequested();
    };
}

TopBar::~TopBar() = default;

// Stores the page as given, even outside 0..2, so getPage returns that same number. It does not
// call onPageSelected.
void TopBar::setPage(int page)
{
    currentPage = page;
    transportButton.setColour(juce::TextButton::textColourOffId,
                              page == Transport ? palette::accent() : palette::textDim());
    libraryButton.setColour(juce::TextButton::textColourOffId,
                            page == Library ? palette::accent() : palette::textDim());
    radioButton.setColour(juce::TextButton::textColourOffId, page == Radio ? palette::accent() : palette::textDim());
    repaint();
}

void TopBar::pageButtonClicked(int page)
{
    // The state changes before the callback runs, so an owner that asks getPage inside it sees the
    // new page. Clicking the page already shown reports it again.
    setPage(page);
    if (onPageSelected)
        onPageSelected(static_cast<Page>(currentPage));
}

void TopBar::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(palette::topBarGround());

    if (w > 0)
    {
        g.setColour(palette::rule());
        g.fillRect(0, h - 1, w, 1);
    }

    if (logo.isValid())
        g.drawImageWithin(logo, 18, 10, 42, 42, juce::RectanglePlacement::centred);

    g.setColour(palette::textBright());
    g.setFont(juce::Font(19.0f, juce::Font::bold));
    g.drawText("Lumentide", juce::Rectangle<int>(70, 8, 220, 25), juce::Justification::centredLeft, true);

    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.0f, juce::Font::bold));
    g.drawText("PREMIUM AUDIO TRANSPORT", juce::Rectangle<int>(70, 32, 230, 17), juce::Justification::centredLeft,
               true);
}

void TopBar::resized()
{
    // Slices are taken from the right in order, so changing one moves those after it. At a width
    // of 1000 the guide slot is 944 to 992, the gap ends at 936, and the three page buttons of 114
    // pixels each start at 594.
    auto area = getLocalBounds().reduced(8, 9);

    guideButton.setBounds(area.removeFromRight(48).reduced(5, 3));
    area.removeFromRight(8);

    auto pages = area.removeFromRight(342);
    const int third = 342 / 3;
    transportButton.setBounds(pages.removeFromLeft(third));
    libraryButton.setBounds(pages.removeFromLeft(third));
    radioButton.setBounds(pages);

    settingsButton.setBounds({});
}
} // namespace lumentide::ui
