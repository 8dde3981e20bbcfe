/*
 * Turns a juce::var into JSON text on a single line. toJsonLine starts with an empty string and
 * append adds to it, calling itself for array elements and object values, while appendQuoted
 * writes strings and property names. Line breaks inside strings become escapes and the separators
 * are spaces and commas, so no raw \n or \r reaches the result, which has no line ending of its
 * own.
 */
#include "radio/JsonLineWriter.h"

namespace lumentide::ui
{
namespace
{
void appendQuoted(juce::String& out, const juce::String& text)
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
            else
                out << juce::String::charToString(c);
        }
    }
    out << '"';
}

// Kinds of value that JSON cannot express, such as binary data or a method, end in the last branch
// as null, so the surrounding array or object keeps its shape.
void append(juce::String& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << (static_cast<bool>(value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String(static_cast<juce::int64>(value));
    else if (value.isDouble())
        out << juce::String(static_cast<double>(value), 0, false);
    else if (value.isString())
        appendQuoted(out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ", ";
            append(out, array->getReference(i));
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
            append(out, property.value);
        }
        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toJsonLine(const juce::var& value)
{
    juce::String out;
    // A starting size that saves regrowing during the many small appends, not a limit.
    out.preallocateBytes(4096);
    append(out, value);
    return out;
}
} // namespace lumentide::ui
