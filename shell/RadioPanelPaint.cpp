/*
 * Paints what lies behind the panel's child components: the genre caption, the underline of the
 * active view's button, the hero card with its logo tile, and the station list's card with title
 * and count. The layout follows from heroTop() and the panel's size, with 20 pixel margins. The
 * view's number picks both the button and the title, so the two arrays must keep the order of the
 * View enumerators.
 */
#include "shell/RadioPanel.h"

#include "platform/ui/Palette.h"

namespace lumentide::ui
{
namespace
{
const juce::Colour brightText(0xffeff1f3);
} // namespace

void RadioPanel::paint(juce::Graphics& g)
{
    g.fillAll(palette::background());
    const int contentWidth = std::max(0, getWidth() - 40);
    const int top = heroTop();
    // The hero takes the height left above the bottom margin, up to 224. With top at 140, a panel
    // 800 high gives 640, cut to 224, while one 300 high gives 140.
    const int heroHeight = std::min(std::max(0, getHeight() - 40) - (top - 20), 224);
    const int bottom = top + heroHeight;

    if (view == Discover && jazzButton.isVisible())
    {
        g.setColour(palette::textDim().withAlpha(0.82f));
        g.setFont(juce::Font(9.5f, juce::Font::bold));
        g.drawText("GENRES", juce::Rectangle<int>(20, jazzButton.getY(), 92, jazzButton.getHeight()),
                   juce::Justification::centredLeft, false);
    }

    // Indexed by view: Discover, Favorites, Recent, History, the same order as titles below.
    const juce::TextButton* chips[] = {&discoverButton, &favoritesButton, &recentButton, &historyButton};
    const auto chip = chips[static_cast<int>(view)]->getBounds().toFloat();
    g.setColour(palette::accent().withAlpha(0.92f));
    // The line is inset by 18 at each end, so a button 100 wide gets 64 pixels; the clamp keeps a
    // button under 36 from giving a negative width.
    g.fillRoundedRectangle(chip.getX() + 18.0f, chip.getBottom() - 2.0f, std::max(0.0f, chip.getWidth() - 36.0f), 2.0f,
                           1.0f);

    const juce::Rectangle<float> hero(20.0f, static_cast<float>(top), static_cast<float>(contentWidth),
                                      static_cast<float>(heroHeight));
    g.setGradientFill(juce::ColourGradient(palette::cardHover().withAlpha(0.78f), 20.0f, static_cast<float>(top),
                                           palette::background(), 20.0f + static_cast<float>(contentWidth),
                                           static_cast<float>(bottom), false));
    g.fillRoundedRectangle(hero, 12.0f);
    g.setColour(palette::rule().withAlpha(0.82f));
    // Pulling the outline in by half a pixel keeps the whole one-pixel stroke inside the card.
    g.drawRoundedRectangle(hero.reduced(0.5f), 12.0f, 1.0f);

    const juce::Rectangle<float> tile(38.0f, static_cast<float>(top + 18), 148.0f, 148.0f);
    g.setColour(palette::background().brighter(0.025f));
    g.fillRoundedRectangle(tile, 10.0f);
    g.setColour(palette::rule().brighter(0.1f));
    g.drawRoundedRectangle(tile, 10.0f, 1.0f);
    // The 130 pixel logo sits 9 pixels inside the 148 tile on each side: 38 + 9 = 47, and top + 18
    // + 9 = top + 27.
    if (stationLogo.isValid())
        g.drawImageWithin(stationLogo, 47, top + 27, 130, 130, juce::RectanglePlacement::centred);
    else
    {
        // "Jazz FM" shows "JA". The letters come from the label, not the station, so the history
        // view's heading shows "NO".
        juce::String letters = stationNameLabel.getText().trim().toUpperCase().substring(0, 2);
        if (letters.isEmpty())
            letters = "NR";
        g.setColour(palette::accent().withAlpha(0.10f));
        g.fillEllipse(80.0f, static_cast<float>(top + 60), 64.0f, 64.0f);
        g.setColour(palette::accent());
        g.setFont(juce::Font(27.0f, juce::Font::bold));
        g.drawText(letters, tile, juce::Justification::centred, false);
    }

    // With the hero ending at 364, the list starts at 378 and, in a panel 800 high, is 402 high.
    const int listTop = bottom + 14;
    const juce::Rectangle<float> list(20.0f, static_cast<float>(listTop), static_cast<float>(contentWidth),
                                      static_cast<float>(std::max(0, getHeight() - 20 - listTop)));
    // The cast picks the 0 to 255 overload of withAlpha, where 0x59 is 89, about 35 percent; a
    // plain int would be ambiguous.
    g.setColour(palette::cardHover().withAlpha(uint8_t(0x59)));
    g.fillRoundedRectangle(list, 10.0f);
    static const char* const titles[] = {"DISCOVER", "FAVORITES", "RECENT", "LISTENING HISTORY"};
    // Title and count share one row inside 14 pixel insets: a content width of 960 gives the title
    // 240 and the count the other 692.
    const int titleWidth = std::min(240, std::max(0, contentWidth - 28));
    g.setColour(view == Favorites ? palette::accent() : brightText);
    g.setFont(juce::Font(12.0f, juce::Font::bold));
    g.drawText(titles[static_cast<int>(view)], 34, listTop, titleWidth, 42, juce::Justification::centredLeft, false);
    // The history view has an empty visibleStations, so its count comes from trackHistory.
    const juce::String count = view == History ? juce::String(trackHistory.size()) + " tracks"
                                               : juce::String(visibleStations.size()) + " stations";
    g.setColour(palette::textDim());
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    g.drawText(count, 34 + titleWidth, listTop, std::max(0, contentWidth - 28 - titleWidth), 42,
               juce::Justification::centredRight, false);
}
} // namespace lumentide::ui
