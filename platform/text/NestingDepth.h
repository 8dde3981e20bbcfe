#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace lumentide::platform
{
// The framework's JSON and XML parsers recurse once per level of nesting (and so do the values they
// build when freed): text from outside the program is scanned first, in one linear pass, and
// refused beyond a depth no real file uses. The scans stop at the first NUL, as the parsers do.
constexpr int maxNestingDepth = 256;

// Arrays and objects, brackets inside strings (either quote, with escapes) not counted.
bool jsonNestingWithin(std::string_view text, int maxDepth = maxNestingDepth);

// Elements of the root, counted as well-formed XML reads them, the root itself and every element
// that closes itself included (the parser recurses once per element): comments, CDATA and quoted
// attribute values do not open a level. Refused as well, at any depth: anything the
// framework's lenient parser would read differently from that (a tag it gives up half-way, a
// malformed entity reference), entity declarations, whose expansion recurses and multiplies, and
// processing instructions inside the root (the parser never ends on one followed by text); before
// the root they are fine.
bool xmlNestingWithin(std::string_view text, int maxDepth = maxNestingDepth);

// The framework's parsers behind those checks. Malformed UTF-8 is mended first (each bad byte
// becomes U+FFFD): the framework steps over such bytes unchecked and reads past the end of the text.
// A refusal fails exactly as a syntax error does: a failed result and a void value, or no element.
juce::Result parseJsonWithinDepth(const juce::String& text, juce::var& result, int maxDepth = maxNestingDepth);
juce::var parseJsonWithinDepth(const juce::String& text);
std::unique_ptr<juce::XmlElement> parseXmlWithinDepth(const juce::String& text, int maxDepth = maxNestingDepth);
} // namespace lumentide::platform
