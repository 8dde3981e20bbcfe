#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Numbers and JSON fields from files and answers the player did not just make. A value is taken
// only with the type its field has and only within the range its field can hold; anything else
// reads as missing, so no damaged file or hostile answer reaches a conversion that is undefined
// (a double of 1e300 cast to an integer) or a counter that overflows later.
namespace lumentide::platform
{
// Longest time any track, position or album total here is taken to be (about 31 years): far beyond
// every real file, and small enough for any sum of them to be converted to a whole number.
inline constexpr double maxMediaSeconds = 1.0e9;

// The leading integer of a text as the C library's atoi reads it (blanks, a sign, digits, the rest
// ignored), but only within [lowest, highest]; none when there are no digits or it lies outside.
std::optional<juce::int64> integerFromText(const juce::String& text, juce::int64 lowest, juce::int64 highest);
// Such an integer, or `missing` (0 unless given).
int intFromText(const juce::String& text, int lowest, int highest, int missing = 0);

// The decimal number of a text as juce::String::getDoubleValue reads it, but only when finite and
// within [lowest, highest]; otherwise `missing`.
double doubleFromText(const juce::String& text, double lowest, double highest, double missing = 0.0);

// A JSON value that is a number (integer or finite double, a double truncated toward zero) within
// [lowest, highest]; none for any other type (text, boolean, array, object, void) or range.
std::optional<juce::int64> jsonInteger(const juce::var& value, juce::int64 lowest, juce::int64 highest);
// Such a number within the range of int, else 0.
int jsonInt(const juce::var& value);
// Such a number within the range of a 64-bit integer, else 0.
juce::int64 jsonInt64(const juce::var& value);
// A JSON number that is finite, else `missing`.
double jsonDouble(const juce::var& value, double missing = 0.0);
// A JSON string, else the empty text.
juce::String jsonText(const juce::var& value);
} // namespace lumentide::platform
