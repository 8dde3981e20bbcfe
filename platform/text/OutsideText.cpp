/*
 * Turns raw bytes into framework strings whose UTF-8 is well-formed. The bytes are scanned once
 * for the first malformed sequence and once for a NUL; when neither turns up they are copied
 * straight, otherwise a mended copy is built in a std::string first. Whole-file text is looked at
 * for a byte-order mark before that, and UTF-16 takes a path of its own. The variants for names
 * and C strings just settle the length and the policy, then join the same path. Nothing is kept
 * between calls.
 */
#include "platform/text/OutsideText.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace lumentide::platform
{
namespace
{
constexpr uint32_t replacement = 0xFFFD;

// Windows-1252's 0x80..0x9F; the five bytes it leaves unused keep their own code point.
constexpr std::array<char16_t, 32> cp1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The length of the well-formed sequence at the start of `p` (with `left` bytes), or 0.
size_t sequenceLength(const unsigned char* p, size_t left)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // counts as malformed instead of being read past.
    const auto follows = [p, left](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF)
    { return i < left && p[i] >= low && p[i] <= high; };
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) // E0: no overlong form; ED: no surrogate
        return follows(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) && follows(2) ? 3 : 0;
    if (lead >= 0xF0 && lead <= 0xF4) // F0: no overlong form; F4: nothing past U+10FFFF
        return follows(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) && follows(2) && follows(3) ? 4 : 0;
    return 0;
}

// The length of the malformed sequence at the start of `p`: its longest start that a well-formed
// sequence could have, one byte at least. Each such part reads as one U+FFFD, as the framework reads it.
size_t malformedLength(const unsigned char* p, size_t left)
{
    const unsigned char lead = p[0];
    size_t wanted = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        wanted = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        wanted = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        wanted = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    size_t length = 1;
    // For E2 82 41 the lead wants three bytes, 82 fits and 41 does not, so the length is 2 and 41
    // is then read on its own as a letter.
    while (length < wanted && length < left && p[length] >= low && p[length] <= high)
    {
        ++length;
        // Just the second byte has a narrowed range; later ones take any continuation byte.
        low = 0x80;
        high = 0xBF;
    }
    // A byte that cannot lead a sequence, such as C0 or a stray 80, leaves wanted at 0 and so
    // comes out as 1. The result is never 0, which keeps the caller's loop moving.
    return length < wanted ? length : 1;
}

// Where the first malformed sequence starts; `size` when there is none.
size_t firstMalformed(const unsigned char* p, size_t size)
{
    size_t at = 0;
    while (at < size)
    {
        // ASCII runs, eight bytes at a time.
        uint64_t eight = 0;
        // The mask tests the top bit of all eight bytes at once, and memcpy allows any alignment.
        // NUL bytes pass as ASCII here, so decodeText has to look for them separately.
        if (size - at >= 8 && (std::memcpy(&eight, p + at, 8), (eight & 0x8080808080808080u) == 0))
        {
            at += 8;
            continue;
        }
        const size_t length = sequenceLength(p + at, size - at);
        if (length == 0)
            return at;
        at += length;
    }
    return size;
}

// Encodes without checking: callers must not pass a surrogate or a value past 0x10FFFF. U+20AC,
// for example, takes the three-byte branch and gives E2 82 AC.
void appendCodePoint(std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Well-formed UTF-8 without NUL, as the framework's text; its own copy, nothing converted again.
juce::String stringOfWellFormed(const char* utf8, size_t size)
{
    // An empty view may carry a null pointer, which is kept from the framework here.
    if (size == 0)
        return {};
    return juce::String(juce::CharPointer_UTF8(utf8), juce::CharPointer_UTF8(utf8 + size));
}

// Expects the bytes after the byte-order mark. Surrogate pairs are joined here because UTF-8 has
// no form for a lone half.
juce::String decodeUtf16(const unsigned char* p, size_t size, bool bigEndian)
{
    std::string out;
    // A two-byte unit becomes at most three bytes of UTF-8, and a four-byte pair stays four.
    out.reserve(size + size / 2);
    const auto unitAt = [p, bigEndian](size_t at)
    { return static_cast<uint32_t>(bigEndian ? p[at] << 8 | p[at + 1] : p[at + 1] << 8 | p[at]); };
    size_t at = 0;
    for (; at + 1 < size; at += 2)
    {
        uint32_t unit = unitAt(at);
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < size)
        {
            const uint32_t low = unitAt(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step over
                // the low half keeps it from being read again as unpaired.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        // A joined pair is 0x10000 or more, so a value still in the surrogate range had no
        // partner.
        appendCodePoint(out, unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF) ? replacement : unit);
    }
    if (at < size)
        appendCodePoint(out, replacement);
    return stringOfWellFormed(out.data(), out.size());
}
} // namespace

