/*
 * Turns text and JSON values into numbers inside a caller's range, or else into nothing or a
 * default. Integers in text are added up by integerFromText, which tests for overflow before each
 * step; JSON numbers go through jsonInteger, which hands doubles to withinRange. The int and
 * 64-bit helpers build on these two, so their narrowing casts follow a range check.
 */
#include "platform/text/CheckedValues.h"

#include <cmath>
#include <limits>

namespace lumentide::platform
{
namespace
{
// 2^63: the first double beyond the range of a 64-bit integer; every double below it converts.
constexpr double int64Limit = 9223372036854775808.0;

std::optional<juce::int64> withinRange(double value, juce::int64 lowest, juce::int64 highest)
{
    // These values would make the cast below undefined. -2^63 itself fits and passes.
    if (!std::isfinite(value) || value >= int64Limit || value < -int64Limit)
        return std::nullopt;
    // Truncation precedes the range check, so 5.9 with a highest of 5 is taken as 5.
    const auto whole = static_cast<juce::int64>(value);
    if (whole < lowest || whole > highest)
        return std::nullopt;
    return whole;
}
} // namespace

std::optional<juce::int64> integerFromText(const juce::String& text, juce::int64 lowest, juce::int64 highest)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    const auto isDigit = [](juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    if (!isDigit(*p))
        return std::nullopt;
    // Digits are added up as a magnitude below 2^64; a longer number is out of every range here.
    uint64_t magnitude = 0;
    constexpr uint64_t ceiling = std::numeric_limits<uint64_t>::max() / 10;
    for (; isDigit(*p); ++p)
    {
        const auto digit = static_cast<uint64_t>(*p - '0');
        // Tested before the multiplication, which would wrap silently: 18446744073709551615 still
        // passes, while a last digit of 6 is refused.
        if (magnitude > ceiling || (magnitude == ceiling && digit > std::numeric_limits<uint64_t>::max() % 10))
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto positiveLimit = static_cast<uint64_t>(std::numeric_limits<juce::int64>::max());
    juce::int64 value = 0;
    if (!negative)
    {
        if (magnitude > positiveLimit)
            return std::nullopt;
        value = static_cast<juce::int64>(magnitude);
    }
    else
    {
        if (magnitude > positiveLimit + 1)
            return std::nullopt;
        // 2^63 has no positive 64-bit counterpart to negate, so the lowest value is named
        // directly.
        value = magnitude == positiveLimit + 1 ? std::numeric_limits<juce::int64>::min()
                                               : -static_cast<juce::int64>(magnitude);
    }
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

int intFromText(const juce::String& text, int lowest, int highest, int missing)
{
    const auto value = integerFromText(text, lowest, highest);
    // The bounds were ints, so the cast cannot lose anything.
    return value ? static_cast<int>(*value) : missing;
}

double doubleFromText(const juce::String& text, double lowest, double highest, double missing)
{
    const double value = text.getDoubleValue();
    // The fallback is returned as given, even when it lies outside the range.
    return std::isfinite(value) && value >= lowest && value <= highest ? value : missing;
}

std::optional<juce::int64> jsonInteger(const juce::var& value, juce::int64 lowest, juce::int64 highest)
{
    if (value.isInt() || value.isInt64())
    {
        const auto whole = static_cast<juce::int64>(value);
        if (whole < lowest || whole > highest)
            return std::nullopt;
        return whole;
    }
    if (value.isDouble())
        return withinRange(static_cast<double>(value), lowest, highest);
    return std::nullopt;
}

int jsonInt(const juce::var& value)
{
    const auto whole = jsonInteger(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return whole ? static_cast<int>(*whole) : 0;
}

juce::int64 jsonInt64(const juce::var& value)
{
    return jsonInteger(value, std::numeric_limits<juce::int64>::min(), std::numeric_limits<juce::int64>::max())
        .value_or(0);
}

double jsonDouble(const juce::var& value, double missing)
{
    // A var would also convert text or a boolean to a number, so the type is tested before the
    // conversion.
    if (!value.isInt() && !value.isInt64() && !value.isDouble())
        return missing;
    const auto number = static_cast<double>(value);
    return std::isfinite(number) ? number : missing;
}

juce::String jsonText(const juce::var& value) { return value.isString() ? value.toString() : juce::String(); }
} // namespace lumentide::platform
