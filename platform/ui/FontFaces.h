#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <mutex>
#include <optional>

// Installed font faces as the system's font configuration (fontconfig) chooses them, and their
// glyph outlines read with FreeType.
namespace lumentide::platform
{
// One face of a font file (a collection file holds several).
struct FontFaceLocation
{
    juce::String file;
    int index = 0;
};

// The face the system draws the family with, at regular or bold weight.
std::optional<FontFaceLocation> matchFontFace(const juce::String& family, bool bold);

// The face the system chooses for a character the family lacks: its best match for the family
// that has the character; nothing when no installed face has it.
std::optional<FontFaceLocation> fallbackFontFace(const juce::String& family, bool bold, juce::juce_wchar character);

// A face's outlines in the units the framework's typefaces use: a height of 1 is the face's
// ascent plus descent, x to the right and y down from the baseline. Safe to use from any thread.
class FontFaceOutlines
{
public:
    explicit FontFaceOutlines(const FontFaceLocation& location);
    ~FontFaceOutlines();
    FontFaceOutlines(const FontFaceOutlines&) = delete;
    FontFaceOutlines& operator=(const FontFaceOutlines&) = delete;

    bool isValid() const { return face != nullptr; }
    juce::String familyName() const { return family; }
    juce::String styleName() const { return style; }
    // The share of the height above the baseline.
    float ascent() const { return ascentShare; }
    // The face's em, and the height of its capital H when it has one (else 0), as shares of the
    // height: what sizes two faces alike.
    float em() const { return emShare; }
    float capitalHeight() const { return capitalShare; }
    bool hasCharacter(juce::juce_wchar character) const;
    // The character's outline and advance; false when the face has no glyph for it.
    bool glyph(juce::juce_wchar character, juce::Path& outline, float& advance) const;

private:
    struct Face;
    std::unique_ptr<Face> face;
    juce::String family, style;
    float ascentShare = 0.8f;
    float emShare = 0.8f;
    float capitalShare = 0.0f;
    mutable std::mutex lock;
};
} // namespace lumentide::platform