bool isWellFormedUtf8(std::string_view bytes)
{
    return firstMalformed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == bytes.size();
}

juce::String decodeText(std::string_view bytes, NotUtf8 otherwise)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    const size_t malformed = firstMalformed(p, size);
    // The size test keeps memchr from being handed the null pointer of an empty view.
    const bool holdsNul = size > 0 && std::memchr(p, 0, size) != nullptr;
    if (malformed == size && !holdsNul)
        return stringOfWellFormed(bytes.data(), size);

    std::string out;
    // One malformed byte switches the whole text, so 63 61 66 E9 reads as "café". Text that is
    // well-formed but holds a NUL skips this branch, and its multi-byte characters survive.
    if (malformed < size && otherwise == NotUtf8::windows1252)
    {
        out.reserve(size + size / 2);
        for (size_t i = 0; i < size; ++i)
        {
            const unsigned char b = p[i];
            appendCodePoint(out, b == 0 ? replacement : b >= 0x80 && b < 0xA0 ? cp1252High[b - 0x80] : b);
        }
        return stringOfWellFormed(out.data(), out.size());
    }
    out.reserve(size + 16);
    for (size_t at = 0; at < size;)
    {
        // Whole runs of well-formed sequences are copied at once.
        size_t run = at;
        // Stops at a NUL, at a malformed sequence or at the end, whichever comes first.
        for (size_t length = 0; run < size && p[run] != 0 && (length = sequenceLength(p + run, size - run)) != 0;)
            run += length;
        out.append(bytes.data() + at, run - at);
        if (run == size)
            break;
        // A NUL is replaced even under NotUtf8::dropped; malformed bytes under that policy add
        // nothing. With windows1252 just NULs can stop the run, since malformed text was handled
        // above.
        if (p[run] == 0 || otherwise == NotUtf8::replaced)
            appendCodePoint(out, replacement);
        at = run + (p[run] == 0 ? 1 : malformedLength(p + run, size - run));
    }
    return stringOfWellFormed(out.data(), out.size());
}

juce::String decodeText(const void* bytes, size_t size, NotUtf8 otherwise)
{
    if (bytes == nullptr)
        return {};
    return decodeText(std::string_view(static_cast<const char*>(bytes), size), otherwise);
}

juce::String decodeTextUpToNul(const char* text, size_t maxBytes, NotUtf8 otherwise)
{
    if (text == nullptr)
        return {};
    // The default maxBytes means no limit, so the text must then end in a NUL. With a real limit,
    // strnlen reads no further than that many bytes, and a full field needs no terminator.
    return decodeText(text, maxBytes == static_cast<size_t>(-1) ? std::strlen(text) : ::strnlen(text, maxBytes),
                      otherwise);
}

juce::String decodeName(std::string_view bytes) { return decodeText(bytes, NotUtf8::replaced); }

juce::String decodeNameUpToNul(const char* name, size_t maxBytes)
{
    return decodeTextUpToNul(name, maxBytes, NotUtf8::replaced);
}

juce::String decodeFileText(std::string_view bytes, NotUtf8 otherwise)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Neither FE nor FF can occur in well-formed UTF-8, so this test cannot catch such a text by
    // mistake. The policy in otherwise plays no part for UTF-16.
    if (bytes.size() >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)))
        return decodeUtf16(p + 2, bytes.size() - 2, p[0] == 0xFE);
    // The mark is removed so that it does not become a U+FEFF at the start of the text. What
    // follows is still checked, and otherwise still applies to it.
    if (bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        bytes.remove_prefix(3);
    return decodeText(bytes, otherwise);
}
} // namespace lumentide::platform
