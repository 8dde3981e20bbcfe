/*
 * Builds an XML list by appending to one string, without a tree. The current start tag is left
 * open so that attributes can still be added to it; the next item, or the end of the document,
 * closes it. Calls therefore go in document order: root attributes, then each item followed by its
 * attributes, then finish once.
 */
#include "platform/text/XmlListText.h"

#include <cstring>
#include <string_view>

namespace lumentide::platform
{
namespace
{
constexpr const char* newLine = "\r\n";
constexpr size_t wrapAfter = 60; // the framework's line length for attributes

// The characters the framework writes as they are; every other one is escaped.
bool writtenAsIs(juce::juce_wchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr std::string_view others = " .,;:-()_+=?!$#@[]/|*%~{}'\\";
    // The range test comes first because the cast drops the high bits: U+012C would otherwise turn
    // into 0x2C, a comma, and be written as one.
    return c < 128 && others.find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, const juce::String& value)
{
    for (auto t = value.getCharPointer(); !t.isEmpty();)
    {
        const auto c = t.getAndAdvance();
        if (writtenAsIs(c))
        {
            out += static_cast<char>(c);
            continue;
        }
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '<':
            out += "&lt;";
            break;
        default:
            out += "&#";
            // The code point in decimal: é becomes &#233; and a line feed &#10;, so escaped values
            // are pure ASCII.
            out += std::to_string(static_cast<uint32_t>(c));
            out += ';';
        }
    }
}
} // namespace

XmlListText::XmlListText(const char* tag) : rootTag(tag)
{
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    text += newLine;
    text += newLine;
    text += '<';
    text += rootTag;
    // The width of '<' and the name. The space that starts each attribute then puts a wrapped one
    // right under the first.
    attributeIndent = rootTag.size() + 1;
}

void XmlListText::rootAttribute(const char* name, const juce::String& value)
{
    jassert(rootOpen);
    writeAttribute(name, value);
}

void XmlListText::openRoot()
{
    // item calls this every time, but the root's tag must be closed just once.
    if (!rootOpen)
        return;
    rootOpen = false;
    text += '>';
}

void XmlListText::item(const char* tag)
{
    openRoot();
    if (hasItems)
        text += "/>";
    hasItems = true;
    text += newLine;
    text += "  <";
    text += tag;
    attributeIndent = 2 + std::strlen(tag) + 1;
    lineLength = 0;
}

void XmlListText::writeAttribute(const char* name, const juce::String& value)
{
    // Tested before writing, so an attribute is never split and a line may run past the limit.
    // After attributes of 40 and 30 bytes the count is 70, and the third goes to a new line.
    if (lineLength > wrapAfter)
    {
        text += newLine;
        text.append(attributeIndent, ' ');
        lineLength = 0;
    }
    const auto start = text.size();
    text += ' ';
    text += name;
    text += "=\"";
    appendEscaped(text, value);
    text += '"';
    // Counts the bytes as written, with the leading space, the quotes and the escapes.
    lineLength += text.size() - start;
}

void XmlListText::attribute(const char* name, const juce::String& value)
{
    jassert(hasItems);
    writeAttribute(name, value);
}

void XmlListText::attribute(const char* name, int value) { attribute(name, juce::String(value)); }

void XmlListText::attribute(const char* name, double value)
{
    // The framework's variant prints a double as its setAttribute does.
    attribute(name, juce::var(value).toString());
}

std::string XmlListText::finish()
{
    // With items, the last one is still open and the root needs an end tag. Without them the
    // root's own start tag is still open and closes itself.
    if (hasItems)
    {
        text += "/>";
        text += newLine;
        text += "</";
        text += rootTag;
        text += '>';
    }
    else
    {
        text += "/>";
    }
    text += newLine;
    return std::move(text);
}
} // namespace lumentide::platform
