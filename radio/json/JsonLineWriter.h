#pragma once

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// A JSON value as one line of UTF-8 text: ", " after each comma and ": " after each colon, no other
// blanks, properties in their insertion order, non-ASCII text unescaped (quotes, backslashes and
// control characters escaped), integers in decimal. The framework's own writer escapes every
// non-ASCII character and breaks lines, which the files written with this one must not.
juce::String toJsonLine(const juce::var& value);
// The same with doubles written with at most the given decimals, trailing zeros dropped and whole
// numbers with one decimal ("20.0", "0.5"); 0 keeps the default form above.
juce::String toJsonLine(const juce::var& value, int maxDecimalPlaces);
// The bytes of toJsonLine(value), counted without writing them.
size_t jsonLineBytes(const juce::var& value);
} // namespace lumentide::ui
