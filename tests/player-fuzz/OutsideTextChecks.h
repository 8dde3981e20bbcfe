#pragma once

// What the fuzz targets for text from outside check of every text the player made: well-formed UTF-8
// (counted here on its own, apart from the decoder it checks) without NUL, and the framework's
// string operations on it staying inside it. The framework is not instrumented for undefined
// behaviour, so these checks stand in for it.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>

namespace lumentide::fuzz
{
inline bool isStrictUtf8(const char* text, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;)
    {
        const unsigned lead = p[i];
        const size_t extra = lead < 0x80             ? 0
                             : (lead & 0xE0) == 0xC0 ? 1
                             : (lead & 0xF0) == 0xE0 ? 2
                             : (lead & 0xF8) == 0xF0 ? 3
                                                     : 4;
        if (extra == 4 || i + extra >= size)
            return false;
        unsigned long value = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            value = value << 6 | (p[i + k] & 0x3Fu);
        }
        static constexpr unsigned long smallest[] = {0, 0x80, 0x800, 0x10000};
        if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Aborts unless the text is well-formed and holds no NUL; the framework's usual operations are run
// on it so that a read past its end would show.
inline void checkText(const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    const size_t size = std::strlen(utf8);
    if (size != text.getNumBytesAsUTF8() || !isStrictUtf8(utf8, size))
        std::abort();
    const auto trimmed = text.trim();
    if (trimmed.length() > text.length() || text.toLowerCase().length() != text.length())
        std::abort();
    (void)text.upToFirstOccurrenceOf("=", false, false).fromLastOccurrenceOf("/", false, false).hashCode();
}
} // namespace lumentide::fuzz
