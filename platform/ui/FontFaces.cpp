/*
 * Asks fontconfig which font file serves a family or a character, and reads glyph shapes from such
 * a file with FreeType. The lookups return a path and a face index, which is what FontFaceOutlines
 * needs to open the face. Its constructor does all the measuring once, in font units divided by
 * ascent plus descent; later queries share the opened face under a mutex. Glyph outlines reach the
 * framework's path through a set of callbacks that FreeType calls for each segment.
 */
#include "platform/ui/FontFaces.h"

#include <algorithm>
#include "platform/text/OutsideText.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace lumentide::platform
{
namespace
{
// The pattern the system would draw the family with; the caller destroys it.
FcPattern* familyPattern(const juce::String& family, bool bold, FcCharSet* characters)
{
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toRawUTF8()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (characters != nullptr)
        FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    // Both substitutions have to run before matching or sorting: they apply the system's aliases
    // and rules and fill in the properties left unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

std::optional<FontFaceLocation> locationOf(FcPattern* font)
{
    // The string belongs to the pattern, so the location must be made before the pattern is
    // destroyed.
    FcChar8* file = nullptr;
    // A file whose path is not UTF-8 has no path the player could open it by.
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr
        || !isWellFormedUtf8(reinterpret_cast<const char*>(file)))
        return std::nullopt;
    // Stays 0, the file's first face, when the pattern names no index.
    int index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    return FontFaceLocation{decodeNameUpToNul(reinterpret_cast<const char*>(file)), index};
}
} // namespace

std::optional<FontFaceLocation> matchFontFace(const juce::String& family, bool bold)
{
    FcPattern* pattern = familyPattern(family, bold, nullptr);
    if (pattern == nullptr)
        return std::nullopt;
    FcResult result = FcResultNoMatch;
    // Gives the nearest font, not necessarily one of the family asked for. It is a pattern of its
    // own, so the query can go at once.
    FcPattern* font = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (font == nullptr)
        return std::nullopt;
    auto location = locationOf(font);
    FcPatternDestroy(font);
    return location;
}

std::optional<FontFaceLocation> fallbackFontFace(const juce::String& family, bool bold, juce::juce_wchar character)
{
    FcCharSet* wanted = FcCharSetCreate();
    if (wanted == nullptr)
        return std::nullopt;
    FcCharSetAddChar(wanted, static_cast<FcChar32>(character));
    FcPattern* pattern = familyPattern(family, bold, wanted);
    // The pattern holds its own reference to the set; this gives up just the one made here.
    FcCharSetDestroy(wanted);
    if (pattern == nullptr)
        return std::nullopt;
    FcResult result = FcResultNoMatch;
    // Sorted by closeness to the query, so the first font that covers the character is the best
    // one. The character set in the query is a preference, which is why coverage is checked again
    // below.
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (sorted == nullptr)
        return std::nullopt;
    std::optional<FontFaceLocation> found;
    for (int i = 0; i < sorted->nfont && !found; ++i)
    {
        FcCharSet* covered = nullptr;
        // The search goes on past a font that has the character but whose path is unusable, as
        // found is then still empty.
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &covered) == FcResultMatch && covered != nullptr
            && FcCharSetHasChar(covered, static_cast<FcChar32>(character)))
            found = locationOf(sorted->fonts[i]);
    }
    FcFontSetDestroy(sorted);
    return found;
}

// Owns both FreeType handles. The face goes first, because closing the library also frees the
// faces opened from it.
struct FontFaceOutlines::Face
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
};

