/*
 * Checks that after useStableSansSerifFace() a font made without a face name resolves to DejaVu
 * Sans, in plain and in bold.
 */
#include "shell/Typeface.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

TEST(Typeface, DefaultSansSerifFaceIsDejaVuSans)
{
    lumentide::ui::useStableSansSerifFace();
    for (const auto style : {juce::Font::plain, juce::Font::bold})
    {
        const juce::Font font(19.0f, style);
        ASSERT_NE(font.getTypefacePtr(), nullptr);
        EXPECT_EQ(font.getTypefacePtr()->getName(), "DejaVu Sans") << style;
    }
}
