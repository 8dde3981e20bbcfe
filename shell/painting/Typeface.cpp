#include "shell/painting/Typeface.h"

#include "platform/ui/FontFaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace lumentide::ui
{
namespace
{
constexpr const char* stableFamily = "DejaVu Sans";

// A face read through the platform layer, glyph by glyph as they are first drawn, at `scale` times
// its own size. Glyph numbers are characters, as in the framework's own faces.
class OutlineTypeface : public juce::CustomTypeface
{
public:
    OutlineTypeface(std::unique_ptr<platform::FontFaceOutlines> outlines, float scale)
        : face(std::move(outlines)), scale(scale)
    {
        setCharacteristics(face->familyName(), face->styleName(), face->ascent(), L' ');
    }

    bool loadGlyphIfPossible(juce::juce_wchar character) override
    {
        juce::Path outline;
        float advance = 0.0f;
        if (!face->glyph(character, outline, advance))
            return false;
        outline.applyTransform(juce::AffineTransform::scale(scale));
        addGlyph(character, outline, advance * scale);
        return true;
    }

private:
    std::unique_ptr<platform::FontFaceOutlines> face;
    const float scale;
};

// How much larger a fallback face's glyphs are drawn than at the font's height: a height covers a
// face's ascent and descent, which differ from face to face (a CJK face's span more of its em), so
// at one height its letters would look smaller than the stable face's. Its capital H is made as
// tall as the stable face's, or, for a face without one, its em as large.
float fallbackScale(const platform::FontFaceOutlines* stable, const platform::FontFaceOutlines& fallback)
{
    if (stable == nullptr || !stable->isValid())
        return 1.0f;
    const bool capitals = stable->capitalHeight() > 0.0f && fallback.capitalHeight() > 0.0f;
    const float scale = capitals ? stable->capitalHeight() / fallback.capitalHeight() : stable->em() / fallback.em();
    return std::isfinite(scale) ? std::clamp(scale, 0.5f, 2.0f) : 1.0f;
}

// The stable face, with each character it lacks drawn from the face the system chooses for that
// character. Text the stable face covers goes through it unchanged, so it looks exactly as before.
class FallbackTypeface : public juce::Typeface
{
public:
    FallbackTypeface(juce::Typeface::Ptr primaryFace, bool boldFace)
        : juce::Typeface(primaryFace->getName(), primaryFace->getStyle()),
          primary(std::move(primaryFace)),
          bold(boldFace)
    {
        if (const auto location = platform::matchFontFace(stableFamily, bold))
            coverage = std::make_unique<platform::FontFaceOutlines>(*location);
    }

    float getAscent() const override { return primary->getAscent(); }
    float getDescent() const override { return primary->getDescent(); }
    float getHeightToPointsFactor() const override { return primary->getHeightToPointsFactor(); }

    float getStringWidth(const juce::String& text) override
    {
        if (!needsFallback(text))
            return primary->getStringWidth(text);
        float width = 0.0f;
        forEachRun(text, [&](juce::Typeface& face, const juce::String& run) { width += face.getStringWidth(run); });
        return width;
    }

    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        if (!needsFallback(text))
        {
            primary->getGlyphPositions(text, glyphs, xOffsets);
            return;
        }
        float x = 0.0f;
        xOffsets.add(0.0f);
        forEachRun(text,
                   [&](juce::Typeface& face, const juce::String& run)
                   {
                       juce::Array<int> runGlyphs;
                       juce::Array<float> runOffsets;
                       face.getGlyphPositions(run, runGlyphs, runOffsets);
                       for (int i = 0; i < runGlyphs.size(); ++i)
                       {
                           glyphs.add(runGlyphs[i]);
                           xOffsets.add(x + runOffsets[i + 1]);
                       }
                       x += runOffsets.getLast();
                   });
    }

    bool getOutlineForGlyph(int glyph, juce::Path& path) override
    {
        return faceFor(static_cast<juce::juce_wchar>(glyph)).getOutlineForGlyph(glyph, path);
    }

    juce::EdgeTable* getEdgeTableForGlyph(int glyph, const juce::AffineTransform& transform, float height) override
    {
        return faceFor(static_cast<juce::juce_wchar>(glyph)).getEdgeTableForGlyph(glyph, transform, height);
    }

    bool isSuitableForFont(const juce::Font& font) const override { return primary->isSuitableForFont(font); }
    bool isHinted() const override { return primary->isHinted(); }

private:
    bool primaryHas(juce::juce_wchar c) const
    {
        // The stable face has every printable ASCII character; others are looked up.
        return (c >= 0x20 && c < 0x7f) || coverage == nullptr || coverage->hasCharacter(c);
    }

    bool needsFallback(const juce::String& text) const
    {
        for (auto p = text.getCharPointer(); !p.isEmpty();)
            if (!primaryHas(p.getAndAdvance()))
                return true;
        return false;
    }

    // The face for a character the stable face lacks, found once per character.
    juce::Typeface* fallbackFor(juce::juce_wchar c)
    {
        const std::lock_guard<std::mutex> held(lock);
        if (const auto known = byCharacter.find(c); known != byCharacter.end())
            return known->second.get();
        juce::Typeface::Ptr face;
        if (const auto location = platform::fallbackFontFace(stableFamily, bold, c))
        {
            const auto key = location->file + ":" + juce::String(location->index);
            if (const auto loaded = byFile.find(key); loaded != byFile.end())
                face = loaded->second;
            else
            {
                auto outlines = std::make_unique<platform::FontFaceOutlines>(*location);
                if (outlines->isValid() && outlines->hasCharacter(c))
                {
                    const float scale = fallbackScale(coverage.get(), *outlines);
                    face = new OutlineTypeface(std::move(outlines), scale);
                }
                byFile[key] = face;
            }
        }
        byCharacter[c] = face;
        return face.get();
    }

    juce::Typeface& faceFor(juce::juce_wchar c)
    {
        if (primaryHas(c))
            return *primary;
        auto* fallback = fallbackFor(c);
        return fallback != nullptr ? *fallback : *primary;
    }

    // Splits the text into runs drawn by one face each.
    template <typename Visit>
    void forEachRun(const juce::String& text, Visit&& visit)
    {
        juce::String run;
        juce::Typeface* runFace = nullptr;
        for (auto p = text.getCharPointer(); !p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            auto* face = &faceFor(c);
            if (face != runFace && run.isNotEmpty())
            {
                visit(*runFace, run);
                run.clear();
            }
            runFace = face;
            run += juce::String::charToString(c);
        }
        if (run.isNotEmpty())
            visit(*runFace, run);
    }

    juce::Typeface::Ptr primary;
    const bool bold;
    std::unique_ptr<platform::FontFaceOutlines> coverage;
    std::mutex lock;
    std::map<juce::juce_wchar, juce::Typeface::Ptr> byCharacter;
    std::map<juce::String, juce::Typeface::Ptr> byFile;
};

class StableFaceLookAndFeel : public juce::LookAndFeel_V4
{
public:
    StableFaceLookAndFeel() { setDefaultSansSerifTypefaceName(stableFamily); }

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override
    {
        auto face = juce::LookAndFeel_V4::getTypefaceForFont(font);
        if (face == nullptr || font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
            return face;
        const std::lock_guard<std::mutex> held(lock);
        auto& wrapped = byStyle[font.getTypefaceStyle()];
        if (wrapped == nullptr)
            wrapped = new FallbackTypeface(face, font.isBold());
        return wrapped;
    }

private:
    std::mutex lock;
    std::map<juce::String, juce::Typeface::Ptr> byStyle;
};
} // namespace

void useStableSansSerifFace()
{
    static StableFaceLookAndFeel lookAndFeel;
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        return;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    // Faces looked up before this came from the framework's own choice.
    juce::Typeface::clearTypefaceCache();
}
} // namespace lumentide::ui