FontFaceOutlines::FontFaceOutlines(const FontFaceLocation& location)
{
    // Held locally until everything has succeeded: an early return frees the handles and leaves
    // face null, so isValid answers false and the shares keep their defaults.
    auto opened = std::make_unique<Face>();
    if (FT_Init_FreeType(&opened->library) != 0
        || FT_New_Face(opened->library, location.file.toRawUTF8(), location.index, &opened->face) != 0)
        return;
    FT_Select_Charmap(opened->face, FT_ENCODING_UNICODE);
    // The descender is normally negative, so subtracting adds it. With ascender 1900, descender
    // -500 and an em of 2048 the height is 2400, the ascent share about 0.79 and the em share
    // about 0.85.
    const auto height = static_cast<float>(opened->face->ascender - opened->face->descender);
    // Zero or less would break the divisions here and in glyph, which relies on this check.
    if ((opened->face->face_flags & FT_FACE_FLAG_SCALABLE) == 0 || height <= 0.0f)
        return;
    ascentShare = static_cast<float>(opened->face->ascender) / height;
    emShare = static_cast<float>(opened->face->units_per_EM) / height;
    // Unscaled loading gives font units, so no character size has to be set first. The bearing is
    // the top of the H above the baseline.
    if (const FT_UInt capital = FT_Get_Char_Index(opened->face, 'H');
        capital != 0 && FT_Load_Glyph(opened->face, capital, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
        capitalShare = std::max(0.0f, static_cast<float>(opened->face->glyph->metrics.horiBearingY) / height);
    family = decodeTextUpToNul(opened->face->family_name);
    style = decodeTextUpToNul(opened->face->style_name);
    face = std::move(opened);
}

// Defined here because unique_ptr needs the complete Face to delete it.
FontFaceOutlines::~FontFaceOutlines() = default;

bool FontFaceOutlines::hasCharacter(juce::juce_wchar character) const
{
    if (face == nullptr)
        return false;
    // A FreeType face must not be used by two threads at once. The pointer itself needs no lock,
    // as it does not change after construction.
    const std::lock_guard<std::mutex> held(lock);
    return FT_Get_Char_Index(face->face, static_cast<FT_ULong>(character)) != 0;
}

namespace
{
// What the callbacks share, passed through FreeType's untyped user pointer. It refers to the
// caller's path, so it must not outlive the call.
struct OutlineWalk
{
    juce::Path& path;
    float scale;
    bool open = false;

    juce::Point<float> at(const FT_Vector* v) const
    {
        // FreeType's y grows upwards and the framework's downwards, hence the minus sign.
        return {static_cast<float>(v->x) * scale, -static_cast<float>(v->y) * scale};
    }
};

// FreeType reports where a contour starts but not where it ends, so the previous one is closed
// here and the last one in glyph. Returning 0 tells it to go on; another value would stop the
// walk.
int moveTo(const FT_Vector* to, void* user)
{
    auto& walk = *static_cast<OutlineWalk*>(user);
    if (walk.open)
        walk.path.closeSubPath();
    walk.path.startNewSubPath(walk.at(to));
    walk.open = true;
    return 0;
}

int lineTo(const FT_Vector* to, void* user)
{
    auto& walk = *static_cast<OutlineWalk*>(user);
    walk.path.lineTo(walk.at(to));
    return 0;
}

int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto& walk = *static_cast<OutlineWalk*>(user);
    walk.path.quadraticTo(walk.at(control), walk.at(to));
    return 0;
}

int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
{
    auto& walk = *static_cast<OutlineWalk*>(user);
    walk.path.cubicTo(walk.at(control1), walk.at(control2), walk.at(to));
    return 0;
}
} // namespace

bool FontFaceOutlines::glyph(juce::juce_wchar character, juce::Path& outline, float& advance) const
{
    if (face == nullptr)
        return false;
    const std::lock_guard<std::mutex> held(lock);
    FT_Face f = face->face;
    const FT_UInt index = FT_Get_Char_Index(f, static_cast<FT_ULong>(character));
    // Index 0 is the face's missing-glyph shape and counts as having none. Up to this point a
    // failure leaves outline and advance untouched.
    if (index == 0
        || FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING)
               != 0
        || f->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    const float scale = 1.0f / static_cast<float>(f->ascender - f->descender);
    outline.clear();
    OutlineWalk walk{outline, scale};
    // Zeroed shift and delta make FreeType pass the coordinates on unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = moveTo;
    funcs.line_to = lineTo;
    funcs.conic_to = conicTo;
    funcs.cubic_to = cubicTo;
    // The path may already hold part of the glyph here, so outline is meaningful just when the
    // result is true.
    if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &walk) != 0)
        return false;
    if (walk.open)
        outline.closeSubPath();
    // The font states its fill rule, and the wrong one could fill counters or leave holes where
    // contours overlap.
    outline.setUsingNonZeroWinding((f->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) == 0);
    // In the same units as the outline: 1200 font units at a height of 2400 give 0.5.
    advance = static_cast<float>(f->glyph->metrics.horiAdvance) * scale;
    return true;
}
} // namespace lumentide::platform
