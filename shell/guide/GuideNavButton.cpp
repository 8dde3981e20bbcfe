/*
 * Draws a flat navigation entry whose look depends on the mouse state and on two public fields,
 * selected and accent. Writing those fields does not redraw the button, so whoever changes them
 * must also call repaint.
 */
#include "shell/guide/GuideNavButton.h"

namespace lumentide::ui
{
GuideNavButton::GuideNavButton(const juce::String& caption) : juce::Button(caption), label(caption)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void GuideNavButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (highlighted || down)
    {
        // The cast picks the withAlpha overload that takes 0 to 255; the float overload expects 0
        // to 1.
        g.setColour(juce::Colour(0xffeff1f3).withAlpha(static_cast<juce::uint8>(down ? 19 : 11)));
        g.fillRoundedRectangle(2.0f, 1.5f, std::max(0.0f, w - 4.0f), std::max(0.0f, h - 3.0f), 6.0f);
    }
    if (selected)
    {
        g.setColour(accent.withAlpha(static_cast<juce::uint8>(242)));
        // The marker leaves 8 pixels above and below, so a button 42 high gets a bar of 26; its
        // height never drops under 10.
        g.fillRoundedRectangle(0.0f, 8.0f, 2.5f, std::max(10.0f, h - 16.0f), 1.25f);
    }
    g.setFont(juce::Font(12.0f, selected ? juce::Font::bold : juce::Font::plain));
    g.setColour(selected ? accent : juce::Colour(0xeb848e96));
    g.drawText(label, juce::Rectangle<int>(16, 0, std::max(0, getWidth() - 32), getHeight()),
               juce::Justification::centredLeft, true);
}
} // namespace lumentide::ui
