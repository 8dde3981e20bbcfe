#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

// The one way bytes from outside the program (files, tags, the network, peers, devices, the system)
// become text. The framework's own conversions take malformed UTF-8 as it comes (checked only by a
// debug assertion) and its string operations then read past the text; here every byte is checked,
// in one linear pass, and the text made is always well-formed.
namespace lumentide::platform
{
// What becomes of bytes that are not well-formed UTF-8.
enum class NotUtf8
{
    // The whole text is read as Windows-1252 (a legacy 8-bit text: tags, playlist and list lines,
    // stream titles, names); its five unused bytes keep their own code point, as Latin-1 has them.
    windows1252,
    // Each malformed sequence becomes U+FFFD, as the framework reads it (its longest start that a
    // well-formed sequence could have, one byte at least); the rest stays (documents declared UTF-8:
    // JSON, XML, pages; and names, see decodeName).
    replaced,
    // Each malformed byte is left out (fixed-size fields a writer may have cut inside a character).
    dropped,
};

// Well-formed UTF-8: no overlong forms, surrogates, code points past U+10FFFF or cut sequences. A
// NUL byte is well-formed.
bool isWellFormedUtf8(std::string_view bytes);

// The text of the bytes: kept as they are when they are well-formed UTF-8, else read as `otherwise`
// says. A NUL byte, which no text can hold, becomes U+FFFD.
juce::String decodeText(std::string_view bytes, NotUtf8 otherwise = NotUtf8::windows1252);
juce::String decodeText(const void* bytes, size_t size, NotUtf8 otherwise = NotUtf8::windows1252);
// The text up to the first NUL or `maxBytes` (C strings, fixed-size fields); empty for a null pointer.
juce::String decodeTextUpToNul(const char* text, size_t maxBytes = static_cast<size_t>(-1),
                               NotUtf8 otherwise = NotUtf8::windows1252);
// A name the system gives (a file's or a folder's, a device's, a host's, a user's, an environment
// variable's), read the one way the framework reads the names it is given too: NotUtf8::replaced. So
// the player's text of a name and the framework's are the same text. Such a text may stand for other
// bytes than a name that really holds U+FFFD: where that matters, the bytes are asked first
// (isWellFormedUtf8).
juce::String decodeName(std::string_view bytes);
juce::String decodeNameUpToNul(const char* name, size_t maxBytes = static_cast<size_t>(-1));
// The text of a whole file's bytes: a byte-order mark decides UTF-8 or UTF-16 (either order; an
// unpaired surrogate or a last odd byte becomes U+FFFD); without one, decodeText.
juce::String decodeFileText(std::string_view bytes, NotUtf8 otherwise = NotUtf8::windows1252);
} // namespace lumentide::platform
