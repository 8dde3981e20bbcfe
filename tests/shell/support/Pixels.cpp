/*
 * Draws components into images and checks the result pixel by pixel, and finds buttons by caption
 * in a component tree. The image checks work on any juce::Image, so a test can render once and
 * apply several of them. None of the functions keeps state between calls.
 */
#include "tests/shell/support/Pixels.h"

#include "shell/painting/Typeface.h"

namespace lumentide::test
{
juce::Image renderComponent(juce::Component& component)
{
    // Has to come before the snapshot, which draws text with the face set at that moment.
    ui::useStableSansSerifFace();
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

::testing::AssertionResult pixelNear(const juce::Image& image, int x, int y, juce::uint32 expectedArgb, int tolerance)
{
    // JUCE reads a pixel outside the image as transparent black, which could pass for a dark
    // expected colour.
    if (!image.getBounds().contains(x, y))
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the image";
    const auto actual = image.getPixelAt(x, y);
    const juce::Colour expected(expectedArgb);
    // With a tolerance of 6, an expected red of 100 accepts 94 to 106. Alpha takes no part.
    const bool near = std::abs(actual.getRed() - expected.getRed()) <= tolerance
                      && std::abs(actual.getGreen() - expected.getGreen()) <= tolerance
                      && std::abs(actual.getBlue() - expected.getBlue()) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is #" << actual.toDisplayString(false)
                                         << ", expected #" << expected.toDisplayString(false);
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;
    int count = 0;
    // The comparison is exact and includes alpha; each unequal pair adds 1.
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    return count;
}

int countAccentPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    // The area may reach past the image; one that misses it altogether counts 0.
    const auto clipped = area.getIntersection(image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
        {
            // For example, (30, 160, 150) counts because 3 * 30 = 90 is below 160, while grey
            // (150, 150, 150) gives 450 against 150 and does not.
            const auto c = image.getPixelAt(x, y);
            // Teal over the dark ground keeps red far below green and blue; grey text does not.
            if (c.getGreen() > 90 && c.getBlue() > 90 && c.getRed() * 3 < c.getGreen())
                ++count;
        }
    return count;
}

juce::TextButton* findTextButton(juce::Component& parent, const juce::String& caption)
{
    // Depth first: a child is tested before its own children, and those before its next sibling.
    // The parent itself is not tested.
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*>(child);
            button != nullptr && button->getButtonText() == caption)
            return button;
        if (auto* found = findTextButton(*child, caption))
            return found;
    }
    return nullptr;
}
} // namespace lumentide::test
