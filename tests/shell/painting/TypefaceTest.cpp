#include "platform/ui/FontFaces.h"
#include "shell/painting/Typeface.h"
#include "tests/shell/support/Pixels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using namespace lumentide;

namespace
{
// A label as the library draws names, rendered as the page renders it.
juce::Image renderName(const juce::String& text, juce::Font font)
{
    juce::Label label;
    label.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setFont(font);
    label.setText(text, juce::dontSendNotification);
    label.setSize(420, 40);
    return test::renderComponent(label);
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

int inkedPixels(const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt(x, y).getBrightness() > 0.3f ? 1 : 0;
    return count;
}
// How many rows of the image hold ink, from the topmost to the lowest.
int inkHeight(const juce::Image& image)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.3f)
            {
                top = top < 0 ? y : top;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}
} // namespace

TEST(Typeface, DefaultSansSerifFaceIsDejaVuSans)
{
    ui::useStableSansSerifFace();
    for (const auto style : {juce::Font::plain, juce::Font::bold})
    {
        const juce::Font font(19.0f, style);
        ASSERT_NE(font.getTypefacePtr(), nullptr);
        EXPECT_EQ(font.getTypefacePtr()->getName(), "DejaVu Sans") << style;
    }
}

TEST(Typeface, JapaneseNamesAreDrawnFromTheSystemsFallbackFace)
{
    ui::useStableSansSerifFace();
    const juce::juce_wchar japanese[] = {0x5742, 0x672c, 0x9f8d, 0x4e00, 0x97f3, 0x697d}; // 坂本龍一 音楽
    ASSERT_TRUE(platform::fallbackFontFace("DejaVu Sans", false, japanese[0]).has_value())
        << "no installed face has Japanese (fonts-noto-cjk)";

    for (const auto style : {juce::Font::plain, juce::Font::bold})
    {
        const juce::Font font(21.0f, style);
        // A character no face has is the missing-glyph box; each Japanese one must be its own shape.
        const auto box = renderName(juce::String::charToString(0x10fffd), font);
        ASSERT_GT(inkedPixels(box), 0);
        std::vector<juce::Image> glyphs;
        for (const auto c : japanese)
        {
            glyphs.push_back(renderName(juce::String::charToString(c), font));
            EXPECT_FALSE(samePixels(glyphs.back(), box)) << std::hex << static_cast<int>(c) << " drawn as the box";
            EXPECT_GT(inkedPixels(glyphs.back()), 20) << std::hex << static_cast<int>(c);
        }
        for (size_t i = 1; i < glyphs.size(); ++i)
            EXPECT_FALSE(samePixels(glyphs[i], glyphs[0])) << i;

        // A whole title mixing both scripts: the Latin part is unchanged by the Japanese around it.
        const auto title = renderName(juce::String(juce::CharPointer_UTF8("\xe5\x9d\x82\xe6\x9c\xac - async")), font);
        EXPECT_GT(inkedPixels(title), inkedPixels(renderName(" - async", font)));
        EXPECT_GT(font.getStringWidthFloat(juce::String::charToString(japanese[0])), font.getHeight() * 0.6f);
    }
}

TEST(Typeface, TextTheStableFaceCoversLooksExactlyAsItsOwnFace)
{
    ui::useStableSansSerifFace();
    const juce::String names[] = {
        "Kind of Blue", juce::String(juce::CharPointer_UTF8("\xc3\x9e\xc3\xb3rur \xc3\x90 \xc3\x86gir - 24/96")),
        "FLAC  3:07"};
    for (const auto style : {juce::Font::plain, juce::Font::bold})
        for (const auto& name : names)
        {
            const juce::Font fallbackAware(15.0f, style), plainFace("DejaVu Sans", 15.0f, style);
            EXPECT_NE(fallbackAware.getTypefacePtr(), plainFace.getTypefacePtr());
            EXPECT_TRUE(samePixels(renderName(name, fallbackAware), renderName(name, plainFace))) << name;
            EXPECT_FLOAT_EQ(fallbackAware.getStringWidthFloat(name), plainFace.getStringWidthFloat(name));
        }
}

TEST(Typeface, FallbackFacesAreDrawnAtTheStableFacesSize)
{
    ui::useStableSansSerifFace();
    // At one height a CJK face, whose ascent and descent span more of its em, would be drawn smaller
    // than the stable face: its kanji and Hangul no taller than a capital H. Drawn at the stable
    // face's size they stand about a quarter taller, as the faces are designed.
    const juce::juce_wchar letters[] = {0x521d, 0xd55c}; // 初 한
    ASSERT_TRUE(platform::fallbackFontFace("DejaVu Sans", false, letters[1]).has_value())
        << "no installed face has Hangul (fonts-noto-cjk)";
    for (const float size : {13.2f, 21.0f, 30.0f})
        for (const auto style : {juce::Font::plain, juce::Font::bold})
        {
            const juce::Font font(size, style);
            const float capital = static_cast<float>(inkHeight(renderName("H", font)));
            for (const auto c : letters)
            {
                const float height = static_cast<float>(inkHeight(renderName(juce::String::charToString(c), font)));
                EXPECT_GE(height, capital * 1.12f) << size << " " << style << " " << std::hex << static_cast<int>(c);
                EXPECT_LE(height, capital * 1.45f) << size << " " << style << " " << std::hex << static_cast<int>(c);
            }
            // The mixed title still sits on one baseline within the line.
            const auto title = renderName(juce::String(juce::CharPointer_UTF8("H\xe5\x88\x9d\xed\x95\x9c")), font);
            EXPECT_LE(inkHeight(title), static_cast<int>(std::ceil(font.getHeight())) + 1) << size;
        }
}
