/*
 * Turns a JSON value into one line of text by a recursive walk over its values. The walk is a
 * template over its sink, so the writing and the counting sink receive the same pieces in the same
 * order and the count matches the bytes written. A format change belongs in the walk, and a new
 * kind of piece needs a put in both sinks.
 */
#include "radio/json/JsonLineWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace lumentide::ui
{
namespace
{
// Where a line goes: written as bytes (a framework string measures itself on every append, which
// made a document of a few MB take minutes), or only counted, by the same walk.
struct Written
{
    juce::MemoryOutputStream& out;
    void put(char c) { out.writeByte(c); }
    void put(const char* text) { out << text; }
    void put(const juce::String& text) { out << text; }
    void put(juce::juce_wchar c) { out << juce::String::charToString(c); }
};

struct Counted
{
    size_t bytes = 0;
    void put(char) { ++bytes; }
    void put(const char* text) { bytes += std::strlen(text); }
    void put(const juce::String& text) { bytes += text.getNumBytesAsUTF8(); }
    // The UTF-8 length of one character, 2 for U+00E9 and 3 for U+20AC, to match what the writing
    // sink encodes.
    void put(juce::juce_wchar c) { bytes += juce::CharPointer_UTF8::getBytesRequiredFor(c); }
};

template <typename Sink>
void appendQuoted(Sink& out, const juce::String& text)
{
    out.put('"');
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        switch (c)
        {
        case '"':
            out.put("\\\"");
            break;
        case '\\':
            out.put("\\\\");
            break;
        case '\n':
            out.put("\\n");
            break;
        case '\r':
            out.put("\\r");
            break;
        case '\t':
            out.put("\\t");
            break;
        case '\b':
            out.put("\\b");
            break;
        case '\f':
            out.put("\\f");
            break;
        default:
            // Control characters without a short form, and DEL, become four hex digits: 0x1f gives
            // "1f", padded to "001f".
            if (c < 0x20 || c == 0x7f)
            {
                out.put("\\u");
                out.put(juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4));
            }
            else if (c < 0x80)
                out.put(static_cast<char>(c));
            else
                out.put(c);
        }
    }
    out.put('"');
}

// At most the given decimals, trailing zeros dropped, whole numbers with one decimal ("20.0").
juce::String limitedDecimals(double value, int decimals)
{
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value))
        return "null";
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return juce::String(value, 1);
    // The largest double has 309 digits before the point, so 400 bytes leave room for the sign,
    // the point and over 80 decimals.
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
    juce::String text(buffer);
    if (text.containsChar('.'))
    {
        // With three decimals 2.0004 prints as "2.000", is trimmed to "2." and gets one zero back;
        // 0.5 goes from "0.500" to "0.5".
        text = text.trimCharactersAtEnd("0");
        if (text.endsWithChar('.'))
            text << '0';
    }
    // A small negative such as -0.0004 prints as "-0.000" and is trimmed to "-0.0", so its sign is
    // dropped here.
    return text == "-0.0" ? juce::String("0.0") : text;
}

// The form follows the type the var holds, without conversion: the string "5" stays quoted. Kinds
// that match no branch, such as binary data, become null.
template <typename Sink>
void append(Sink& out, const juce::var& value, int decimals)
{
    if (value.isVoid() || value.isUndefined())
        out.put("null");
    else if (value.isBool())
        out.put(static_cast<bool>(value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out.put(juce::String(static_cast<juce::int64>(value)));
    else if (value.isDouble())
        out.put(decimals > 0 ? limitedDecimals(static_cast<double>(value), decimals)
                             : juce::String(static_cast<double>(value), 0, false));
    else if (value.isString())
        appendQuoted(out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out.put('[');
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out.put(", ");
            append(out, array->getReference(i), decimals);
        }
        out.put(']');
    }
    else if (auto* object = value.getDynamicObject())
    {
        out.put('{');
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (!first)
                out.put(", ");
            first = false;
            appendQuoted(out, property.name.toString());
            out.put(": ");
            append(out, property.value, decimals);
        }
        out.put('}');
    }
    else
        out.put("null");
}
} // namespace

juce::String toJsonLine(const juce::var& value) { return toJsonLine(value, 0); }

juce::String toJsonLine(const juce::var& value, int maxDecimalPlaces)
{
    juce::MemoryOutputStream out;
    Written sink{out};
    append(sink, value, maxDecimalPlaces);
    return out.toUTF8();
}

// Counts with 0 decimals, so the result fits toJsonLine(value) and not a call with a decimal
// limit.
size_t jsonLineBytes(const juce::var& value)
{
    Counted sink;
    append(sink, value, 0);
    return sink.bytes;
}
} // namespace lumentide::ui
