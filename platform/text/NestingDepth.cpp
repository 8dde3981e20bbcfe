/*
 * Measures how deeply JSON or XML text nests before the framework parses it, so that a document
 * beyond the limit never reaches the parser. The JSON check counts brackets outside strings and
 * leaves syntax errors to the parser. The XML check walks the markup with one shared position and
 * depth, and refuses what it cannot follow as well as what nests too deeply. The parse functions
 * run the matching check first and pass the same text on when it succeeds.
 */
#include "platform/text/NestingDepth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace lumentide::platform
{
namespace
{
// The text up to its first NUL, where the parsers stop reading.
std::string_view upToNul(std::string_view text) { return text.substr(0, std::min(text.find('\0'), text.size())); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The framework's XML identifier characters; anything beyond ASCII counts, as its letters do.
bool isNameChar(char c)
{
    // char may be signed, so the bytes from 0x80 up are compared as unsigned.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
           || c == '-' || c == ':' || c == '.';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Folds letters of the text but not of the needle, which must therefore be lower case already.
bool containsIgnoringCase(std::string_view text, std::string_view lowerNeedle)
{
    return std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                       [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; })
           != text.end();
}

// One forward pass over the text. The methods that consume markup expect pos at its first
// character and leave it just past the end on success. A failure ends the whole scan, so none of
// them puts pos back.
class XmlScan
{
public:
    XmlScan(std::string_view text, int maxDepth) : text(upToNul(text)), maxDepth(maxDepth) {}

    // The prolog must run first: it stops at the '<' of the root's start tag, so the first turn of
    // the loop opens the root. From then on the depth is at least 1 until the root closes.
    bool accepted()
    {
        if (!prolog())
            return false;
        // The root and everything in it; the parser reads nothing after the root closes.
        while (pos < text.size())
        {
            if (text[pos] == '&')
            {
                if (!entity())
                    return false;
            }
            else if (text[pos] != '<')
                ++pos;
            else if (startsWith("<!--"))
            {
                if (!skipPast(4, "-->"))
                    return false;
            }
            else if (startsWith("<?"))
                return false; // the parser loops for ever on an instruction followed by text
            else if (startsWith("<![CDATA["))
            {
                if (depth == 0 || !skipPast(9, "]]>"))
                    return false;
            }
            else if (startsWith("</"))
            {
                if (depth == 0 || !closeTag())
                    return false;
                if (--depth == 0)
                    return true;
            }
            else if (!openTag())
                return false;
            else if (depth == 0)
                return true; // a self-closing root
        }
        return false; // the root never closed: the parser fails as well
    }

private:
    // pos may equal the size, where the rest is empty and no prefix matches; beyond it compare
    // would throw, so pos must never pass the end.
    bool startsWith(std::string_view prefix) const { return text.compare(pos, prefix.size(), prefix) == 0; }

    bool skipPast(size_t openLength, std::string_view close)
    {
        // Searching starts after the opening mark, so "<!-->" does not count as a closed comment.
        const auto end = text.find(close, pos + openLength);
        if (end == std::string_view::npos)
            return false;
        pos = end + close.size();
        return true;
    }

    void skipBlanks()
    {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
    }

    bool name()
    {
        const size_t start = pos;
        while (pos < text.size() && isNameChar(text[pos]))
            ++pos;
        return pos > start;
    }

    // Before the root: blanks, comments, processing instructions (the declaration is one) and one
    // document type without entity declarations.
    bool prolog()
    {
        bool typeSeen = false;
        for (;;)
        {
            skipBlanks();
            if (startsWith("<!--"))
            {
                if (!skipPast(4, "-->"))
                    return false;
            }
            else if (startsWith("<?"))
            {
                if (!skipPast(2, "?>"))
                    return false;
            }
            else if (!typeSeen && startsWith("<!DOCTYPE"))
            {
                // A second document type then falls through to the last branch and is refused, as
                // '!' is not a name character.
                typeSeen = true;
                if (!documentType())
                    return false;
            }
            else
                return pos + 1 < text.size() && text[pos] == '<' && isNameChar(text[pos + 1]);
        }
    }

    // Ends where the parser ends it: at the '>' that balances every '<' after the keyword.
    bool documentType()
    {
        const size_t start = pos;
        pos += 9;
        // Starts at 1 for the '<' of the keyword itself. In "<!DOCTYPE a [<!ELEMENT b ANY>]>" the
        // inner '<' makes 2, its '>' 1 and the last '>' 0; the loop's own step then leaves pos
        // past it.
        for (int open = 1; open > 0; ++pos)
        {
            if (pos >= text.size())
                return false;
            open += text[pos] == '<' ? 1 : text[pos] == '>' ? -1 : 0;
        }
        // A declared entity could expand into markup that this scan has not counted.
        return !containsIgnoringCase(text.substr(start, pos - start), "<!entity");
    }

    // '&' and a reference the parser ends where a well-formed one ends.
    bool entity()
    {
        ++pos;
        size_t digits = 0;
        if (pos < text.size() && text[pos] == '#')
        {
            ++pos;
            const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
            pos += hex ? 1 : 0;
            while (pos < text.size() && (hex ? isHexDigit(text[pos]) : isDigit(text[pos])))
                ++pos, ++digits;
            // Leading zeros count towards the limit, and "&#;" fails for having no digits.
            if (digits == 0 || digits > (hex ? 8u : 12u))
                return false;
        }
        else if (!name())
            return false;
        if (pos >= text.size() || text[pos] != ';')
            return false;
        ++pos;
        return true;
    }

    // The name is not compared with that of the start tag; the scan needs only the depth.
    bool closeTag()
    {
        pos += 2;
        if (!name())
            return false;
        skipBlanks();
        if (pos >= text.size() || text[pos] != '>')
            return false;
        ++pos;
        return true;
    }

    // A start tag with its attributes. The parser recurses once per element, so one that closes
    // itself is a level as well, though it leaves the depth as it was.
    bool openTag()
    {
        ++pos;
        if (!name())
            return false;
        for (;;)
        {
            skipBlanks();
            if (startsWith("/>"))
            {
                pos += 2;
                // With a limit of 2, "<a><b/></a>" passes: a makes the depth 1, and b needs 1 < 2.
                // With a limit of 1, b is refused.
                return depth < maxDepth;
            }
            if (startsWith(">"))
            {
                ++pos;
                return ++depth <= maxDepth;
            }
            if (!name())
                return false;
            skipBlanks();
            if (!startsWith("="))
                return false;
            ++pos;
            skipBlanks();
            if (!attributeValue())
                return false;
        }
    }

    bool attributeValue()
    {
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
            return false;
        const char quote = text[pos++];
        while (pos < text.size() && text[pos] != quote)
        {
            // XML allows no bare '<' in an attribute value.
            if (text[pos] == '<')
                return false;
            if (text[pos] != '&')
                ++pos;
            else if (!entity())
                return false;
        }
        if (pos >= text.size())
            return false;
        ++pos;
        return true;
    }

    std::string_view text;
    int maxDepth;
    size_t pos = 0;
    int depth = 0;
};

// The view points into the string's own buffer, so it must not outlive the string or a change to
// it.
std::string_view utf8Of(const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    return {bytes, std::strlen(bytes)};
}
} // namespace

bool jsonNestingWithin(std::string_view text, int maxDepth)
{
    text = upToNul(text);
    // Brackets are not paired by kind, and surplus closing ones stop at 0, so they cannot offset
    // later opening ones: "]][" still reaches depth 1.
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // Brackets inside a string do not nest. In "a\"[" the backslash skips the inner quote, so
        // the '[' stays uncounted; an unclosed string runs to the end of the text.
        if (c == '"' || c == '\'')
        {
            // The parser takes either quote for a string and any character after a backslash.
            for (++i; i < text.size() && text[i] != c; ++i)
                i += text[i] == '\\' ? 1 : 0;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            depth = std::max(0, depth - 1);
    }
    return true;
}

bool xmlNestingWithin(std::string_view text, int maxDepth) { return XmlScan(text, maxDepth).accepted(); }

juce::Result parseJsonWithinDepth(const juce::String& text, juce::var& result, int maxDepth)
{
    if (!jsonNestingWithin(utf8Of(text), maxDepth))
    {
        // Clears whatever the caller's variable held, so a refusal leaves no earlier value behind.
        result = juce::var();
        return juce::Result::fail("JSON nested deeper than " + juce::String(maxDepth) + " levels");
    }
    return juce::JSON::parse(text, result);
}

juce::var parseJsonWithinDepth(const juce::String& text)
{
    juce::var result;
    // A refusal for depth and a syntax error both come back as a void var.
    return parseJsonWithinDepth(text, result).wasOk() ? result : juce::var();
}

std::unique_ptr<juce::XmlElement> parseXmlWithinDepth(const juce::String& text, int maxDepth)
{
    // Null stands for a refusal by the scan as well as for a failed parse.
    if (!xmlNestingWithin(utf8Of(text), maxDepth))
        return nullptr;
    return juce::parseXML(text);
}
} // namespace lumentide::platform
