#include "radio/json/JsonLineWriter.h"

#include <cmath>
#include <cstdio>

namespace lumentide::ui
{
namespace
{
// Written as bytes: a framework string measures itself on every append, which made a document of a
// few MB take minutes.
void appendQuoted(juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        switch (c)
        {
        case '"':
            out << "\\\"";
            break;
        case '\\':
            out << "\\\\";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\t':
            out << "\\t";
            break;
        case '\b':
            out << "\\b";
            break;
        case '\f':
            out << "\\f";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out << "\\u" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4);
            else if (c < 0x80)
                out.writeByte(static_cast<char>(c));
            else
                out << juce::String::charToString(c);
        }
    }
    out << '"';
}

// At most the given decimals, trailing zeros dropped, whole numbers with one decimal ("20.0").
juce::String limitedDecimals(double value, int decimals)
{
    if (!std::isfinite(value))
        return "null";
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return juce::String(value, 1);
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
    juce::String text(buffer);
    if (text.containsChar('.'))
    {
        text = text.trimCharactersAtEnd("0");
        if (text.endsWithChar('.'))
            text << '0';
    }
    return text == "-0.0" ? juce::String("0.0") : text;
}

void append(juce::MemoryOutputStream& out, const juce::var& value, int decimals)
{
    if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << (static_cast<bool>(value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String(static_cast<juce::int64>(value));
    else if (value.isDouble())
        out << (decimals > 0 ? limitedDecimals(static_cast<double>(value), decimals)
                             : juce::String(static_cast<double>(value), 0, false));
    else if (value.isString())
        appendQuoted(out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ", ";
            append(out, array->getReference(i), decimals);
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (!first)
                out << ", ";
            first = false;
            appendQuoted(out, property.name.toString());
            out << ": ";
            append(out, property.value, decimals);
        }
        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toJsonLine(const juce::var& value) { return toJsonLine(value, 0); }

juce::String toJsonLine(const juce::var& value, int maxDecimalPlaces)
{
    juce::MemoryOutputStream out;
    append(out, value, maxDecimalPlaces);
    return out.toUTF8();
}
} // namespace lumentide::ui
