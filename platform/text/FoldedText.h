#pragma once

#include <juce_core/juce_core.h>

// Text as a user reads it, for matching what they type against names: letters composed one way
// (Unicode's NFC, so "e" followed by a combining acute reads as "é") and case folded in every script
// (Unicode's full folding, so "CAFÉ" reads as "café" and "STRASSE" as "strasse", "Straße" too).
// The folding is ICU's (its normalisation and case folding, read and written as UTF-8); ASCII folds to
// its lower case, as it always did here.
namespace lumentide::platform
{
// The folded form of a text. Bytes that are not well-formed UTF-8 are folded as U+FFFD.
juce::String foldedText(const juce::String& text);

// Whether every byte of the text is ASCII, which folds letter by letter.
bool isAsciiText(const char* text);

// Whether `text` holds `foldedPart` (a folded text) as a user reads it: an ASCII text is compared
// letter by letter ignoring case, any other text is folded first. Every text holds the empty part.
bool textHoldsFolded(const juce::String& text, const juce::String& foldedPart);
// The same for a text already folded (or ASCII, which needs no folding to be searched).
bool foldedTextHolds(const char* folded, bool ascii, const juce::String& foldedPart);
} // namespace lumentide::platform
