#pragma once

#include <juce_core/juce_core.h>

#include <string>

// A document of one root element holding a flat list of elements with attributes, written in one pass
// to the bytes the framework's XmlElement::toString gives for the same tree: its header, escapes,
// number forms, indents and attribute wraps, with CR LF line ends. The framework's tree appends each
// child by walking every child before it, so a list of a hundred thousand took minutes.
namespace lumentide::platform
{
class XmlListText
{
public:
    explicit XmlListText(const char* rootTag);

    // An attribute of the root; only before the first item.
    void rootAttribute(const char* name, const juce::String& value);
    // Begins the next element of the list; attributes then go to it.
    void item(const char* tag);
    void attribute(const char* name, const juce::String& value);
    void attribute(const char* name, int value);
    // As the framework writes a double attribute (its shortest form that reads back the same).
    void attribute(const char* name, double value);
    // How many bytes the document holds so far.
    size_t size() const { return text.size(); }

    // The whole document; the writer is spent.
    std::string finish();

private:
    void openRoot();
    void writeAttribute(const char* name, const juce::String& value);

    std::string text;
    std::string rootTag;
    bool rootOpen = true; // the root's start tag still takes attributes
    bool hasItems = false;
    size_t attributeIndent = 0; // of the element whose attributes are written now
    size_t lineLength = 0;      // of its attributes on the current line
};
} // namespace lumentide::platform
